#include "tools/make_version_list.h"

#include "tools/digest_links.h"
#include "tools/listed_name.h"
#include "tools/serve_files.h"
#include "tools/side_by_side.h"
#include "tools/release_signing.h"
#include "net/block_map.h"
#include "tools/verify_release.h"
#include "net/sha256.h"
#include "update/release_record.h"
#include "product/installation_names.h"
#include "update/listed_names.h"
#include "update/version_list.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fs = std::filesystem;

namespace
{

const char* const TOOL = "make-version-list";

const char* const HELP_TEXT = R"(Usage: make-version-list [OPTIONS] BUILD_DIR OUT_DIR
       make-version-list --verify OUT_DIR --key PUBLIC.pem [--key PUBLIC.pem]

Makes the tree that an update server serves to the Varnobee launcher from a game
build folder. OUT_DIR becomes the web root: the launcher asks for
http://HOST/WIN//version_list.txt and http://HOST/WIN/NAME, so the tool writes
OUT_DIR/WIN/version_list.txt and puts every file of BUILD_DIR below OUT_DIR/WIN/
under the name a static server decodes the request to. OUT_DIR must be empty or
absent. The list is written last: a run that fails leaves no list behind.

Every file whose tag is a digest, and every block map, is also served under
OUT_DIR/SHA256/ at a name made from its digest, a hard link to the named file
(copy trees with rsync -aH to keep the links); OUT_DIR/WIN/version_list.txt.paths
tells the launcher so. A content's address never changes, so a cache may keep
those files for good: serve SHA256/ with a year's Cache-Control and every
WIN/version_list.txt* file with no-cache (docs/deployment.md).

Every file gets a version tag: the first 32 hexadecimal digits of the SHA-256 of
its content. A tag changes exactly when the content changes, so a file that is
the same as in the last release keeps its tag and players do not fetch it again.

Options:
  --previous OLD_DIR  the OUT_DIR of an earlier release. A file whose bytes equal
                      the file OLD_DIR serves under the same name keeps the tag of
                      OLD_DIR/WIN/version_list.txt, also when that tag is not one
                      of this tool's hashes (set by hand, or by another tool), so
                      a first release made with this tool, or a re-release, makes
                      players fetch only the files that really changed.
  --installer-list FILE
                      also write FILE, the one-line version_list.txt to ship
                      beside Launcher.exe in the game's installer: it records the
                      served launcher, so that a new player's first start does not
                      replace the launcher with itself. Needs Launcher.exe at the
                      top of BUILD_DIR; ship exactly that file with FILE.
  --sign KEY.pem      also write OUT_DIR/WIN/version_list.txt.sig, the release
                      record that a launcher built with LAUNCHER_SIGNING_KEY
                      requires: the list's SHA-256 and the release number,
                      signed with this ECDSA P-256 private key (PEM). Every tag
                      is then the file's digest, none kept by hand. How to
                      make the key pair with openssl: docs/signing.md. (The
                      Windows build of this tool cannot sign.)
  --release N         the release number (from 1); without it, one above the
                      record of --previous OLD_DIR (refused when OLD_DIR has
                      none), or 1 without --previous. A number not above the
                      record of --previous OLD_DIR is refused: every launcher
                      that installed that release would refuse this one.
  --expires TIME      the record is refused from TIME on: unix seconds,
                      YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC). A TIME that is
                      not in the future is refused.
  --unsigned          publish an unsigned tree over a signed --previous OLD_DIR.
                      Without it that is refused: a launcher built with a
                      signing key refuses every unsigned tree. Only for players
                      whose launchers have no key.
  --verify OUT_DIR    check a published tree as a launcher built with the --key
                      public key(s) would, and change nothing: the record's
                      form, signature and expiry, the list's digest, names and
                      tags, and every listed file's size, digest and block
                      digest; with --previous OLD_DIR also that the release
                      number is above OLD_DIR's. Names every fault; exit status
                      1 when there is any. Run it before switching the server
                      to the tree.
  --key PUBLIC.pem    a key for --verify (the launcher's LAUNCHER_SIGNING_KEY);
                      give it once per key of a launcher that knows two
  --link              hard-link each file into OUT_DIR instead of copying it (both
                      on one file system). Without it the copy is a clone where
                      the file system can (Btrfs, XFS), else a plain copy. With
                      it the served file is the build folder's file: a later
                      edit of that file in place changes the served bytes under
                      the published tag, and every launcher refuses them; a
                      tool that replaces the file (writes a new one and renames
                      it) leaves the served file alone.
  -v, --verbose       print every file with its listed name, tag and size
  -h, --help          show this text and exit

Examples:
  make-version-list build-41/ /srv/varnobee/releases/41
  make-version-list --previous /srv/varnobee/releases/41 build-42/ /srv/varnobee/releases/42
  make-version-list --installer-list installer/version_list.txt build-42/ releases/42
  make-version-list --verbose build-42/ releases/42
  make-version-list --link build-42/ releases/42
  make-version-list --sign release-key.pem --previous releases/41 build-42/ releases/42
  make-version-list --sign release-key.pem --release 42 --expires 2027-06-30 build-42/ releases/42
  make-version-list --unsigned --previous releases/41 build-42/ releases/42
  make-version-list --verify releases/42 --key release-key.pub.pem
  make-version-list --verify releases/42 --key release-key.pub.pem --previous releases/41
  make-version-list --help

Names: "/" separates directories; a space, "!" and the letters ñ á é í ó ú are
listed as %20 %21 %f1 %e1 %e9 %ed %f3 %fa; letters, digits and - . _ ~ $ & ' ( )
+ , ; = @ stand for themselves. A file the launcher could not fetch or would not
install under the same path is refused, naming the file and the reason:
  - any other character (":" among them, a drive or a data stream on Windows;
    "\", "%", "#", "?", * < > " |, control characters, other letters);
  - a name that is not UTF-8, a name over 255 bytes, a path over 200 characters
    with the launcher's longest side suffix;
  - a name Windows reserves for a device (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
    COM0-9, LPT0-9, with any extension), a name ending in a dot or a blank
    (Windows drops it), "." or "..";
  - names that differ only in letter case, a file beside a folder of the same
    name, a name of the form of a short (8.3) name Windows could give to another
    listed file;
  - a name of the launcher's own files (version_list.txt, Launcher.exe.tmp,
    NAME.part beside a listed NAME, Launcher.exe in another spelling);
  - a file of 0 bytes (the launcher never completes such a download);
  - a link to a folder, a device, pipe, socket or broken link.
Nothing is written then.
Files of any size are listed. A size of 4 GiB or more is written as its plain
decimal, every smaller one as before (2 GiB to 4 GiB - 1 as a negative number),
so a list without such a file reads as it always did. A launcher older than
the first that reads such sizes skips the line: it neither fetches nor checks
the file. Without a signing key it still replaces itself first, before any
other file is fetched, and the new launcher reads the whole list: so the
release that brings such a file must bring the new Launcher.exe too. With a
key an older launcher refuses the whole list (the signed record names a file
its reading lacks): the new launcher must reach players in an earlier release.
BUILD_DIR is what an installation holds; a published tree (a WIN folder holding
version_list.txt) is refused.

Exit status: 0 done, 1 build refused, a file could not be read or written, or
(--verify) a fault found, 2 wrong arguments.
)";

