// Prints how long the version list and the download plan take at the size of a real game:
// parsing a 100,000-line server list and a 100,000-line local list, deciding the plan, and,
// apart from those, the existence test that the plan makes for each file on real files.
//
//   bench_update_plan [entries] [real files] [work directory]
//
// Defaults: 100000 entries, 10000 real files, a fresh folder in the system's temporary
// directory, removed at the end. Everything runs on one thread.
#include "update/download_plan.h"
#include "update/file_system.h"
#include "update/version_list.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
const int RUNS = 5;

using cClock = std::chrono::steady_clock;

double MillisecondsSince(cClock::time_point start)
{
    return std::chrono::duration<double, std::milli>(cClock::now() - start).count();
}

// About the shape of a shipped game: 20 regions, 50 sectors each, 100 files a sector.
std::string ListedName(size_t i)
{
    char name[96];
    std::snprintf(name, sizeof(name), "data/region_%02u/sector_%03u/asset_%06u_lod%u.pak",
                  static_cast<unsigned>(i / 5000), static_cast<unsigned>((i / 100) % 50),
                  static_cast<unsigned>(i), static_cast<unsigned>(i % 4));
    return name;
}

std::string MakeListText(size_t entries, const char* versionPrefix, bool reversed)
{
    std::string text;
    text.reserve(entries * 72);
    char line[160];
    for (size_t n = 0; n < entries; ++n)
    {
        const size_t i = reversed ? entries - 1 - n : n;
        const unsigned size = static_cast<unsigned>((i * 2654435761u) % 50000000u);
        std::snprintf(line, sizeof(line), "%s %s.%u %u\n", ListedName(i).c_str(), versionPrefix,
                      static_cast<unsigned>(i % 97), size);
        text += line;
    }
    return text;
}

// The median of `runs` runs: one slow or lucky run on a shared machine moves it little.
template <typename F> double MedianOf(int runs, F&& run)
{
    std::vector<double> times;
    for (int r = 0; r < runs; ++r)
        times.push_back(run());
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

void MakeOneByteFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    std::fputs("x", file);
    std::fclose(file);
}
} // namespace

