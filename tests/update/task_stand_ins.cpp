#include "tests/update/task_stand_ins.h"

#include "net/download_result.h"
#include "update/digest_paths.h"
#include "update/update_platform.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

namespace
{

// Returns null for a job that has no record, such as one for the digest paths file, so callers
// test the result. Records of destroyed jobs hold a null job and cannot match a live one.
cJobRecord* RecordOf(const cScriptedJob* job)
{
    for (cJobRecord& record : Surroundings().jobs)
        if (record.job == job)
            return &record;
    return nullptr;
}

// Each byte as the code unit of its value, as the window widens a name.
std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    // Where char is signed, byte 0xE9 is negative and would widen to 0xFFE9 in a 16-bit wchar_t;
    // going through unsigned char keeps it 0x00E9.
    for (const char byte : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    return wide;
}

} // namespace

cTaskSurroundings& Surroundings()
{
    static cTaskSurroundings surroundings;
    return surroundings;
}

void ResetSurroundings()
{
    Surroundings() = cTaskSurroundings();
}

// The record outlives the job, so a test can still read its fate. Clearing the pointer also keeps
// a later job at the same address from matching this old record.
cScriptedJob::~cScriptedJob()
{
    if (cJobRecord* record = RecordOf(this))
    {
        // Only RUNNING changes, so a job that was abandoned first keeps that fate when it is
        // destroyed.
        if (record->fate == eJobFate::RUNNING)
            record->fate = eJobFate::DESTROYED;
        record->job = nullptr;
    }
}

void cScriptedJob::Abandon()
{
    if (cJobRecord* record = RecordOf(this))
        record->fate = eJobFate::ABANDONED;
    Surroundings().abandoned.emplace_back(this);
}

// A job that has already ended keeps its error and is not marked as stopped. Stopping sets the
// error only: it neither sets m_finished nor calls notifyEnd.
void cScriptedJob::Stop()
{
    if (Ended())
        return;
    if (cJobRecord* record = RecordOf(this))
        record->stopped = true;
    m_error = SF_ERROR_STOPPED;
}

bool cScriptedJob::Finished() const
{
    // Lets a test make memory run out at the point where the task asks about the job.
    if (m_outOfMemory)
        throw std::bad_alloc();
    return m_finished;
}

// `length` is reported as given and not compared with the body, so a test can announce a size
// without supplying that many bytes. When the request has digestBody, though, `length` bytes are
// read from the body, which must then hold that many.
void cScriptedJob::Complete(int64_t length, const std::string& body)
{
    m_contentLength = length;
    m_received = length;
    m_body = body;
    // As the worker does: the owner's work on the body, then the finish, then the notice.
    // A memory body (the list, the record) is at most SF_MEMORY_BODY_LIMIT bytes.
    if (m_request.digestBody)
        m_request.digestBody(m_body.c_str(), static_cast<int32_t>(length));
    // Set before notifyEnd, so that a callback asking Finished() already gets true.
    m_finished = true;
    if (m_request.notifyEnd)
        m_request.notifyEnd();
}

std::unique_ptr<cDownloadJob> NewDownloadJob(const cDownloadRequest& request)
{
    auto job = std::make_unique<cScriptedJob>(request);
    const std::string pathsFile = std::string("/") + DIGEST_PATHS_FILE_NAME;
    // The size test comes first because the subtraction is unsigned: for a shorter URL it would
    // wrap and compare() would throw. The leading slash in pathsFile makes the whole last path
    // segment match, not just its ending.
    if (request.url.size() >= pathsFile.size() &&
        request.url.compare(request.url.size() - pathsFile.size(), pathsFile.size(), pathsFile) ==
            0)
    {
        // Answered at once, without the end's notice: the task looks at it when it needs it.
        Surroundings().pathsRequests.push_back(request.url);
        // With no paths set, the job carries an error and m_finished is not set. Neither outcome
        // adds a job record; the request shows up only in pathsRequests.
        if (!Surroundings().digestPaths)
        {
            job->m_error = SF_ERROR_NOT_FOUND;
            return job;
        }
        job->m_body = *Surroundings().digestPaths;
        job->m_contentLength = static_cast<int32_t>(job->m_body.size());
        job->m_received = job->m_contentLength;
        job->m_finished = true;
        return job;
    }
    // The record keeps a plain pointer while the caller owns the job; the job's destructor clears
    // it.
    Surroundings().jobs.push_back(cJobRecord{request, job.get(), eJobFate::RUNNING});
    return job;
}

// Builds the log text tests compare with. A DOWNLOAD failure with code 5, host "h" and proxy "p"
// gives "failure download 5 h via p"; with an empty proxy the text ends after the host.
std::wstring FailureEntry(eUpdateFailure what, int32_t code, const std::string& host,
                          const std::string& proxy)
{
    switch (what)
    {
    case eUpdateFailure::DOWNLOAD:
        return L"failure download " + std::to_wstring(code) + L" " + Widen(host) +
               (proxy.empty() ? L"" : L" via " + Widen(proxy));
    case eUpdateFailure::RECORD_MISSING:
        return L"failure record missing " + std::to_wstring(code) + L" " + Widen(host);
    case eUpdateFailure::LIST_NOT_TRUSTED:
        return L"failure list not trusted";
    case eUpdateFailure::LIST_LEAVES_INSTALLATION:
        return L"failure list leaves installation";
    case eUpdateFailure::INSTALLATION_MISSING:
        return L"failure installation missing";
    case eUpdateFailure::NOT_WRITTEN:
        return L"failure not written";
    case eUpdateFailure::CHECK_NOT_STARTED:
        return L"failure check not started";
    case eUpdateFailure::OUT_OF_MEMORY:
        return L"failure out of memory";
    case eUpdateFailure::VOLUME_TOO_SMALL:
        return L"failure volume too small";
    }
    // Reached only by a value outside the cases above; with no default label, compilers can warn
    // when an enumerator is left out.
    return L"failure of no kind";
}

