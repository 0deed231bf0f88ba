/*
 * Checks a release tree and goes on past most faults, so that one run names as many as it can.
 * VerifyPublishedTree first settles the keys and the WIN folder, where a failure is a usage error.
 * CheckRecord then reads the release record, CheckSuccession compares its number with an earlier
 * release's, and CheckList holds the list, its names and the served files against it. They share
 * one cFaults, whose count alone decides between refused and OK. A record with a bad signature is
 * still passed on, so the list's faults show as well.
 */
#include "tools/verify_release.h"

#include "tools/listed_name.h"
#include "tools/make_version_list.h"
#include "net/sha256.h"
#include "tools/public_key.h"
#include "tools/release_signing.h"
#include "update/release_signature.h"
#include "tools/signing_backend.h"
#include "product/installation_names.h"
#include "update/listed_names.h"
#include "update/release_gate.h"
#include "update/release_record.h"
#include "update/version_list.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace
{

const char* const TOOL = "make-version-list";
// The most the launcher reads of the list (net/download_limits.h: SF_MEMORY_BODY_LIMIT).
constexpr uint64_t LIST_SIZE_LIMIT = 16 * 1024 * 1024;
// CheckFile hashes through one buffer of this size, 1 MiB, however long the file is.
constexpr size_t READ_CHUNK = 1 << 20;

// The faults found so far; each is printed as it is found.
class cFaults
{
public:
    explicit cFaults(std::ostream& err) : m_err(err) {}
    void Add(const std::string& fault)
    {
        m_err << TOOL << ": verify: " << fault << "\n";
        ++m_count;
    }
    size_t Count() const { return m_count; }

private:
    std::ostream& m_err;
    size_t m_count = 0;
};

std::string Quote(const fs::path& path)
{
    return "\"" + DisplayPath(path) + "\"";
}

// The whole file, when it exists and is at most `limit` bytes.
std::optional<std::string> ReadSmallFile(const fs::path& file, uint64_t limit,
                                         const std::string& what, cFaults& faults)
{
    // The error_code overloads report instead of throwing, so a path that cannot be examined
    // becomes a fault like a missing file and the run goes on.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
    {
        faults.Add("no " + what + " at " + Quote(file));
        return std::nullopt;
    }
    const uint64_t size = fs::file_size(file, ec);
    // The size is judged before reading, so an oversized file is refused without being loaded; a
    // file of exactly `limit` bytes passes.
    if (ec || size > limit)
    {
        faults.Add(Quote(file) + ": " + std::to_string(size) + " bytes, more than the " +
                   std::to_string(limit) + " the launcher reads");
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        faults.Add(Quote(file) + ": cannot be read");
        return std::nullopt;
    }
    return text;
}

// The record: its form, its signature under one of the keys, and its expiry at `now`.
// Answers the record when its form holds, signed or not, so the list can still be judged.
std::optional<cReleaseRecord> CheckRecord(const fs::path& served,
                                          const std::vector<cSigningKeyPoint>& keys, uint64_t now,
                                          cFaults& faults)
{
    const fs::path file = served / INSTALL_RELEASE_RECORD_NAME;
    const auto text = ReadSmallFile(file, RECORD_SIZE_LIMIT, "release record", faults);
    if (!text)
        return std::nullopt;
    cReleaseRecord record;
    if (!ParseReleaseRecord(text->data(), text->data() + text->size(), record))
    {
        faults.Add(Quote(file) + ": not a release record of the launcher's form (cut, edited, "
                                 "or not written by --sign)");
        return std::nullopt;
    }
    // One fitting key is enough, and the short circuit skips the remaining keys once one has
    // verified. A failure is reported once for all keys together, not once a key.
    bool signedByKey = false;
    for (const cSigningKeyPoint& key : keys)
        signedByKey = signedByKey || VerifyReleaseSignature(key, text->data(), record);
    if (!signedByKey)
        faults.Add(Quote(file) + ": the signature does not verify under " +
                   (keys.size() == 1 ? "the key given" : "any key given") +
                   " (signed with another key, or changed after signing)");
    // Zero stands for no expiry. Otherwise the moment itself already counts as expired: with
    // m_expires at 1000, a `now` of 999 passes and 1000 fails.
    if (record.m_expires != 0 && now >= record.m_expires)
        faults.Add(Quote(file) + ": expired at " + UtcText(record.m_expires) +
                   "; re-sign the release with a later --expires");
    return record;
}

// A launcher that installed the release of `previous` refuses a number not above its own.
void CheckSuccession(const cReleaseRecord& record, const fs::path& previous, cFaults& faults)
{
    const fs::path file = previous / "WIN" / INSTALL_RELEASE_RECORD_NAME;
    uint64_t earlier = 0;
    // An equal number is refused too: after release 7, another 7 fails and 8 is the lowest that
    // passes, which is the number the message proposes.
    if (!ReadRecordRelease(file, earlier))
        faults.Add("--previous: no release record at " + Quote(file) +
                   " (--previous takes the OUT_DIR of the signed release players have now)");
    else if (record.m_release <= earlier)
        faults.Add("release " + std::to_string(record.m_release) + " is not above release " +
                   std::to_string(earlier) + " of " + Quote(previous) +
                   ": every launcher that installed that one refuses this as an older release; "
                   "publish again with --release " +
                   std::to_string(earlier + 1));
}

// Each line of the list that the launcher's reader would skip, by its number.
void CheckListLines(const std::string& text, const fs::path& file, cFaults& faults)
{
    size_t number = 0;
    for (size_t begin = 0; begin < text.size();)
    {
        size_t end = text.find('\n', begin);
        // One past the newline, or the end of the text for a last line without one. In "a\nbc" the
        // first line is bytes 0 and 1 and the second bytes 2 and 3; `end` is always beyond
        // `begin`, so the loop ends.
        end = end == std::string::npos ? text.size() : end + 1;
        ++number;
        cVersionList one;
        ParseVersionList(text.data() + begin, text.data() + end, one);
        // Each line is parsed alone and formatted back, and passes only when that gives the same
        // bytes. A line the parser accepts but the tool would write differently is therefore
        // reported too.
        if (one.size() != 1 || FormatVersionList(one) != text.substr(begin, end - begin))
            faults.Add(Quote(file) + ": line " + std::to_string(number) +
                       " is not \"NAME TAG SIZE\" as the tool writes it");
        begin = end;
    }
}

void CheckNames(const cVersionList& list, cFaults& faults)
{
    for (const cNameFault& fault : FindListNameFaults(list, SIZE_MAX))
    {
        // When `other` is the entry itself the fault lies in a single name; otherwise two entries
        // are at odds and both are named.
        const std::string who = fault.other == fault.entry
                                    ? list[fault.entry].name
                                    : list[fault.other].name + " and " + list[fault.entry].name;
        faults.Add(who + ": " + DescribeNameFault(fault) + "; the launcher refuses the whole list");
    }
}

// Size, SHA-256 and (for a file with a blocks line) block digest of one served file.
void CheckFile(const cVersionEntry& entry, const fs::path& served,
               const std::map<std::string, cSha256Value>& blocks, cFaults& faults)
{
    const fs::path file = ServedPath(served, entry.name);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
    {
        faults.Add(entry.name + ": listed, but not served at " + Quote(file));
        return;
    }
    const uint64_t size = fs::file_size(file, ec);
    // A wrong size does not end the check: the digest is still compared, so one bad file can add
    // several faults.
    if (size != entry.size)
        faults.Add(entry.name + ": " + std::to_string(size) + " bytes served, " +
                   std::to_string(entry.size) + " listed");
    std::ifstream in(file, std::ios::binary);
    cSha256 hash;
    std::vector<char> buffer(READ_CHUNK);
    while (in)
    {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        // The last read usually comes up short, so gcount tells how much of the buffer is new. A
        // file of 1 MiB and 10 bytes gives 1048576 bytes, then 10; hashing the full buffer again
        // would add stale bytes and spoil the digest.
        hash.Add(buffer.data(), size_t(in.gcount()));
    }
    std::array<uint8_t, 32> digest{};
    if (in.bad() || !hash.Finish(digest))
    {
        faults.Add(entry.name + ": " + Quote(file) + " cannot be read");
        return;
    }
    // A tag holds just the first RECORD_TAG_DIGITS hex digits of the digest, so the computed text
    // is cut to that length before the two are compared.
    if (HexText(digest.data(), digest.size()).substr(0, RECORD_TAG_DIGITS) != entry.version)
        faults.Add(entry.name + ": the served bytes are not the listed ones (their digest is " +
                   HexText(digest.data(), digest.size()).substr(0, RECORD_TAG_DIGITS) +
                   ", the tag " + entry.version + ")");
    // No blocks line means no block digest to compare. Without a readable record the map is empty,
    // and every file's check ends here.
    const auto line = blocks.find(entry.name);
    if (line == blocks.end())
        return;
    cSha256Value blockDigest{};
    if (!BlockDigestOfFile(file, blockDigest) || blockDigest != line->second)
        faults.Add(entry.name + ": the block digest of the served bytes is not the record's");
}

// The list against the record, its lines, names and tags, and every listed file.
void CheckList(const fs::path& served, const std::optional<cReleaseRecord>& record, cFaults& faults,
               size_t& files, uint64_t& bytes)
{
    const fs::path file = served / INSTALL_LOCAL_LIST_NAME;
    const auto text = ReadSmallFile(file, LIST_SIZE_LIMIT, "version list", faults);
    if (!text)
        return;
    cSha256Value listDigest{};
    // A digest that cannot be computed counts as a mismatch. Other answers of CheckReleaseRecord
    // are passed over here, since expiry is judged in CheckRecord and the release number in
    // CheckSuccession.
    if (record && (!Sha256Of(text->data(), text->size(), listDigest) ||
                   CheckReleaseRecord(*record, listDigest, 0, 0) == RECORD_LIST_MISMATCH))
        faults.Add(Quote(file) + ": not the list the record names (its SHA-256 differs): a list "
                                 "changed after signing, or a record of another release");
    CheckListLines(*text, file, faults);
    // The text is parsed again as a whole, because the checks below need all entries together and
    // in order. Malformed lines have been reported by now and do not stop these checks.
    cVersionList list;
    ParseVersionList(text->data(), text->data() + text->size(), list);
    CheckNames(list, faults);
    // Two hex digits make a byte, hence half the length. The parsed bytes go unused; what matters
    // is whether the tag parses.
    std::array<uint8_t, RECORD_TAG_DIGITS / 2> prefix{};
    for (const cVersionEntry& entry : list)
        if (!ParseDigestTag(entry.version, prefix))
            faults.Add(entry.name + ": the tag \"" + entry.version + "\" is not " +
                       std::to_string(RECORD_TAG_DIGITS) +
                       " lower-case hex digits of the file's SHA-256");
    std::map<std::string, cSha256Value> blocks;
    if (record)
    {
        if (!RecordBlocksFollowList(record->m_blocks, list))
            faults.Add("the record's blocks lines do not follow the list (each must name, in list "
                       "order, a listed file larger than " +
                       std::to_string(SIGN_BLOCK_SIZE) + " bytes)");
        // Keyed by name for CheckFile's lookup; emplace keeps the first line if a name is
        // repeated.
        for (const cRecordBlocks& line : record->m_blocks)
            blocks.emplace(line.m_name, line.m_digest);
    }
    for (const cVersionEntry& entry : list)
    {
        CheckFile(entry, served, blocks, faults);
        // This adds up the listed sizes, not the served ones. The total is printed only when there
        // are no faults, and then the two agree.
        bytes += entry.size;
    }
    files = list.size();
}

} // namespace

