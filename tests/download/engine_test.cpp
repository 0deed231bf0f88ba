// The download engine through its real parts, natively: the job (NewDownloadJob) with its
// worker pool, part store, block patch and receive loop, over the POSIX connection and part
// file, against the scripted server on 127.0.0.2:80 (in a network namespace of the test's
// own), with real files in the test's folder. Each table row is one server's behaviour and
// what the job must make of it: a block patch's fall-backs to the whole file, and the resume
// of a large file's kept part; and a stop that reaches a patch and a download in the middle.
#include "download/download_job.h"
#include "net/block_map.h"
#include "net/block_map_builder.h"
#include "net/download_result.h"
#include "net/part_record.h"
#include "tests/net/script_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr const char* HOST = "127.0.0.2";
// The old copy and the new file of a patch: above BLOCK_MAP_MIN_FILE_SIZE, not a whole number
// of blocks.
constexpr size_t PATCH_SIZE = 4 * 1024 * 1024 + 300 * 1024 + 17;
// A file large enough to keep its part (PART_RESUME_MIN_SIZE), without a map.
constexpr size_t RESUME_SIZE = 3 * 1024 * 1024 + 5;
constexpr int SERVER_CONNECTIONS = 16;

double Patience()
{
    const char* value = std::getenv("LAUNCHER_TEST_PATIENCE");
    return value != nullptr ? std::atof(value) : 3.0;
}

std::chrono::milliseconds Patient(int milliseconds)
{
    return std::chrono::milliseconds(static_cast<int64_t>(milliseconds * Patience()));
}

std::string Noise(size_t size, uint64_t seed)
{
    std::string bytes(size, '\0');
    uint64_t state = seed;
    for (char& c : bytes)
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        c = static_cast<char>(state >> 56);
    }
    return bytes;
}

std::string Flipped(std::string bytes, size_t at, size_t count = 1)
{
    for (size_t i = at; i < at + count; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0xFF);
    return bytes;
}