// The window holds no state of its own. Its entries go to Surroundings(), so the one instance
// stays usable across resets.
cUpdateWindow& RecordingWindow()
{
    class cRecordingWindow : public cUpdateWindow
    {
        void ShowStart() override { Record(L"start"); }
        void ShowCheck() override { Record(L"check"); }
        void ShowDownload(const std::string& localPath) override
        {
            Record(L"download " + Widen(localPath));
        }
        void ShowProgress(uint32_t position) override
        {
            Record(L"progress " + std::to_wstring(position));
        }
        void ShowEnd() override { Record(L"end"); }
        void ShowFailure(const cUpdateFailure& failure) override
        {
            Record(FailureEntry(failure.what, failure.code, failure.host, failure.proxy) +
                   (failure.what == eUpdateFailure::VOLUME_TOO_SMALL
                        ? L" " + Widen(failure.fileSystem) + L" " + Widen(failure.localPath)
                        : L""));
            // Taken out while it runs, so that a second report shows in the log instead of
            // recursing without end.
            const std::function<void()> nested = std::move(Surroundings().whileErrorBoxOpen);
            // A moved-from std::function is not guaranteed to be empty, so it is cleared
            // explicitly.
            Surroundings().whileErrorBoxOpen = nullptr;
            if (nested)
                nested();
        }
        void ShowHandOver() override { Record(L"hand over"); }
        std::function<void()> TickRequester() override
        {
            // Captures nothing and looks up the surroundings at each call, so the function stays
            // usable after the window call that returned it.
            return [] { ++Surroundings().tickRequests.value; };
        }

        static void Record(const std::wstring& entry) { Surroundings().log.push_back(entry); }
    };
    static cRecordingWindow window;
    return window;
}

std::string FullPathOf(const std::string& relative)
{
    // Joined to the current directory at the time of the call, without checking that the file
    // exists.
    return (std::filesystem::current_path() / relative).string();
}

std::string CurrentVolumeFileSystem()
{
    return Surroundings().fileSystem;
}

bool RunCommandLine(const std::string& commandLine)
{
    // Nothing is started: the command is logged and the test's chosen result returned.
    Surroundings().log.push_back(L"run " + Widen(commandLine));
    return Surroundings().runCommandLine;
}

bool RunsAsLauncherDownload()
{
    return Surroundings().runsAsLauncherDownload;
}

bool OwnProgramPath(std::string& path)
{
    path = FullPathOf(Surroundings().ownProgram);
    return true;
}

bool CopyFileFlushed(const std::string& source, const std::string& target)
{
    // Logged before the copy, so a failed attempt appears too. An existing target is overwritten,
    // and failure comes back as false instead of an exception.
    Surroundings().log.push_back(L"copy " + Widen(target));
    std::error_code failed;
    return std::filesystem::copy_file(source, target,
                                      std::filesystem::copy_options::overwrite_existing, failed);
}

void PauseMilliseconds(uint32_t milliseconds)
{
    // Does not sleep, so waits cost a test no time but still show in the log.
    Surroundings().log.push_back(L"pause " + std::to_wstring(milliseconds));
}

void RemoveFile(const char* name)
{
    // A missing file or a failed removal passes silently.
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
}

void RemoveEmptyFolder(const char* name)
{
    // Runs before the removal, so a test can change the folder at that moment, for instance by
    // putting a file in it so that it stays.
    if (Surroundings().whileRemovingFolder)
        Surroundings().whileRemovingFolder();
    // remove() deletes an empty folder only, like RemoveDirectory.
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
}

// Refuses a directory, but a file that is already gone counts as removed, since remove() reports
// no error for it.
bool RemoveInstalledFile(const std::string& path)
{
    std::error_code failed;
    if (std::filesystem::is_directory(path, failed))
        return false;
    std::filesystem::remove(path, failed);
    if (failed)
        return false;
    // Climbs through the parents and stops at the first that is not empty or cannot be removed.
    // For "data/sub/c.pak" it tries "data/sub", then "data"; the parent of "data" is the empty
    // path, which ends the loop before the current directory. A folder left behind does not change
    // the result.
    for (std::filesystem::path folder = std::filesystem::path(path).parent_path(); !folder.empty();
         folder = folder.parent_path())
        if (!std::filesystem::is_empty(folder, failed) || !std::filesystem::remove(folder, failed))
            break;
    return true;
}

// Hands the file over in pieces of up to 64 KiB: 150,000 bytes arrive as 65,536, 65,536 and
// 18,928. An empty file succeeds without a call to consume, and a false from consume ends the
// reading with false.
bool ReadInstalledFile(const std::string& path,
                       const std::function<bool(const char* data, size_t size)>& consume)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> buffer(64 * 1024);
    while (in)
    {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read sets the stream's fail state although it delivered bytes, so the
        // count is used before the loop tests the stream again.
        const size_t read = static_cast<size_t>(in.gcount());
        if (read > 0 && !consume(buffer.data(), read))
            return false;
    }
    // Tells the end of the file from a read error, which also ends the loop.
    return in.eof();
}

// Compares the files themselves and not the spelling of their paths. A path that does not exist
// gives false.
bool IsSameFile(const std::string& first, const std::string& second)
{
    std::error_code failed;
    return std::filesystem::equivalent(first, second, failed);
}