// Names the launcher itself uses in the installation directory.
const char* const LAUNCHER_NAME = INSTALL_LAUNCHER_NAME;
const char* const GAME_NAME = INSTALL_GAME_NAME;
const char* const LIST_NAME = INSTALL_LOCAL_LIST_NAME;

constexpr uint64_t SIZE_LIMIT = VERSION_LIST_SIZE_LIMIT; // the largest size a list line gives
constexpr size_t TAG_LENGTH = 32; // the launcher reads at most 32 bytes of tag

struct cOptions
{
    fs::path buildDir;
    fs::path outDir;
    std::optional<fs::path> previousDir;
    std::optional<fs::path> installerList;
    std::optional<fs::path> verifyTree;
    std::optional<fs::path> keyFile; // the --key being read; each is moved to `keys`
    std::vector<fs::path> keys;
    bool verbose = false;
    eServeCopy copy = eServeCopy::COPY;
    cSigningOptions signing;
};

struct cBuildFile
{
    fs::path source;
    fs::path relative;
    std::string listed;
    uint64_t size = 0;
};

std::string Narrow(const cToolArgument& argument)
{
    std::string text;
    using cUnit = std::make_unsigned_t<cToolArgument::value_type>;
    for (auto c : argument)
    {
        const auto code = cUnit(c);
        text += (code > 0 && code < 0x80) ? char(code) : '?';
    }
    return text;
}

std::string Quote(const fs::path& path)
{
    return "\"" + DisplayPath(path) + "\"";
}

