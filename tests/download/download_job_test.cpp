// The download job through real Windows Sockets under Wine: nginx on 127.0.0.1 for
// ordinary responses, nginx without length fields on 127.0.0.4, and a scripted server on
// 127.0.0.2 for everything nginx will not do. Files are real files in the test's folder.
#include "download/download_job.h"
#include "net/download_limits.h"
#include "net/download_result.h"
#include "net/http_request.h"
#include "tests/net/script_server.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr const char* SCRIPT_HOST = "127.0.0.2";

std::string WindowsPath(const char* variable)
{
    const char* unixPath = std::getenv(variable);
    if (unixPath == nullptr)
        return {};
    std::string path = std::string("Z:") + unixPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string WorkDir()
{
    return WindowsPath("LAUNCHER_TEST_WORK");
}

std::string WwwDir()
{
    return WindowsPath("LAUNCHER_TEST_WWW");
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in the folder `path`, none when it is missing.
std::vector<std::string> FilesIn(const std::string& path)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        if (std::string(found.cFileName) != "." && std::string(found.cFileName) != "..")
            names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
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

// Deterministic bytes that hold no SSI directive (nginx on 127.0.0.4 parses its files).
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>('0' + x % 75);
    }
    return bytes;
}

// A fresh folder for one test's target files.
std::string TargetDir(const char* name)
{
    const std::string dir = WorkDir() + "\\" + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// Polls as the update task does, without the lock: the result code first, then the
// finished flag. Bounded; a job that neither ends nor fails in time fails the test.
// A job for `url` with its body in `localPath`, or in memory when that is empty; a small
// file's part in `partFolder` when one is given, as the launcher's are.
std::unique_ptr<cDownloadJob> NewJob(const std::string& url, const std::string& localPath,
                                     const std::string& partFolder = {})
{
    cDownloadRequest request;
    request.url = url;
    request.localPath = localPath;
    request.partFolder = partFolder;
    return NewDownloadJob(request);
}

bool WaitForEnd(cDownloadJob& job, DWORD milliseconds = 20000)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds)
    {
        if (job.Error() != 0 || job.Finished())
            return true;
        Sleep(5);
    }
    return false;
}

std::unique_ptr<cDownloadJob> Download(const std::string& url, const std::string& localPath = {},
                                       const std::string& partFolder = {})
{
    std::unique_ptr<cDownloadJob> job(NewJob(url, localPath, partFolder));
    EXPECT_TRUE(WaitForEnd(*job)) << url;
    return job;
}

std::string Block(const cDownloadJob& job)
{
    const char* begin = job.Body();
    if (begin == nullptr)
        return "<none>";
    return std::string(begin, static_cast<size_t>(job.Received()) + (job.Finished() ? 1 : 0));
}

const std::string OK = "HTTP/1.0 200 OK\r\n";

struct ScriptCase
{
    const char* name;
    std::vector<cServerAction> script;
    int32_t error;
    int32_t contentLength;
    std::string body; // bytes stored: the block (with its 0 byte once finished), or the file
};