// A folder of its own for one test.
std::string FolderFor(const std::string& name)
{
    const char* work = std::getenv("LAUNCHER_TEST_WORK");
    const std::filesystem::path folder =
        std::filesystem::path(work != nullptr ? work
                                              : std::filesystem::temp_directory_path().string()) /
        "engine" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder.string();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The file's bytes, or "<absent>".
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<absent>";
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

std::string Whole(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string PartialHeader(uint64_t first, uint64_t end, uint64_t total)
{
    return "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
           std::to_string(end - 1) + "/" + std::to_string(total) +
           "\r\nContent-Length: " + std::to_string(end - first) + "\r\n\r\n";
}

const std::string NOT_FOUND = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// What a request asks for: its path, and its range ("Range: bytes=F-" or "bytes=F-L").
struct cAsked
{
    std::string path;
    bool ranged = false;
    uint64_t first = 0;
    uint64_t end = 0; // one past the last byte; 0 for the end of the file
};

cAsked Parse(const std::string& request)
{
    cAsked asked;
    const size_t hostStart = request.find("http://");
    const size_t pathStart = request.find('/', hostStart + 7);
    asked.path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
    const size_t range = request.find("\r\nRange: bytes=");
    if (range != std::string::npos)
    {
        asked.ranged = true;
        const size_t at = range + 15;
        const size_t dash = request.find('-', at);
        asked.first = std::stoull(request.substr(at, dash - at));
        const size_t lineEnd = request.find("\r\n", dash);
        if (lineEnd > dash + 1)
            asked.end = std::stoull(request.substr(dash + 1, lineEnd - dash - 1)) + 1;
    }
    return asked;
}

// Polls as the update task does, the result code first; false when the job did not end in time.
bool WaitForEnd(cDownloadJob& job, std::chrono::milliseconds limit = Patient(20000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (job.Ended())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// How the server answers a range of the file.
enum class eRanges
{
    HONOURED,    // 206 with exactly the range
    WHOLE,       // 200 with the whole file, as a server that ignores Range
    OTHER_RANGE, // 206 with the range one byte further on
    OTHER_BYTES, // 206 with the range, correctly framed, but other bytes
    HELD,        // 206 with the range's header, then nothing until released
};

// How the server answers for the block map.
enum class eMap
{
    SERVED,
    MISSING,   // 404
    MALFORMED, // 200 with bytes that are no map
};

// The answer for each request of a patch (and of its fall-back), from the served file.
cAnswerFor PatchServer(const std::string& file, const std::string& mapBytes, eMap map,
                       eRanges ranges)
{
    return [=](const std::string& request) -> std::vector<cServerAction>
    {
        const cAsked asked = Parse(request);
        if (asked.path == "/BLOCKMAP/big.pak")
        {
            if (map == eMap::MISSING)
                return {Send(NOT_FOUND)};
            return {Send(Whole(map == eMap::MALFORMED ? "not a block map" : mapBytes))};
        }
        if (asked.path != "/WIN/big.pak")
            return {Send(NOT_FOUND)};
        if (!asked.ranged || ranges == eRanges::WHOLE)
            return {Send(Whole(file))};
        const uint64_t end = asked.end != 0 ? asked.end : file.size();
        const std::string bytes = file.substr(asked.first, end - asked.first);
        switch (ranges)
        {
        case eRanges::OTHER_RANGE:
            return {Send(PartialHeader(asked.first + 1, end + 1, file.size()) + bytes)};
        case eRanges::OTHER_BYTES:
            return {Send(PartialHeader(asked.first, end, file.size()) + Flipped(bytes, 0, 64))};
        case eRanges::HELD:
            return {Send(PartialHeader(asked.first, end, file.size())), Hold(30000), Send(bytes)};
        default:
            return {Send(PartialHeader(asked.first, end, file.size()) + bytes)};
        }
    };
}

std::string MapOf(const std::string& file)
{
    cBlockMap map;
    EXPECT_TRUE(MakeBlockMap(file.data(), file.size(), BLOCK_MAP_DEFAULT_BLOCK, map));
    return FormatBlockMap(map);
}

cDownloadRequest PatchRequest(const std::string& folder, const std::string& file)
{
    cDownloadRequest request;
    request.url = std::string(HOST) + "/WIN/big.pak";
    request.localPath = folder + "/big.pak";
    request.version = "v2";
    request.listedSize = static_cast<uint32_t>(file.size());
    request.blockMapUrl = std::string(HOST) + "/BLOCKMAP/big.pak";
    return request;
}

int CountAsked(const std::vector<std::string>& requests, bool ranged)
{
    int count = 0;
    for (const std::string& request : requests)
    {
        const cAsked asked = Parse(request);
        if (asked.path == "/WIN/big.pak" && asked.ranged == ranged)
            ++count;
    }
    return count;
}

const std::string BASE = Noise(PATCH_SIZE, 1);

TEST(BlockPatch, FallsBackToTheWholeFileWhereAPatchCannotGoOn)
{
    const std::string changed = Flipped(BASE, 1024 * 1024 + 3);
    const struct
    {
        const char* name;
        std::string old;
        eMap map;
        eRanges ranges;
        bool patched;    // only ranges of the file were fetched
        int rangesAsked; // -1: any number
    } cases[] = {
        {"patched", BASE, eMap::SERVED, eRanges::HONOURED, true, 1},
        {"no map", BASE, eMap::MISSING, eRanges::HONOURED, false, 0},
        {"a malformed map", BASE, eMap::MALFORMED, eRanges::HONOURED, false, 0},
        {"a 200 to a Range", BASE, eMap::SERVED, eRanges::WHOLE, false, 1},
        {"a wrong Content-Range", BASE, eMap::SERVED, eRanges::OTHER_RANGE, false, 1},
        {"an unrelated old copy", Noise(PATCH_SIZE, 2), eMap::SERVED, eRanges::HONOURED, false, 0},
        {"an assembled file that fails its check", BASE, eMap::SERVED, eRanges::OTHER_BYTES, false,
         1},
    };
    const std::string mapBytes = MapOf(changed);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = FolderFor(std::string("fallback-") + c.name);
        WriteBytes(folder + "/big.pak", c.old);
        cScriptServer server(HOST, PatchServer(changed, mapBytes, c.map, c.ranges),
                             SERVER_CONNECTIONS);
        ASSERT_TRUE(server.IsListening());
        const std::unique_ptr<cDownloadJob> job = NewDownloadJob(PatchRequest(folder, changed));
        ASSERT_TRUE(WaitForEnd(*job));
        EXPECT_EQ(job->Error(), 0);
        EXPECT_TRUE(job->IsComplete());
        EXPECT_EQ(job->ContentLength(), static_cast<int32_t>(changed.size()));
        EXPECT_TRUE(ReadBytes(folder + "/big.pak") == changed) << "the new file in place";
        EXPECT_FALSE(Exists(folder + "/big.pak.part")) << "no part left";
        EXPECT_FALSE(Exists(folder + "/big.pak.ptag")) << "no record left";
        const std::vector<std::string> requests = server.Requests();
        EXPECT_EQ(CountAsked(requests, false), c.patched ? 0 : 1) << "requests for the whole file";
        EXPECT_EQ(CountAsked(requests, true), c.rangesAsked) << "range requests";
    }
}

TEST(BlockPatch, AStopMidPatchKeepsThePartForTheNextRun)
{
    const std::string changed = Flipped(BASE, 2 * 1024 * 1024, 5000);
    const std::string mapBytes = MapOf(changed);
    const std::string folder = FolderFor("stopped-patch");
    WriteBytes(folder + "/big.pak", BASE);
    {
        cScriptServer server(HOST, PatchServer(changed, mapBytes, eMap::SERVED, eRanges::HELD),
                             SERVER_CONNECTIONS);
        ASSERT_TRUE(server.IsListening());
        const std::unique_ptr<cDownloadJob> job = NewDownloadJob(PatchRequest(folder, changed));
        const auto deadline = std::chrono::steady_clock::now() + Patient(10000);
        while (!server.Holding() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(server.Holding()) << "the range is under way";
        job->Stop();
        // The range's receive waits on a server that sends nothing: only the stop ends it.
        ASSERT_TRUE(WaitForEnd(*job, Patient(1000))) << "stopped within a second";
        EXPECT_EQ(job->Error(), SF_ERROR_STOPPED);
        EXPECT_FALSE(job->Finished());
    }
    EXPECT_TRUE(ReadBytes(folder + "/big.pak") == BASE) << "the old copy is intact";
    EXPECT_TRUE(Exists(folder + "/big.pak.part")) << "the part stays";
    EXPECT_EQ(ReadBytes(folder + "/big.pak.ptag")
                  .rfind("patch v2 " + std::to_string(changed.size()) + " ", 0),
              0u)
        << "the patch's record stays";

    // The next run continues the kept part: only the missing range comes.
    cScriptServer server(HOST, PatchServer(changed, mapBytes, eMap::SERVED, eRanges::HONOURED),
                         SERVER_CONNECTIONS);
    ASSERT_TRUE(server.IsListening());
    const std::unique_ptr<cDownloadJob> job = NewDownloadJob(PatchRequest(folder, changed));
    ASSERT_TRUE(WaitForEnd(*job));
    EXPECT_EQ(job->Error(), 0);
    EXPECT_TRUE(ReadBytes(folder + "/big.pak") == changed);
    EXPECT_FALSE(Exists(folder + "/big.pak.part"));
    EXPECT_FALSE(Exists(folder + "/big.pak.ptag"));
    EXPECT_EQ(CountAsked(server.Requests(), false), 0) << "no whole file";
}

// The answer for each request of a whole download, from the served file.
cAnswerFor ResumeServer(const std::string& file, eRanges ranges)
{
    return [=](const std::string& request) -> std::vector<cServerAction>
    {
        const cAsked asked = Parse(request);
        if (!asked.ranged || ranges == eRanges::WHOLE)
            return {Send(Whole(file))};
        if (ranges == eRanges::OTHER_RANGE)
            return {Send(PartialHeader(asked.first + 1, file.size(), file.size()) +
                         file.substr(asked.first + 1))};
        return {
            Send(PartialHeader(asked.first, file.size(), file.size()) + file.substr(asked.first))};
    };
}

cDownloadRequest ResumeRequest(const std::string& folder, const std::string& file)
{
    cDownloadRequest request;
    request.url = std::string(HOST) + "/WIN/big.pak";
    request.localPath = folder + "/big.pak";
    request.version = "v2";
    request.listedSize = static_cast<uint32_t>(file.size());
    return request;
}

TEST(Resume, AKeptPartIsContinuedOnlyWhenItBelongsToTheListedFile)
{
    const std::string file = Noise(RESUME_SIZE, 3);
    const size_t kept = 1234567;
    const std::string ownRecord = FormatPartRecord({"v2", static_cast<uint32_t>(file.size())});
    const struct
    {
        const char* name;
        std::string part;   // empty: none
        std::string record; // empty: none
        eRanges ranges;
        std::vector<std::string> asked; // the Range field of each request, "" for none
    } cases[] = {
        {"continued",
         file.substr(0, kept),
         ownRecord,
         eRanges::HONOURED,
         {"bytes=" + std::to_string(kept) + "-"}},
        {"another version's part",
         file.substr(0, kept),
         FormatPartRecord({"v1", static_cast<uint32_t>(file.size())}),
         eRanges::HONOURED,
         {""}},
        {"another size's part",
         file.substr(0, kept),
         FormatPartRecord({"v2", static_cast<uint32_t>(file.size() + 1)}),
         eRanges::HONOURED,
         {""}},
        {"a part without its record", file.substr(0, kept), "", eRanges::HONOURED, {""}},
        {"a part as long as the file", file, ownRecord, eRanges::HONOURED, {""}},
        {"a server that answers the whole file",
         file.substr(0, kept),
         ownRecord,
         eRanges::WHOLE,
         {"bytes=" + std::to_string(kept) + "-"}},
        {"a server that answers another range",
         file.substr(0, kept),
         ownRecord,
         eRanges::OTHER_RANGE,
         {"bytes=" + std::to_string(kept) + "-", ""}},
        {"no part", "", "", eRanges::HONOURED, {""}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string folder = FolderFor(std::string("resume-") + c.name);
        if (!c.part.empty())
            WriteBytes(folder + "/big.pak.part", c.part);
        if (!c.record.empty())
            WriteBytes(folder + "/big.pak.ptag", c.record);
        cScriptServer server(HOST, ResumeServer(file, c.ranges), SERVER_CONNECTIONS);
        ASSERT_TRUE(server.IsListening());
        const std::unique_ptr<cDownloadJob> job = NewDownloadJob(ResumeRequest(folder, file));
        ASSERT_TRUE(WaitForEnd(*job));
        EXPECT_EQ(job->Error(), 0);
        EXPECT_TRUE(job->IsComplete());
        EXPECT_EQ(job->ContentLength(), static_cast<int32_t>(file.size()));
        EXPECT_TRUE(ReadBytes(folder + "/big.pak") == file) << "the file in place";
        EXPECT_FALSE(Exists(folder + "/big.pak.part"));
        EXPECT_FALSE(Exists(folder + "/big.pak.ptag"));
        std::vector<std::string> ranges;
        for (const std::string& request : server.Requests())
        {
            const size_t at = request.find("\r\nRange: ");
            ranges.push_back(at == std::string::npos
                                 ? ""
                                 : request.substr(at + 9, request.find("\r\n", at + 2) - at - 9));
        }
        EXPECT_EQ(ranges, c.asked);
    }
}

TEST(Resume, AStoppedLargeDownloadKeepsItsPartAndRecord)
{
    const std::string file = Noise(RESUME_SIZE, 4);
    const size_t half = file.size() / 2;
    const std::string folder = FolderFor("stopped-download");
    {
        cScriptServer server(
            HOST, {Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(file.size()) +
                        "\r\n\r\n" + file.substr(0, half)),
                   Hold(30000)});
        ASSERT_TRUE(server.IsListening());
        const std::unique_ptr<cDownloadJob> job = NewDownloadJob(ResumeRequest(folder, file));
        const auto deadline = std::chrono::steady_clock::now() + Patient(10000);
        while (job->Received() < static_cast<int32_t>(half) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(job->Received(), static_cast<int32_t>(half));
        job->Stop();
        ASSERT_TRUE(WaitForEnd(*job, Patient(1000))) << "stopped within a second";
        EXPECT_EQ(job->Error(), SF_ERROR_STOPPED);
    }
    EXPECT_FALSE(Exists(folder + "/big.pak")) << "no partial target";
    EXPECT_TRUE(ReadBytes(folder + "/big.pak.part") == file.substr(0, half)) << "the part stays";
    EXPECT_EQ(ReadBytes(folder + "/big.pak.ptag"),
              FormatPartRecord({"v2", static_cast<uint32_t>(file.size())}));
}

} // namespace