// "1 file", "2 files".
std::string Counted(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Options that take a folder or a file, as "--name VALUE" or "--name=VALUE".
struct cPathOption
{
    const char* name;
    std::optional<fs::path> cOptions::*value;
    const char* needs; // what the value is, for the message when it is missing
};

const cPathOption PATH_OPTIONS[] = {
    {"--previous", &cOptions::previousDir, "a folder (an earlier OUT_DIR)"},
    {"--installer-list", &cOptions::installerList, "a file name (the list to ship)"},
    {"--verify", &cOptions::verifyTree, "a folder (the OUT_DIR of a release)"},
    {"--key", &cOptions::keyFile, "a file name (a PEM public key)"},
};

// The option `flag` names, also in its "--name=VALUE" form, or null.
const cPathOption* FindPathOption(const std::string& flag)
{
    for (const cPathOption& option : PATH_OPTIONS)
    {
        const std::string name = option.name;
        if (flag == name || flag.rfind(name + "=", 0) == 0)
            return &option;
    }
    return nullptr;
}

// Takes the value of the path option at `arguments[i]`, moving `i` past a separate value;
// false when the value is missing.
bool TakePathOption(const cPathOption& option, const std::vector<cToolArgument>& arguments,
                    size_t& i, cOptions& options)
{
    const size_t nameLength = std::char_traits<char>::length(option.name);
    if (arguments[i].size() > nameLength)
    {
        options.*option.value =
            fs::path(cToolArgument(arguments[i].begin() + nameLength + 1, arguments[i].end()));
        return true;
    }
    if (i + 1 == arguments.size())
        return false;
    options.*option.value = fs::path(arguments[++i]);
    return true;
}

// -1 when the arguments are good, else the exit code to end with.
int ParseArguments(const std::vector<cToolArgument>& arguments, cOptions& options,
                   std::ostream& out, std::ostream& err)
{
    std::vector<fs::path> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string flag = Narrow(arguments[i]);
        if (optionsEnded || flag.empty() || flag[0] != '-' || flag == "-")
            positional.emplace_back(arguments[i]);
        else if (flag == "--")
            optionsEnded = true;
        else if (flag == "-h" || flag == "--help")
        {
            out << HELP_TEXT;
            return TOOL_OK;
        }
        else if (flag == "-v" || flag == "--verbose")
            options.verbose = true;
        else if (flag == "--link")
            options.copy = eServeCopy::HARD_LINK;
        else if (const cPathOption* option = FindPathOption(flag))
        {
            if (!TakePathOption(*option, arguments, i, options))
            {
                err << TOOL << ": " << option->name << " needs " << option->needs << "\n";
                return TOOL_USAGE;
            }
            if (options.keyFile)
                options.keys.push_back(*std::exchange(options.keyFile, std::nullopt));
        }
        else if (IsSigningOption(flag))
        {
            const int taken = TakeSigningOption(arguments, i, options.signing, err);
            if (taken >= 0)
                return taken;
        }
        else
        {
            err << TOOL << ": unknown option " << flag << " (see --help)\n";
            return TOOL_USAGE;
        }
    }
    if (options.verifyTree || !options.keys.empty())
    {
        if (options.verifyTree && positional.empty())
            return -1;
        err << "Usage: " << TOOL << " --verify OUT_DIR --key PUBLIC.pem (see --help)\n";
        return TOOL_USAGE;
    }
    if (positional.size() != 2)
    {
        err << "Usage: " << TOOL << " [OPTIONS] BUILD_DIR OUT_DIR (see --help)\n";
        return TOOL_USAGE;
    }
    options.buildDir = positional[0];
    options.outDir = positional[1];
    return -1;
}