std::vector<ScriptCase> ScriptCases()
{
    return {
        {"abc", {Send(OK + "Content-Length: 3\r\n\r\nabc")}, 0, 3, "abc"},
        {"200 ok in lower case",
         {Send("HTTP/1.1 200 ok\r\nContent-Length: 2\r\n\r\nhi")},
         0,
         2,
         "hi"},
        {"length field in other case", {Send(OK + "cONTENT-lENGTH: 3\r\n\r\nxyz")}, 0, 3, "xyz"},
        {"length field without the space", {Send(OK + "Content-Length:3\r\n\r\nxyz")}, 0, 3, "xyz"},
        {"length of another field before the length field",
         {Send(OK + "X-Original-Content-Length: 1024\r\nContent-Length: 4\r\n\r\nwxyz")},
         0,
         4,
         "wxyz"},
        {"conflicting length fields",
         {Send(OK + "Content-Length: 4\r\nContent-Length: 3\r\n\r\nwxyz")},
         SF_ERROR_LENGTH,
         0,
         ""},
        {"length field only in the body",
         {Send(OK + "\r\nContent-Length: 3\r\n")},
         SF_ERROR_SHORT,
         SF_DEFAULT_LENGTH,
         "Content-Length: 3\r\n"},
        {"404",
         {Send("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!")},
         SF_ERROR_NOT_FOUND,
         0,
         ""},
        {"301",
         {Send("HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n\r\n")},
         SF_ERROR_STATUS,
         0,
         ""},
        {"200 Bad",
         {Send("HTTP/1.1 200 Bad\r\nContent-Length: 3\r\n\r\nabc")},
         SF_ERROR_STATUS,
         0,
         ""},
        {"closed before any byte", {}, SF_ERROR_STATUS, 0, ""},
        {"header split into packets",
         {Send("HTTP/1.0 2"), Pause(80), Send("00 OK\r\nConte"), Pause(80),
          Send("nt-Length: 4\r\n\r"), Pause(80), Send("\nab"), Pause(80), Send("cd")},
         0,
         4,
         "abcd"},
        {"header longer than the bound",
         {Send(OK + "X-Filler: " + std::string(SF_HEADER_LIMIT, 'f') + "\r\n\r\nabc")},
         SF_ERROR_STATUS,
         0,
         ""},
        {"close before the length",
         {Send(OK + "Content-Length: 10\r\n\r\nabc")},
         SF_ERROR_SHORT,
         10,
         "abc"},
        {"excess bytes",
         {Send(OK + "Content-Length: 3\r\n\r\nab"), Pause(80), Send("cdefgh")},
         SF_ERROR_EXCESS,
         3,
         "abc"},
        {"excess in the first chunk",
         {Send(OK + "Content-Length: 3\r\n\r\nabcdefgh")},
         SF_ERROR_EXCESS,
         3,
         "abc"},
        {"no length field, short body",
         {Send(OK + "\r\n" + std::string(1000, 'n'))},
         SF_ERROR_SHORT,
         SF_DEFAULT_LENGTH,
         std::string(1000, 'n')},
        {"no length field, long body",
         {Send(OK + "\r\n" + std::string(SF_DEFAULT_LENGTH + 5, 'n'))},
         SF_ERROR_EXCESS,
         SF_DEFAULT_LENGTH,
         std::string(SF_DEFAULT_LENGTH, 'n')},
        {"negative length", {Send(OK + "Content-Length: -3\r\n\r\nabc")}, SF_ERROR_LENGTH, 0, ""},
        {"length not a number",
         {Send(OK + "Content-Length: three\r\n\r\nabc")},
         SF_ERROR_LENGTH,
         0,
         ""},
        {"length beyond 2^63 - 1",
         {Send(OK + "Content-Length: 9223372036854775808\r\n\r\nabc")},
         SF_ERROR_LENGTH,
         0,
         ""},
        {"reset mid-body",
         {Send(OK + "Content-Length: 100\r\n\r\n0123456789"), Pause(300), Reset()},
         10054,
         100,
         "0123456789"},
    };
}

// A length past 32 bits is a file's: a file-mode job publishes it and stores what comes (here
// the server closes after three bytes), a memory-mode one refuses it as more than its block.
TEST(StreamingFile, LengthsPast32BitsAreFilesLengths)
{
    const std::string dir = TargetDir("wide");
    for (const bool inMemory : {true, false})
    {
        SCOPED_TRACE(inMemory ? "memory" : "file");
        const std::string target = dir + "\\target.bin";
        cScriptServer server(SCRIPT_HOST, {Send(OK + "Content-Length: 4294967299\r\n\r\nabc")});
        ASSERT_TRUE(server.IsListening());
        auto job =
            Download(std::string(SCRIPT_HOST) + "/WIN/file.bin", inMemory ? std::string() : target);
        server.Release();
        EXPECT_EQ(job->Error(), inMemory ? SF_ERROR_LENGTH : SF_ERROR_SHORT);
        EXPECT_EQ(job->ContentLength(), inMemory ? 0 : 4294967299);
        EXPECT_EQ(job->Received(), inMemory ? 0 : 3);
        EXPECT_FALSE(Exists(target));
    }
}