int main(int argc, char** argv)
{
    const size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const size_t realFiles = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
    const bool ownWork = argc <= 3;
    const std::filesystem::path work =
        ownWork ? std::filesystem::temp_directory_path() / "bench_update_plan" : argv[3];
    if (ownWork)
        std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);

    std::printf("entries: %zu remote, %zu local; real files: %zu\n", entries, entries, realFiles);

    // Every local tag differs, so the plan never needs the existence test: these figures are
    // the parse and the decision alone (plus the directories' own checks).
    const std::string remoteText = MakeListText(entries, "2.0", false);
    const std::string localText = MakeListText(entries, "1.9", true);
    // One round is what an update does once: parse both lists into fresh containers, then
    // decide the plan. The first round meets memory the process has never touched, as the
    // launcher does; the later ones reuse what the allocator kept.
    struct cRound
    {
        double parseRemote;
        double parseLocal;
        double plan;
        double Total() const { return parseRemote + parseLocal + plan; }
    };
    cVersionList remote;
    cVersionList local;
    size_t remoteEntries = 0;
    size_t planned = 0;
    uint64_t totalKiB = 0;
    auto runRound = [&]
    {
        cRound round;
        remote = cVersionList();
        local = cVersionList();
        cClock::time_point start = cClock::now();
        ParseVersionList(remoteText.data(), remoteText.data() + remoteText.size(), remote);
        round.parseRemote = MillisecondsSince(start);
        start = cClock::now();
        ParseVersionList(localText.data(), localText.data() + localText.size(), local);
        round.parseLocal = MillisecondsSince(start);
        remoteEntries = remote.size();
        cDownloadPlan plan;
        start = cClock::now();
        // The plan takes the server's list over, as the update does.
        BuildDownloadPlan(std::move(remote), local, plan, totalKiB);
        round.plan = MillisecondsSince(start);
        planned = plan.files.size();
        return round;
    };
    auto printRound = [](const char* what, const cRound& round)
    {
        std::printf("%-34s parse remote %6.2f ms, parse local %6.2f ms, plan %6.2f ms, "
                    "together %6.2f ms\n",
                    what, round.parseRemote, round.parseLocal, round.plan, round.Total());
    };

    const cRound first = runRound();
    printRound("first round (creates directories):", first);
    const cRound cold = runRound();
    std::printf("  (%zu + %zu entries from %zu + %zu bytes; %zu planned, %llu KiB)\n",
                remoteEntries, local.size(), remoteText.size(), localText.size(), planned,
                static_cast<unsigned long long>(totalKiB));
    printRound("second round (directories there):", cold);
    std::vector<cRound> later;
    for (int r = 0; r < RUNS; ++r)
        later.push_back(runRound());
    std::nth_element(later.begin(), later.begin() + RUNS / 2, later.end(),
                     [](const cRound& a, const cRound& b) { return a.Total() < b.Total(); });
    printRound("median later round:", later[RUNS / 2]);
    std::printf("target: parse both + plan at most 100 ms\n");

    // FindVersionEntry's linear contract, for comparison: what one lookup per remote entry
    // would cost when the plan searched the local list instead of indexing it.
    remote = cVersionList();
    ParseVersionList(remoteText.data(), remoteText.data() + remoteText.size(), remote);
    const size_t sampled = std::min<size_t>(entries, 200);
    const cClock::time_point findStart = cClock::now();
    size_t found = 0;
    for (size_t i = 0; i < sampled; ++i)
        found += FindVersionEntry(local, remote[i * (entries / sampled)].name) != nullptr;
    const double findMs = MillisecondsSince(findStart);
    std::printf("linear lookups      %8.2f ms  for %zu names (%zu found): %.0f ms projected "
                "for all %zu\n",
                findMs, sampled, found,
                findMs / static_cast<double>(sampled) * static_cast<double>(entries), entries);

    // The existence test on real files, laid out as a game's are: 100 to a directory. Present
    // files, then as many missing names in the same directories (the median of several runs each).
    std::vector<std::string> present;
    std::vector<std::string> missing;
    for (size_t i = 0; i < realFiles; ++i)
    {
        const std::string directory = "files/d" + std::to_string(i / 100);
        if (i % 100 == 0)
            std::filesystem::create_directories(directory);
        present.push_back(directory + "/f" + std::to_string(i) + ".dat");
        missing.push_back(directory + "/m" + std::to_string(i) + ".dat");
        MakeOneByteFile(present.back());
    }
    auto timeAccess = [&](const std::vector<std::string>& paths, int expected, int runs)
    {
        return MedianOf(
            runs,
            [&]
            {
                size_t agreed = 0;
                const cClock::time_point start = cClock::now();
                for (const std::string& path : paths)
                    agreed += CheckPathAccess(path.c_str()) == expected;
                const double ms = MillisecondsSince(start);
                if (agreed != paths.size())
                    std::fprintf(stderr, "unexpected existence answers\n");
                return ms;
            });
    };
    auto perFile = [](double ms, size_t files)
    { return files ? ms * 1000.0 / static_cast<double>(files) : 0.0; };
    const double presentUs = perFile(timeAccess(present, 0, RUNS), realFiles);
    const double missingUs = perFile(timeAccess(missing, ENOENT, RUNS), realFiles);
    std::printf("existence test      %8.2f us per present file, %.2f us per missing file "
                "(%zu files, 100 a directory)\n",
                presentUs, missingUs, realFiles);
    std::printf("                    %8.0f ms projected for %zu present files\n",
                presentUs * static_cast<double>(entries) / 1000.0, entries);

    // A missing name costs more in a big directory where the file system is searched without
    // regard to case (as under Wine): 100 probes in one directory of all the files.
    if (realFiles > 0)
    {
        std::filesystem::create_directories("flat");
        for (size_t i = 0; i < realFiles; ++i)
            MakeOneByteFile("flat/f" + std::to_string(i) + ".dat");
        std::vector<std::string> flatMissing;
        for (size_t i = 0; i < 100; ++i)
            flatMissing.push_back("flat/m" + std::to_string(i) + ".dat");
        std::printf("                    %8.2f us per missing file in one directory of %zu\n",
                    perFile(timeAccess(flatMissing, ENOENT, 1), flatMissing.size()), realFiles);
    }

    // The whole plan when every tag is equal: one existence test per file.
    cVersionList equalRemote;
    for (const std::string& path : present)
        equalRemote.push_back({path, "1", 1});
    const cVersionList equalLocal = equalRemote;
    const double equalPlan = MedianOf(RUNS,
                                      [&]
                                      {
                                          cVersionList taken = equalRemote;
                                          cDownloadPlan p;
                                          uint64_t kib = 0;
                                          const cClock::time_point start = cClock::now();
                                          BuildDownloadPlan(std::move(taken), equalLocal, p, kib);
                                          planned = p.files.size();
                                          return MillisecondsSince(start);
                                      });
    std::printf("plan, tags equal    %8.2f ms  for %zu present files (%zu planned), %.2f us "
                "per file\n",
                equalPlan, realFiles, planned, perFile(equalPlan, realFiles));

    if (ownWork)
    {
        std::filesystem::current_path(work.parent_path());
        std::filesystem::remove_all(work);
    }
    return 0;
}