int VerifyPublishedTree(const fs::path& tree, const std::vector<fs::path>& keyFiles,
                        const std::optional<fs::path>& previous, uint64_t now, std::ostream& out,
                        std::ostream& err)
{
    if (keyFiles.empty())
    {
        err << TOOL << ": --verify needs --key PUBLIC.pem, the key the launcher was built with\n";
        return TOOL_USAGE;
    }
    std::vector<cSigningKeyPoint> keys;
    for (const fs::path& file : keyFiles)
    {
        std::string problem;
        // The key is read straight into its place in the vector. A failure returns at once, so a
        // partly filled point is never used, and one unreadable key ends the run even when others
        // were read.
        keys.emplace_back();
        if (!ReadPublicKeyPoint(file, keys.back(), problem))
        {
            err << TOOL << ": --key " << Quote(file) << ": " << problem << "\n";
            return TOOL_USAGE;
        }
    }
    const fs::path served = tree / "WIN";
    std::error_code ec;
    if (!fs::is_directory(served, ec))
    {
        err << TOOL << ": " << Quote(tree)
            << " has no WIN folder; --verify takes the OUT_DIR of a release (the web root)\n";
        return TOOL_USAGE;
    }
    cFaults faults(err);
    const std::optional<cReleaseRecord> record = CheckRecord(served, keys, now, faults);
    // Without a parsed record there is no number to compare, and CheckRecord has already added a
    // fault for that.
    if (previous && record)
        CheckSuccession(*record, *previous, faults);
    size_t files = 0;
    uint64_t bytes = 0;
    CheckList(served, record, faults, files, bytes);
    if (faults.Count() != 0)
    {
        err << TOOL << ": " << Quote(tree) << ": " << faults.Count()
            << (faults.Count() == 1 ? " fault" : " faults")
            << "; a keyed launcher refuses this tree: do not switch to it\n";
        return TOOL_REFUSED;
    }
    // `record` holds a value here: each path on which CheckRecord returns nothing adds a fault
    // first, and any fault has returned above. A new early return there must keep to this, or the
    // dereference below breaks.
    out << TOOL << ": " << Quote(tree) << " verified as a keyed launcher checks it: release "
        << record->m_release << ", " << files << (files == 1 ? " file, " : " files, ") << bytes
        << " bytes, "
        << (record->m_expires ? "expires " + UtcText(record->m_expires) : std::string("no expiry"))
        << "\n";
    return TOOL_OK;
}