// Every scenario in both modes: the result code, the published length, the stored bytes;
// a failed job never finishes, and in file mode its target (with old content) survives
// every failure untouched and no part file stays behind.
TEST(StreamingFile, ScriptedResponsesInBothModes)
{
    const std::string dir = TargetDir("scripted");
    int index = 0;
    for (const ScriptCase& c : ScriptCases())
    {
        for (const bool inMemory : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (inMemory ? " (memory)" : " (file)"));
            const std::string target = dir + "\\target" + std::to_string(index++) + ".bin";
            if (!inMemory)
                WriteBytes(target, "old content");
            cScriptServer server(SCRIPT_HOST, c.script);
            ASSERT_TRUE(server.IsListening());
            auto job = Download(std::string(SCRIPT_HOST) + "/WIN/file.bin",
                                inMemory ? std::string() : target);
            server.Release();
            EXPECT_EQ(job->Error(), c.error);
            EXPECT_EQ(job->Finished(), c.error == 0);
            EXPECT_EQ(job->IsComplete(), c.error == 0);
            EXPECT_EQ(job->ContentLength(), c.contentLength);
            EXPECT_EQ(job->Received(), static_cast<int32_t>(c.body.size()));
            if (inMemory)
            {
                const bool stored = c.error == 0 || !c.body.empty() || c.contentLength != 0;
                EXPECT_EQ(Block(*job), !stored ? "<none>" : c.error == 0 ? c.body + '\0' : c.body);
            }
            else
            {
                EXPECT_EQ(job->Body(), nullptr);
                EXPECT_EQ(ReadBytes(target), c.error == 0 ? c.body : "old content");
                EXPECT_FALSE(Exists(target + ".part"));
            }
            EXPECT_EQ(server.Request(), BuildRequest(std::string(SCRIPT_HOST) + "/WIN/file.bin"));
        }
    }
}

// Memory mode holds the version list: a length above SF_MEMORY_BODY_LIMIT is refused before
// anything is allocated; the limit itself is taken.
TEST(StreamingFile, MemoryModeLengthLimit)
{
    for (const int64_t length : {int64_t{2000000000}, int64_t{SF_MEMORY_BODY_LIMIT} + 1})
    {
        SCOPED_TRACE(length);
        cScriptServer server(
            SCRIPT_HOST, {Send(OK + "Content-Length: " + std::to_string(length) + "\r\n\r\nabc")});
        auto job = Download(std::string(SCRIPT_HOST) + "/big");
        EXPECT_EQ(job->Error(), SF_ERROR_LENGTH);
        EXPECT_EQ(job->Body(), nullptr);
        EXPECT_EQ(job->ContentLength(), 0);
    }
    const std::string body = Pattern(SF_MEMORY_BODY_LIMIT);
    cScriptServer server(SCRIPT_HOST, {Send(OK + "Content-Length: " + std::to_string(body.size()) +
                                            "\r\n\r\n" + body)});
    auto job = Download(std::string(SCRIPT_HOST) + "/limit");
    ASSERT_TRUE(job->IsComplete()) << job->Error();
    EXPECT_EQ(Block(*job), body + '\0');
}

TEST(StreamingFile, NothingIsPublishedBeforeTheHeader)
{
    cScriptServer server(SCRIPT_HOST, {Hold(), Send(OK + "Content-Length: 3\r\n\r\nabc")});
    std::unique_ptr<cDownloadJob> job(NewJob(std::string(SCRIPT_HOST) + "/x", {}));
    Sleep(300);
    EXPECT_EQ(job->Error(), 0);
    EXPECT_FALSE(job->Finished());
    EXPECT_EQ(job->ContentLength(), 0);
    EXPECT_FALSE(job->IsComplete());
    EXPECT_EQ(job->Body(), nullptr);
    server.Release();
    ASSERT_TRUE(WaitForEnd(*job));
    EXPECT_TRUE(job->IsComplete());
}

// Many small pieces: the job counts them as they come and completes with the last announced
// byte, while the server still holds the connection open.
TEST(StreamingFile, ManySmallPiecesCompleteAtTheAnnouncedLength)
{
    const std::string target = TargetDir("pieces") + "\\pieces.bin";
    WriteBytes(target, "old content");
    const std::string body = Pattern(1500);
    std::vector<cServerAction> script = {Send(OK + "Content-Length: 1500\r\n\r\n")};
    for (size_t at = 0; at < body.size(); at += 15)
    {
        script.push_back(Send(body.substr(at, 15)));
        script.push_back(Pause(2));
    }
    script.push_back(Hold(60000));
    cScriptServer server(SCRIPT_HOST, script);
    auto job = Download(std::string(SCRIPT_HOST) + "/pieces.bin", target);
    EXPECT_FALSE(server.Ended()) << "the job waited for the close";
    EXPECT_TRUE(job->IsComplete()) << job->Error();
    EXPECT_EQ(ReadBytes(target), body);
    EXPECT_FALSE(Exists(target + ".part"));
    server.Release();
}