bool IsInside(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    {
        if (o->empty())
            continue; // the trailing separator of "dir/"
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

int CheckFolders(const cOptions& options, std::ostream& err)
{
    std::error_code ec;
    if (!fs::is_directory(options.buildDir, ec))
    {
        err << TOOL << ": " << Quote(options.buildDir) << " is not a folder\n";
        return TOOL_USAGE;
    }
    if (fs::exists(options.outDir, ec))
    {
        if (!fs::is_directory(options.outDir, ec) || !fs::is_empty(options.outDir, ec))
        {
            err << TOOL << ": " << Quote(options.outDir)
                << " must be empty or absent, so that no file of an earlier tree is served by "
                   "mistake\n";
            return TOOL_USAGE;
        }
    }
    if (fs::is_regular_file(options.buildDir / "WIN" / LIST_NAME, ec))
    {
        err << TOOL << ": " << Quote(options.buildDir)
            << " looks like a published tree (it holds WIN/" << LIST_NAME
            << "); pass the game's build folder, the files an installation holds\n";
        return TOOL_USAGE;
    }
    const fs::path build = fs::weakly_canonical(options.buildDir, ec);
    const fs::path outDir = fs::weakly_canonical(options.outDir, ec);
    if (IsInside(outDir, build) || IsInside(build, outDir))
    {
        err << TOOL << ": " << Quote(options.outDir) << " and " << Quote(options.buildDir)
            << " must not lie inside one another\n";
        return TOOL_USAGE;
    }
    if (options.installerList &&
        (IsInside(fs::weakly_canonical(*options.installerList, ec), build) ||
         IsInside(fs::weakly_canonical(*options.installerList, ec), outDir)))
    {
        err << TOOL << ": " << Quote(*options.installerList) << " must lie outside "
            << Quote(options.buildDir) << " and " << Quote(options.outDir)
            << ": a version_list.txt there would be refused or served\n";
        return TOOL_USAGE;
    }
    if (options.previousDir && !fs::is_regular_file(*options.previousDir / "WIN" / LIST_NAME, ec))
    {
        err << TOOL << ": no earlier list at " << Quote(*options.previousDir / "WIN" / LIST_NAME)
            << " (--previous takes the OUT_DIR of an earlier release)\n";
        return TOOL_USAGE;
    }
    return -1;
}

// What a walk of the build folder found: the files to serve, the folders they lie in, and
// what stops the build or deserves a word.
struct cBuildScan
{
    std::vector<cBuildFile> files;
    std::vector<fs::path> directories;
    std::vector<fs::path> refused; // files that are there but cannot be delivered as they are
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};

// Why the launcher could not deliver this regular file as it is, or nothing.
std::optional<std::string> UndeliverableReason(cBuildFile& file)
{
    std::vector<std::u32string> components;
    std::string problem;
    if (!PathCodePoints(file.relative, components, problem) ||
        !EncodeFileName(components, file.listed, problem))
        return problem;
    if (file.size == 0)
        return std::string("0 bytes; the launcher never counts a download of 0 bytes as "
                           "complete, so every player's update would stop at this file");
    if (file.size > SIZE_LIMIT)
        return std::to_string(file.size) + " bytes, more than a list line can give (2^63 - 1)";
    return std::nullopt;
}

// Takes one entry of the walk: a folder is remembered, a deliverable file is kept, anything
// else becomes a problem naming it.
void ScanEntry(const fs::directory_entry& entry, const fs::path& buildDir, cBuildScan& scan)
{
    std::error_code ec;
    const fs::path relative = entry.path().lexically_relative(buildDir);
    // The walk knows each entry's type without a call; only a link needs its target's.
    const fs::file_status linkStatus = entry.symlink_status(ec);
    const fs::file_status status = fs::is_symlink(linkStatus) ? entry.status(ec) : linkStatus;
    if (fs::is_directory(status))
    {
        if (fs::is_symlink(linkStatus))
            scan.problems.push_back(
                Quote(relative) + ": a link to a folder is not followed; copy the folder instead");
        else
            scan.directories.push_back(relative);
        return;
    }
    if (!fs::is_regular_file(status))
    {
        scan.refused.push_back(relative);
        scan.problems.push_back(
            Quote(relative) + ": not a regular file (" +
            (fs::exists(status) ? "a device, pipe or socket" : "a broken link") + ")");
        return;
    }

    // Weighed later, side by side with the others (WeighFiles).
    cBuildFile file;
    file.source = entry.path();
    file.relative = relative;
    scan.files.push_back(std::move(file));
}

// Takes each regular file the walk found: its size, and whether the launcher can deliver it.
// The calls to the file system for a game's many files go side by side; the outcome is in
// the walk's order, as one thread would have it.
void WeighFiles(cBuildScan& scan)
{
    std::vector<std::string> reasons(scan.files.size());
    RunSideBySide(scan.files.size(), std::max(1u, std::thread::hardware_concurrency()),
                  [&](size_t i)
                  {
                      cBuildFile& file = scan.files[i];
                      std::error_code ec;
                      file.size = fs::file_size(file.source, ec);
                      if (ec)
                          reasons[i] = ec.message();
                      else if (const auto reason = UndeliverableReason(file))
                          reasons[i] = *reason;
                  });
    std::vector<cBuildFile> deliverable;
    deliverable.reserve(scan.files.size());
    for (size_t i = 0; i < scan.files.size(); ++i)
    {
        if (reasons[i].empty())
        {
            deliverable.push_back(std::move(scan.files[i]));
            continue;
        }
        scan.refused.push_back(scan.files[i].relative);
        scan.problems.push_back(Quote(scan.files[i].relative) + ": " + reasons[i]);
    }
    scan.files = std::move(deliverable);
}

void WalkBuildFolder(const fs::path& buildDir, cBuildScan& scan)
{
    std::error_code ec;
    fs::recursive_directory_iterator walk(buildDir, ec);
    if (ec)
    {
        scan.problems.push_back(Quote(buildDir) + ": " + ec.message());
        return;
    }
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(ec))
    {
        if (ec)
        {
            scan.problems.push_back(Quote(walk->path()) + ": " + ec.message());
            break;
        }
        ScanEntry(*walk, buildDir, scan);
    }
}

// The launcher's rules for the list as a whole: two names Windows takes for one file or
// folder, a name that is both, a name of one of the launcher's own files.
void FindNameClashes(const std::vector<cBuildFile>& files, std::vector<std::string>& problems)
{
    cVersionList names;
    names.reserve(files.size());
    for (const cBuildFile& file : files)
        names.push_back({file.listed, std::string(), 0});
    for (const cNameFault& fault : FindListNameFaults(names, SIZE_MAX))
    {
        const std::string who =
            fault.other == fault.entry
                ? Quote(files[fault.entry].relative)
                : Quote(files[fault.other].relative) + " and " + Quote(files[fault.entry].relative);
        problems.push_back(who + ": " + DescribeNameFault(fault));
    }
}

void WarnAboutEmptyFolders(const cBuildScan& scan, std::vector<std::string>& warnings)
{
    // Every folder that holds a file, at any depth, found once from the files' own paths. A
    // folder whose only files were refused is not empty: the refusal names them.
    std::unordered_set<fs::path::string_type> holding;
    const auto hold = [&holding](const fs::path& file)
    {
        for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path())
            if (!holding.insert(folder.native()).second)
                break; // its own folders are in already
    };
    for (const cBuildFile& file : scan.files)
        hold(file.relative);
    for (const fs::path& file : scan.refused)
        hold(file);
    for (const fs::path& directory : scan.directories)
        if (holding.count(directory.native()) == 0)
            warnings.push_back("empty folder " + Quote(directory) +
                               " is not delivered: the launcher creates only the folders that "
                               "listed files lie in");
}