// The time limits, each case on an address of its own and all at once, so the suite waits
// the limit once. A connection never accepted (the listener's queue is full), a server that
// accepts and says nothing, a header sent a byte a second, a body that stalls: each ends
// with SF_ERROR_TIMEOUT after about the limit, never finished, the target untouched. A body
// that keeps coming a byte a second for longer than the limit is not cut.
TEST(StreamingFile, TimeLimits)
{
    const DWORD limit = SF_IDLE_TIMEOUT_MS;
    static_assert(SF_CONNECT_TIMEOUT_MS == SF_IDLE_TIMEOUT_MS &&
                      SF_HEADER_TIMEOUT_MS == SF_IDLE_TIMEOUT_MS,
                  "the cases below wait one limit for all");
    const std::string dir = TargetDir("timeouts");

    // 127.0.0.10: a listener whose queue (one connection) a first client fills, so the
    // job's connection attempt is never answered.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET full = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    address.sin_addr.s_addr = inet_addr("127.0.0.10");
    ASSERT_EQ(bind(full, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(full, 0), 0);
    SOCKET filler = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    std::vector<cServerAction> byteBySecond;
    const std::string header = OK + "Content-Length: 3\r\n\r\nabc";
    for (const char c : header)
    {
        byteBySecond.push_back(Send(std::string(1, c)));
        byteBySecond.push_back(Pause(1000));
    }
    const std::string slowBody(limit / 1000 + 5, 's');
    std::vector<cServerAction> slow = {
        Send(OK + "Content-Length: " + std::to_string(slowBody.size()) + "\r\n\r\n")};
    for (const char c : slowBody)
    {
        slow.push_back(Pause(1000));
        slow.push_back(Send(std::string(1, c)));
    }

    struct Case
    {
        const char* name;
        const char* host;
        std::vector<cServerAction> script; // none for the full queue
        int32_t error;
        int32_t received;
    };
    const Case cases[] = {
        {"connection never accepted", "127.0.0.10", {}, SF_ERROR_TIMEOUT, 0},
        {"accepted, never answered", "127.0.0.11", {Hold(90000)}, SF_ERROR_TIMEOUT, 0},
        {"header a byte a second", "127.0.0.12", byteBySecond, SF_ERROR_TIMEOUT, 0},
        {"body stalls",
         "127.0.0.13",
         {Send(OK + "Content-Length: 10\r\n\r\nabc"), Hold(90000)},
         SF_ERROR_TIMEOUT,
         3},
        {"slow body keeps coming", "127.0.0.14", slow, 0, static_cast<int32_t>(slowBody.size())},
    };
    std::vector<std::unique_ptr<cScriptServer>> servers;
    std::vector<std::unique_ptr<cDownloadJob>> jobs;
    std::vector<std::string> targets;
    const DWORD start = GetTickCount();
    for (const Case& c : cases)
    {
        if (!c.script.empty())
        {
            servers.push_back(std::make_unique<cScriptServer>(c.host, c.script));
            ASSERT_TRUE(servers.back()->IsListening()) << c.host;
        }
        targets.push_back(dir + "\\" + c.host + ".bin");
        WriteBytes(targets.back(), "old content");
        jobs.emplace_back(NewJob(std::string(c.host) + "/WIN/file.bin", targets.back()));
    }
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WaitForEnd(*jobs[i], limit + 30000));
        const DWORD elapsed = GetTickCount() - start;
        EXPECT_EQ(jobs[i]->Error(), c.error);
        EXPECT_EQ(jobs[i]->Finished(), c.error == 0);
        EXPECT_EQ(jobs[i]->Received(), c.received);
        EXPECT_GE(elapsed + 1000, limit) << "ended before the limit";
        if (c.error != 0)
        {
            EXPECT_LE(elapsed, limit + 10000) << "ended long after the limit";
            EXPECT_EQ(ReadBytes(targets[i]), "old content");
        }
        else
        {
            EXPECT_EQ(ReadBytes(targets[i]), slowBody);
        }
        EXPECT_FALSE(Exists(targets[i] + ".part"));
    }
    closesocket(filler);
    closesocket(full);
    WSACleanup();
}

// An announced length of 0 with the header ending the first chunk: finished at once, while
// the server still holds the connection; never complete.
TEST(StreamingFile, ZeroLengthFinishesAtTheBlankLine)
{
    const std::string target = TargetDir("zero") + "\\zero.bin";
    for (const bool inMemory : {true, false})
    {
        SCOPED_TRACE(inMemory ? "memory" : "file");
        cScriptServer server(SCRIPT_HOST, {Send(OK + "Content-Length: 0\r\n\r\n"), Hold()});
        auto job = Download(std::string(SCRIPT_HOST) + "/zero", inMemory ? std::string() : target);
        EXPECT_FALSE(server.Ended()) << "the job waited for the close";
        EXPECT_TRUE(job->Finished());
        EXPECT_EQ(job->Error(), 0);
        EXPECT_EQ(job->ContentLength(), 0);
        EXPECT_FALSE(job->IsComplete());
        EXPECT_EQ(inMemory ? Block(*job) : ReadBytes(target), inMemory ? std::string(1, '\0') : "");
        server.Release();
    }
}

// Nginx: the version list's address with its double slash, a "%20" name, a name lookup of
// "localhost", a larger file in both modes, and a missing file refused.
TEST(StreamingFile, OrdinaryResponsesFromNginx)
{
    const std::string www = WwwDir();
    ASSERT_FALSE(www.empty());
    CreateDirectoryA((www + "\\WIN").c_str(), nullptr);
    const std::string list = "Launcher.exe 3 1024\r\ndata.pak 7 5\r\n";
    const std::string spaced = Pattern(4099);
    const std::string large = Pattern(5 * 1024 * 1024 + 17);
    WriteBytes(www + "\\WIN\\version_list.txt", list);
    WriteBytes(www + "\\WIN\\my file.bin", spaced);
    WriteBytes(www + "\\WIN\\large.bin", large);
    const std::string dir = TargetDir("nginx");

    auto listJob = Download("127.0.0.1/WIN//version_list.txt");
    ASSERT_TRUE(listJob->IsComplete()) << listJob->Error();
    EXPECT_EQ(Block(*listJob), list + '\0');

    struct Case
    {
        const char* url;
        const std::string* body;
    };
    const Case cases[] = {
        {"127.0.0.1/WIN/my%20file.bin", &spaced},
        {"localhost/WIN/my%20file.bin", &spaced},
        {"127.0.0.1/WIN/large.bin", &large},
    };
    for (const Case& c : cases)
    {
        for (const bool inMemory : {true, false})
        {
            SCOPED_TRACE(std::string(c.url) + (inMemory ? " (memory)" : " (file)"));
            const std::string target = dir + "\\got.bin";
            auto job = Download(c.url, inMemory ? std::string() : target);
            ASSERT_TRUE(job->IsComplete()) << job->Error();
            EXPECT_EQ(job->ContentLength(), static_cast<int32_t>(c.body->size()));
            EXPECT_EQ(inMemory ? Block(*job) : ReadBytes(target),
                      inMemory ? *c.body + '\0' : *c.body);
        }
    }

    const std::string kept = dir + "\\kept.bin";
    WriteBytes(kept, "old content");
    auto missing = Download("127.0.0.1/WIN/missing.bin", kept);
    EXPECT_EQ(missing->Error(), SF_ERROR_NOT_FOUND);
    EXPECT_EQ(ReadBytes(kept), "old content");
    EXPECT_FALSE(Exists(kept + ".part"));

    // Nginx logs the request line as it came: absolute form, double slash and "%20" kept.
    const std::string log = ReadBytes(WorkDir() + "\\nginx\\logs\\access.log");
    EXPECT_NE(log.find("\"GET http://127.0.0.1/WIN//version_list.txt HTTP/1.0\" 200"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\"GET http://127.0.0.1/WIN/my%20file.bin HTTP/1.0\" 200"),
              std::string::npos)
        << log;
}