// Walks the build folder; every file the launcher could not deliver as it is becomes a
// problem naming it. The files come back in listed-name order, the problems sorted.
cBuildScan ScanBuildFolder(const fs::path& buildDir)
{
    cBuildScan scan;
    WalkBuildFolder(buildDir, scan);
    WeighFiles(scan);
    FindNameClashes(scan.files, scan.problems);
    std::sort(scan.problems.begin(), scan.problems.end());
    WarnAboutEmptyFolders(scan, scan.warnings);
    std::sort(scan.files.begin(), scan.files.end(),
              [](const cBuildFile& a, const cBuildFile& b) { return a.listed < b.listed; });
    return scan;
}

cVersionList ReadEarlierList(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cVersionList list;
    ParseVersionList(text.data(), text.data() + text.size(), list);
    return list;
}

bool WriteListFile(const fs::path& file, const std::string& text)
{
    std::ofstream outFile(file, std::ios::binary | std::ios::trunc);
    outFile.write(text.data(), std::streamsize(text.size()));
    outFile.close();
    return bool(outFile);
}

std::string NameSample(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size() && i < 5; ++i)
        text += (i ? ", " : "") + names[i];
    if (names.size() > 5)
        text += ", ...";
    return text;
}

// Prints the scan's warnings, and its problems when there are any; true when the build may be
// published.
bool ReportScan(const cBuildScan& scan, std::ostream& err)
{
    for (const std::string& warning : scan.warnings)
        err << TOOL << ": warning: " << warning << "\n";
    if (scan.problems.empty())
        return true;
    for (const std::string& problem : scan.problems)
        err << TOOL << ": refused: " << problem << "\n";
    err << TOOL << ": nothing written; " << scan.problems.size()
        << (scan.problems.size() == 1 ? " file needs" : " files need")
        << " a change before the launcher can deliver this build\n";
    return false;
}

// The earlier release that --previous names: its list and the folder its files are served from.
struct cEarlierRelease
{
    fs::path root;
    cVersionList list;
    // Each listed name's first entry, so that a release of many files finds its names at once.
    std::unordered_map<std::string, size_t> byName;
    // False for a signed release: a keyed launcher checks each file against its tag, so
    // every tag must be the file's digest, none kept by hand.
    bool keepTags = true;

    const cVersionEntry* Find(const std::string& name) const
    {
        const auto found = byName.find(name);
        return found == byName.end() ? nullptr : &list[found->second];
    }
};

// What serving the build's files gave: the new list and what the summary and warnings tell.
// Against --previous every file is unchanged (the same bytes as the earlier tree serves
// under its name), changed, or new; a player fetches those whose tag differs from the earlier
// list's, which for an unchanged file happens only when a signed release replaces a tag set
// by hand with the file's digest.
struct cPublished
{
    cVersionList list;
    size_t unchanged = 0;
    std::vector<std::string> changed;
    std::vector<std::string> added;
    size_t keptByHand = 0; // unchanged files listed under an earlier tag that is not their digest
    std::vector<std::string> retagged; // unchanged files whose hand-set tag became the digest
    size_t fetched = 0;                // files whose tag differs from the earlier list's
    uint64_t fetchedBytes = 0;         // what a launcher of this source fetches for them
    uint64_t totalBytes = 0;
    // The signed record's lines: the block digest of each file over one block, and the
    // digest of each block map, in list order.
    std::vector<cRecordBlocks> blocks;
    std::vector<cRecordBlocks> maps;
};

// The jobs of serving the build's files, in list order, with the folders they go into made
// here, once each, rather than by every file on its way.
bool MakeServeJobs(const std::vector<cBuildFile>& files, const fs::path& served,
                   const cEarlierRelease& earlier, std::vector<cServeJob>& jobs, std::ostream& err)
{
    jobs.clear();
    jobs.reserve(files.size());
    std::unordered_set<std::string_view> folders;
    for (const cBuildFile& file : files)
    {
        cServeJob job;
        job.source = &file.source;
        job.listed = &file.listed;
        job.size = file.size;
        job.mapped = file.size >= BLOCK_MAP_MIN_FILE_SIZE;
        job.earlier = earlier.Find(file.listed);
        // As the launcher decides (update_task.cpp): every large file but the launcher itself,
        // which arrives under another name, is patched from its installed copy.
        job.patchable = job.mapped && job.earlier != nullptr && file.listed != LAUNCHER_NAME;
        jobs.push_back(job);
        const size_t slash = file.listed.rfind('/');
        if (slash == std::string::npos ||
            !folders.insert(std::string_view(file.listed).substr(0, slash)).second)
            continue;
        const fs::path folder = ServedPath(served, file.listed).parent_path();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
        {
            err << TOOL << ": cannot create " << Quote(folder) << ": " << ec.message() << "\n";
            return false;
        }
    }
    return true;
}

// Lists one served file: under the earlier release's tag when its bytes are unchanged, else
// under its content tag; and counts what a player of the earlier release fetches for it.
void ListServedFile(const cBuildFile& file, const cServeJob& job, const cServedFile& served,
                    const cEarlierRelease& earlier, cPublished& published)
{
    const std::string digest = HexText(served.digest.data(), served.digest.size());
    const cVersionEntry* old = job.earlier;
    cVersionEntry entry;
    entry.name = file.listed;
    entry.size = static_cast<decltype(entry.size)>(file.size);
    entry.version = digest.substr(0, TAG_LENGTH);
    if (old == nullptr)
        published.added.push_back(file.listed);
    else if (!served.sameAsEarlier)
        published.changed.push_back(file.listed);
    else
    {
        ++published.unchanged;
        if (!old->version.empty() && earlier.keepTags)
            entry.version = old->version;
        if (old->version != entry.version)
            published.retagged.push_back(file.listed);
        else if (entry.version != digest.substr(0, TAG_LENGTH))
            ++published.keptByHand;
    }
    if (old == nullptr || old->version != entry.version)
    {
        ++published.fetched;
        // A patched file costs its map and the ranges its old copy lacks; an unchanged one
        // patched (a tag set by hand replaced) finds every block in place.
        if (job.patchable && served.sameAsEarlier)
            published.fetchedBytes += served.mapBytes;
        else if (job.patchable && served.patchFetch)
            published.fetchedBytes +=
                std::min<uint64_t>(*served.patchFetch, served.mapBytes + file.size);
        else
            published.fetchedBytes += file.size;
    }
    published.totalBytes += file.size;
    if (job.mapped)
        published.maps.push_back({file.listed, served.mapDigest});
    if (file.size > SIGN_BLOCK_SIZE)
        published.blocks.push_back({file.listed, served.blocksDigest});
    published.list.push_back(std::move(entry));
}

// The list must read back as written, or the launcher would see other files than these.
bool ReadsBackAsWritten(const cVersionList& list, const std::string& text)
{
    cVersionList reread;
    ParseVersionList(text.data(), text.data() + text.size(), reread);
    return reread.size() == list.size() &&
           std::equal(list.begin(), list.end(), reread.begin(),
                      [](const auto& a, const auto& b)
                      { return a.name == b.name && a.version == b.version && a.size == b.size; });
}

// Writes the list last, so that a run that failed before leaves no list behind; a signed
// release's record goes just before it, so that a served list always has its record.
bool WriteList(const cPublished& published, const fs::path& served, const cReleaseSigner& signer,
               std::ostream& err)
{
    const cVersionList& list = published.list;
    const std::string text = FormatVersionList(list);
    if (!ReadsBackAsWritten(list, text))
    {
        err << TOOL
            << ": the list would not read back as written; a tag kept from the earlier "
               "list may hold white space or be over 32 bytes\n";
        return false;
    }
    if (signer.Active())
    {
        const std::string record = signer.MakeRecord(text, published.blocks, published.maps);
        if (record.empty() || !WriteListFile(served / RECORD_NAME, record))
        {
            err << TOOL << ": cannot sign or write " << Quote(served / RECORD_NAME) << "\n";
            return false;
        }
    }
    if (!WriteListFile(served / LIST_NAME, text))
    {
        err << TOOL << ": cannot write " << Quote(served / LIST_NAME) << "\n";
        return false;
    }
    return true;
}

bool HasTopLauncher(const std::vector<cBuildFile>& files)
{
    return std::any_of(
        files.begin(), files.end(), [](const cBuildFile& f) { return f.listed == LAUNCHER_NAME; });
}

// The list an installer ships beside Launcher.exe: the served launcher's line alone. The first
// start then finds the launcher installed at the served tag and fetches only the game.
bool WriteInstallerList(const cVersionList& list, const fs::path& file, std::ostream& err)
{
    const cVersionEntry* launcher = FindVersionEntry(list, LAUNCHER_NAME);
    std::error_code ec;
    if (file.has_parent_path())
        fs::create_directories(file.parent_path(), ec);
    if (launcher == nullptr || !WriteListFile(file, FormatVersionList({*launcher})))
    {
        err << TOOL << ": cannot write " << Quote(file) << "\n";
        return false;
    }
    return true;
}

// Warnings about the published release that leave its list as it is.
void WarnAboutRelease(const cPublished& published, std::ostream& err)
{
    if (FindVersionEntry(published.list, GAME_NAME) == nullptr)
        err << TOOL << ": warning: the build has no " << GAME_NAME
            << " at its top; Play starts that program\n";
    if (FindVersionEntry(published.list, LAUNCHER_NAME) == nullptr)
        err << TOOL << ": warning: the build has no " << LAUNCHER_NAME
            << " at its top; players keep the launcher they have, and one who skips the release "
               "that brings a new launcher is never offered it\n";
}

// "3 changed: a.pak, b.pak, c.pak", or nothing for none.
std::string NamedCount(const std::vector<std::string>& names, const char* what)
{
    if (names.empty())
        return std::string();
    return ", " + std::to_string(names.size()) + " " + what + ": " + NameSample(names);
}

// The names of the earlier list that this release no longer lists.
std::vector<std::string> RemovedNames(const cVersionList& earlier, const cVersionList& now)
{
    std::unordered_set<std::string> listed;
    for (const cVersionEntry& entry : now)
        listed.insert(entry.name);
    std::vector<std::string> removed;
    for (const cVersionEntry& entry : earlier)
        if (listed.insert(entry.name).second)
            removed.push_back(entry.name);
    return removed;
}

void PrintSummary(const cOptions& options, const cEarlierRelease& earlier,
                  const cPublished& published, const fs::path& served, std::ostream& out)
{
    const cVersionList& list = published.list;
    out << TOOL << ": " << list.size() << (list.size() == 1 ? " file, " : " files, ")
        << published.totalBytes << " bytes; web root " << Quote(options.outDir) << ", list "
        << Quote(served / LIST_NAME) << "\n";
    // A launcher replaces itself when its installed copy's tag differs from the listed one:
    // against an earlier release, only when this release lists it under another tag.
    const cVersionEntry* launcher = FindVersionEntry(list, LAUNCHER_NAME);
    const cVersionEntry* oldLauncher = FindVersionEntry(earlier.list, LAUNCHER_NAME);
    if (launcher != nullptr && !options.previousDir)
        out << TOOL << ": the build carries " << LAUNCHER_NAME
            << ": a launcher whose installed copy has another tag replaces itself first\n";
    else if (launcher != nullptr &&
             (oldLauncher == nullptr || oldLauncher->version != launcher->version))
        out << TOOL << ": " << LAUNCHER_NAME
            << " changed since the earlier release: every player's "
               "launcher replaces itself with it first\n";
    std::vector<std::string> wide;
    for (const cVersionEntry& entry : list)
        if (entry.size > VERSION_LIST_32_BIT_LIMIT)
            wide.push_back(entry.name);
    if (!wide.empty())
        out << TOOL << ": " << Counted(wide.size(), "file", "files") << " of 4 GiB or more ("
            << NameSample(wide) << "): a launcher older than the first that reads such sizes skips "
            << (wide.size() == 1 ? "its line" : "their lines") << "; "
            << (options.signing.keyFile ? "with a key it refuses the list, so players need the "
                                          "new launcher from an earlier release\n"
                                        : "it replaces itself first, so this release must "
                                          "bring the new launcher\n");
    if (options.installerList)
        out << TOOL << ": installer list " << Quote(*options.installerList)
            << ": ship it as version_list.txt beside this very " << LAUNCHER_NAME << "\n";
    if (!options.previousDir)
        return;
    const std::vector<std::string> removed = RemovedNames(earlier.list, list);
    out << TOOL << ": against " << Quote(*options.previousDir) << ": "
        << Counted(published.unchanged, "file", "files") << " unchanged"
        << NamedCount(published.changed, "changed") << NamedCount(published.added, "new")
        << NamedCount(removed, "no longer listed") << "\n";
    if (published.keptByHand != 0)
        out << TOOL << ": "
            << Counted(published.keptByHand, "unchanged file keeps its",
                       "unchanged files keep their")
            << " hand-set tag from the earlier list\n";
    if (!published.retagged.empty())
        out << TOOL << ": "
            << Counted(published.retagged.size(), "unchanged file", "unchanged files")
            << " now listed under "
            << (published.retagged.size() == 1 ? "its digest" : "their digests")
            << " instead of a hand-set tag (a signed release lists digests only), so fetched once "
               "more: "
            << NameSample(published.retagged) << "\n";
    out << TOOL << ": a player up to date with the earlier release fetches "
        << Counted(published.fetched, "file", "files") << ", " << published.fetchedBytes
        << " bytes\n";
}

// A keyed launcher refuses an unsigned list outright, so an unsigned tree over a signed one
// would reach every player of the earlier release as the update-failed box.
int CheckSignedSuccession(const cOptions& options, const cReleaseSigner& signer, std::ostream& err)
{
    std::error_code ec;
    if (signer.Active() || options.signing.unsigned_ || !options.previousDir ||
        !fs::exists(*options.previousDir / "WIN" / RECORD_NAME, ec))
        return -1;
    err << TOOL << ": refused: --previous " << Quote(*options.previousDir)
        << " is a signed release (it holds WIN/" << RECORD_NAME
        << "), and every launcher built with a signing key refuses an unsigned tree. Sign this "
           "one with --sign KEY.pem, or give --unsigned if the players' launchers have no key; "
           "nothing written\n";
    return TOOL_USAGE;
}

} // namespace

int RunMakeVersionList(const std::vector<cToolArgument>& arguments, std::ostream& out,
                       std::ostream& err)
{
    cOptions options;
    int code = ParseArguments(arguments, options, out, err);
    if (code < 0 && options.verifyTree)
        return VerifyPublishedTree(*options.verifyTree, options.keys, options.previousDir,
                                   static_cast<uint64_t>(std::time(nullptr)), out, err);
    if (code < 0)
        code = CheckFolders(options, err);
    const auto now = static_cast<uint64_t>(std::time(nullptr));
    cReleaseSigner signer;
    if (code < 0)
        code = signer.Prepare(options.signing, options.previousDir, now, err);
    if (code < 0)
        code = CheckSignedSuccession(options, signer, err);
    if (code >= 0)
        return code;

    cBuildScan scan = ScanBuildFolder(options.buildDir);
    if (options.installerList && !HasTopLauncher(scan.files))
        scan.problems.push_back("--installer-list records the launcher, but there is no " +
                                std::string(LAUNCHER_NAME) + " at the top of " +
                                Quote(options.buildDir));
    if (!ReportScan(scan, err))
        return TOOL_REFUSED;

    cEarlierRelease earlier;
    earlier.keepTags = !signer.Active();
    if (options.previousDir)
    {
        earlier.root = *options.previousDir / "WIN";
        earlier.list = ReadEarlierList(earlier.root / LIST_NAME);
        for (size_t i = 0; i < earlier.list.size(); ++i)
            earlier.byName.emplace(earlier.list[i].name, i);
    }

    const fs::path served = options.outDir / "WIN";
    std::error_code ec;
    fs::create_directories(served, ec);
    if (ec)
    {
        err << TOOL << ": cannot create " << Quote(served) << ": " << ec.message() << "\n";
        return TOOL_REFUSED;
    }

    std::vector<cServeJob> jobs;
    std::vector<cServedFile> results;
    if (!MakeServeJobs(scan.files, served, earlier, jobs, err))
        return TOOL_REFUSED;
    const cServeRoots roots{served, options.outDir / BLOCK_MAP_SERVER_FOLDER, earlier.root};
    if (!ServeFiles(jobs, roots, options.copy, std::max(1u, std::thread::hardware_concurrency()),
                    results))
    {
        for (size_t i = 0; i < results.size(); ++i)
            if (!results[i].problem.empty())
            {
                err << TOOL << ": " << Quote(scan.files[i].relative) << ": " << results[i].problem
                    << "\n";
                break;
            }
        return TOOL_REFUSED;
    }
    cPublished published;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        ListServedFile(scan.files[i], jobs[i], results[i], earlier, published);
        const cVersionEntry& entry = published.list.back();
        if (options.verbose)
            out << entry.name << " " << entry.version << " " << entry.size << "\n";
    }
    // The maps went down with their files, before the list, so a served list has its maps;
    // so do the digest paths of both, and the file that says the tree has them.
    if (!WriteDigestPaths(published.list, served, roots.maps, published.maps, options.outDir,
                          err) ||
        !WriteList(published, served, signer, err))
        return TOOL_REFUSED;
    if (options.installerList && !WriteInstallerList(published.list, *options.installerList, err))
        return TOOL_REFUSED;

    WarnAboutRelease(published, err);
    PrintSummary(options, earlier, published, served, out);
    if (signer.Active())
        out << TOOL << ": signed release " << signer.Release() << ", record "
            << Quote(served / RECORD_NAME) << "\n";
    return TOOL_OK;
}