// A kept part with its record is continued with a range request only when the record names
// the listed tag and size and the part is shorter than the file; otherwise the file comes
// whole from byte 0. Either way the target ends equal to the served file, the part and its
// record are gone, and the observer has seen every byte of the file once, in order.
TEST(StreamingFile, KeptPartsAreContinuedOnlyForTheSameListedFile)
{
    const std::string www = WwwDir();
    CreateDirectoryA((www + "\\WIN").c_str(), nullptr);
    const std::string served = Pattern(3 * 1024 * 1024 + 5);
    WriteBytes(www + "\\WIN\\resume.bin", served);
    const std::string dir = TargetDir("resume");
    const std::string target = dir + "\\resume.bin";
    const uint32_t size = static_cast<uint32_t>(served.size());
    const std::string record = "v9 " + std::to_string(size) + "\n";
    const std::string part = served.substr(0, 1024 * 1024 + 7);
    struct Case
    {
        const char* what;
        std::string part;   // "<absent>": no part file
        std::string record; // "<absent>": no record
        const char* version;
        uint32_t listedSize;
        const char* answer; // status and bytes in nginx's log
    };
    const std::string whole = " " + std::to_string(served.size());
    const Case cases[] = {
        {"same tag and size", part, record, "v9", size, "206"},
        {"another tag", part, record, "v10", size, "200"},
        {"another size", part, record, "v9", size + 1, "200"},
        {"no record", part, "<absent>", "v9", size, "200"},
        {"a damaged record", part, "v9 12x\n", "v9", size, "200"},
        {"a part as long as the file", served, record, "v9", size, "200"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeleteFileA(target.c_str());
        if (c.part != "<absent>")
            WriteBytes(target + ".part", c.part);
        if (c.record != "<absent>")
            WriteBytes(target + ".ptag", c.record);
        const size_t logBefore = ReadBytes(WorkDir() + "\\nginx\\logs\\access.log").size();

        std::string observed;
        cDownloadRequest request;
        request.url = "127.0.0.1/WIN/resume.bin";
        request.localPath = target;
        request.version = c.version;
        request.listedSize = c.listedSize;
        request.observeBytes = [&observed](const char* data, size_t n)
        { observed.append(data, n); };
        const std::unique_ptr<cDownloadJob> owned = NewDownloadJob(request);
        cDownloadJob& job = *owned;
        ASSERT_TRUE(WaitForEnd(job));
        ASSERT_TRUE(job.IsComplete()) << job.Error();

        const std::string log =
            ReadBytes(WorkDir() + "\\nginx\\logs\\access.log").substr(logBefore);
        // A part continued asks for its rest as HTTP/1.1, which every common server honours;
        // the whole file is a plain HTTP/1.0 request.
        const bool continued = std::string(c.answer) == "206";
        const std::string expected =
            std::string("\"GET http://127.0.0.1/WIN/resume.bin ") +
            (continued ? "HTTP/1.1" : "HTTP/1.0") + "\" " + c.answer +
            (continued ? " " + std::to_string(served.size() - c.part.size()) : whole);
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(job.ContentLength(), static_cast<int32_t>(served.size()));
        EXPECT_EQ(ReadBytes(target), served);
        EXPECT_EQ(observed, ReadBytes(target));
        EXPECT_FALSE(Exists(target + ".part"));
        EXPECT_FALSE(Exists(target + ".ptag"));
    }
}

// A response of exactly 32768 bytes without a length field completes (nginx on 127.0.0.4
// sends its files without one); one byte less does not.
TEST(StreamingFile, NoLengthFieldAndExactly32768Bytes)
{
    const std::string www = WwwDir();
    CreateDirectoryA((www + "\\WIN").c_str(), nullptr);
    const std::string body = Pattern(SF_DEFAULT_LENGTH);
    WriteBytes(www + "\\WIN\\exact.bin", body);
    WriteBytes(www + "\\WIN\\short.bin", body.substr(1));
    const std::string target = TargetDir("nolength") + "\\exact.bin";

    auto job = Download("127.0.0.4/WIN/exact.bin", target);
    ASSERT_TRUE(job->IsComplete()) << job->Error();
    EXPECT_EQ(job->ContentLength(), SF_DEFAULT_LENGTH);
    EXPECT_EQ(ReadBytes(target), body);

    auto shorter = Download("127.0.0.4/WIN/short.bin");
    EXPECT_EQ(shorter->Error(), SF_ERROR_SHORT);
    EXPECT_EQ(shorter->ContentLength(), SF_DEFAULT_LENGTH);
}

TEST(StreamingFile, HostsThatCannotBeReached)
{
    struct Case
    {
        const char* url;
        int32_t error;
    };
    const Case cases[] = {
        {"no-such-host.invalid/WIN/version_list.txt", SF_ERROR_RESOLVE},
        {"127.0.0.9/WIN/version_list.txt", SF_ERROR_CONNECT}, // nothing listens there
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        const std::string target = TargetDir("unreachable") + "\\never.bin";
        auto job = Download(c.url, target);
        EXPECT_EQ(job->Error(), c.error);
        EXPECT_FALSE(job->Finished());
        EXPECT_EQ(job->ContentLength(), 0);
        EXPECT_FALSE(Exists(target));
        EXPECT_FALSE(Exists(target + ".part"));
    }
}

// A dotted address is the address itself, never looked up: it reaches the scripted server
// and the request names it as the host. The second form ("0x7f.0.0.2", which inet_addr reads
// as 127.0.0.2) is no name the system's resolver would turn into an address here, so only a
// job that reads the address without a lookup gets through with it.
TEST(StreamingFile, DottedAddressNeedsNoNameLookup)
{
    for (const std::string host : {"127.0.0.2", "0x7f.0.0.2"})
    {
        SCOPED_TRACE(host);
        cScriptServer server(SCRIPT_HOST, {Send(OK + "Content-Length: 1\r\n\r\n!")});
        auto job = Download(host + "/WIN//a%20b");
        EXPECT_TRUE(job->IsComplete()) << job->Error();
        EXPECT_EQ(server.Request(), "GET http://" + host + "/WIN//a%20b HTTP/1.0\r\nHost: " + host +
                                        "\r\nConnection: keep-alive\r\nPragma: no-cache\r\n"
                                        "User-Agent: QuelmoUpdater\r\n\r\n");
    }
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_NE(gethostbyname("127.0.0.2"), nullptr);
    EXPECT_EQ(gethostbyname("0x7f.0.0.2"), nullptr)
        << "the resolver reads the hexadecimal form itself";
    WSACleanup();
}

// Targets that cannot be written: the download fails with its own code, never finishes,
// the target keeps what it held, and no part file stays behind; the same whether the part is
// made beside the target or in a part folder (a small file's, as the launcher makes it).
TEST(StreamingFile, UnwritableTargets)
{
    const std::string dir = TargetDir("unwritable");
    const std::string readOnly = dir + "\\readonly.bin";
    WriteBytes(readOnly, "old content");
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string directory = dir + "\\adirectory";
    CreateDirectoryA(directory.c_str(), nullptr);
    // Held open without delete sharing, as a running program holds its own file.
    const std::string busy = dir + "\\busy.bin";
    WriteBytes(busy, "old content");
    const HANDLE holder = CreateFileA(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string full = WorkDir() + "\\full\\data.bin"; // its part file is /dev/full

    const std::string partFolder = dir + "\\parts";

    struct Case
    {
        std::string target;
        int32_t error;
        std::string afterwards;
        bool besideOnly; // the fault is the part beside the target itself
    };
    const Case cases[] = {
        {readOnly, SF_ERROR_OPEN, "old content", false},
        {directory, SF_ERROR_OPEN, "<absent>", false}, // a folder reads as absent
        {dir + "\\no such folder\\file.bin", SF_ERROR_OPEN, "<absent>", false},
        {full, SF_ERROR_WRITE, "<absent>", true},
        {busy, SF_ERROR_REPLACE, "old content", false},
    };
    for (const Case& c : cases)
        for (const std::string& folder : {std::string(), partFolder})
        {
            if (c.besideOnly && !folder.empty())
                continue;
            SCOPED_TRACE(c.target + (folder.empty() ? " beside" : " in the part folder"));
            cScriptServer server(SCRIPT_HOST, {Send(OK + "Content-Length: 5\r\n\r\nhello")});
            auto job = Download(std::string(SCRIPT_HOST) + "/hello", c.target, folder);
            EXPECT_EQ(job->Error(), c.error);
            EXPECT_FALSE(job->Finished());
            EXPECT_EQ(ReadBytes(c.target), c.afterwards);
            EXPECT_FALSE(Exists(c.target + ".part"));
            EXPECT_EQ(FilesIn(partFolder), std::vector<std::string>{});
        }
    CloseHandle(holder);
    EXPECT_TRUE(GetFileAttributesA(directory.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace
