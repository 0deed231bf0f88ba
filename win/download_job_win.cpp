// The download job: its life (the pool of worker threads, the lock, Windows Sockets start and
// clean-up) and the storage of the body. The exchange itself is in http_exchange_win.cpp.
// Which thread writes which field, and the ordering that publishes them, is in
// download_job_win.h.
#include "win/download_job_win.h"

#include "net/part_record.h"
#include "product/installation_names.h"
#include "product/wide_local_path.h"
#include "win/target_path.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>

namespace
{

std::string SidePathFor(const std::string& localPath, const char* suffix)
{
    return localPath.empty() ? std::string() : localPath + suffix;
}

// Large enough to be worth continuing, and within the 32-bit lengths a job counts in.
bool KeepsPart(const cDownloadRequest& request)
{
    return !request.localPath.empty() && request.listedSize >= PART_RESUME_MIN_SIZE &&
           request.listedSize <= 0x7FFFFFFFu;
}

// The part's place in the part folder: the folder stays small, so a name of the process's own
// (a count) is enough. One launcher works on an installation at a time, and an ordinary start
// clears what a killed one left there.
std::wstring StagedPartPath(const std::wstring& folder)
{
    static std::atomic<uint32_t> count{0};
    return folder + L"\\" + std::to_wstring(count.fetch_add(1, std::memory_order_relaxed)) +
           WideLocalPath(INSTALL_PART_SUFFIX);
}

// The folder a new part of `request` starts in; empty for beside the target. A part that may
// be kept stays beside its target, where the next run looks for it, and so does a block
// patch's, which is written from the old copy next to it.
std::wstring PartFolderOf(const cDownloadRequest& request)
{
    if (request.localPath.empty() || request.partFolder.empty() ||
        request.listedSize >= PART_RESUME_MIN_SIZE || !request.blockMapUrl.empty())
        return std::wstring();
    return WideLocalPath(request.partFolder);
}

} // namespace

// Worker threads kept from one job to the next. Under Wine creating and joining a thread
// costs about 2 ms, more in a process that has loaded many libraries (each is told of every
// thread that starts and ends), against 1.5 ms for a whole exchange with a server on
// loopback. A job goes to a free worker, or to a new one when none is free, so jobs never
// wait for each other, and there are never more workers than jobs that ran at once. Workers
// are never ended: they wait for the next job until the process ends, and a job abandoned
// while it runs keeps its worker until it is done.
class cDownloadWorkerPool
{
public:
    static cDownloadWorkerPool& Instance()
    {
        // Never destroyed: a worker may still be waiting in it when the process ends.
        static cDownloadWorkerPool* const pool = new cDownloadWorkerPool();
        return *pool;
    }

    // False when no worker could be had (a new thread could not be created).
    bool Run(cWindowsDownloadJob& job)
    {
        {
            cCriticalSectionLock hold(m_lock);
            m_jobs.push_back(&job);
            if (m_free > 0)
            {
                --m_free;
                m_wake.WakeOne();
                return true;
            }
        }
        // Nobody waits for a worker or ends it, so its handle is closed at once.
        const cHandle thread(CreateThread(nullptr, 0, Loop, this, 0, nullptr));
        if (thread.IsOpen())
            return true;
        cCriticalSectionLock hold(m_lock);
        m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &job));
        return false;
    }

    // Waits until no worker will touch `job` again.
    void WaitDone(const cWindowsDownloadJob& job)
    {
        cCriticalSectionLock hold(m_lock);
        while (!job.m_workerDone)
            m_jobDone.Wait(m_lock);
    }

private:
    static DWORD WINAPI Loop(LPVOID parameter)
    {
        cDownloadWorkerPool& pool = *static_cast<cDownloadWorkerPool*>(parameter);
        for (;;)
        {
            cWindowsDownloadJob& job = pool.NextJob();
            cHttpExchange::Run(job);
            const std::function<void()> notifyEnd = job.m_notifyEnd;
            // Free before the owner hears of the end: Run takes the count down again when it
            // hands this worker (or another free one) the next job, so that no new thread is
            // made for a job that follows an end at once. The last touch of the job: its owner
            // may destroy it as soon as this returns.
            pool.MarkDone(job);
            if (notifyEnd)
                notifyEnd();
        }
    }

    // The worker is free again and done with `job`, in one step under the lock.
    void MarkDone(cWindowsDownloadJob& job)
    {
        cCriticalSectionLock hold(m_lock);
        ++m_free;
        job.m_workerDone = true;
        m_jobDone.WakeAll();
    }

    // Waits until a job is queued, and takes it.
    cWindowsDownloadJob& NextJob()
    {
        cCriticalSectionLock hold(m_lock);
        while (m_jobs.empty())
            m_wake.Wait(m_lock);
        cWindowsDownloadJob* job = m_jobs.front();
        m_jobs.pop_front();
        return *job;
    }

    cCriticalSection m_lock;
    cConditionVariable m_wake;
    cConditionVariable m_jobDone; // a job's m_workerDone was set
    std::deque<cWindowsDownloadJob*> m_jobs;
    int m_free = 0; // workers that will take a queued job without a new thread
};

cWindowsDownloadJob::cWindowsDownloadJob(const cDownloadRequest& request)
    : m_url(request.url), m_localPath(WideLocalPath(request.localPath)),
      m_inMemory(request.localPath.empty()),
      m_partPath(WideLocalPath(SidePathFor(request.localPath, INSTALL_PART_SUFFIX))),
      m_besidePartPath(m_partPath), m_partFolder(PartFolderOf(request)),
      m_noPartRecord(request.noPartRecord), m_version(request.version),
      m_listedSize(request.listedSize), m_keepsPart(KeepsPart(request)),
      m_recordPath(WideLocalPath(SidePathFor(request.localPath, INSTALL_PART_RECORD_SUFFIX))),
      m_notifyEnd(request.notifyEnd), m_digestBody(request.digestBody),
      m_beforeReplace(request.beforeReplace), m_observeBytes(request.observeBytes),
      m_blockMapUrl(request.blockMapUrl), m_tagSigned(request.verifyBody && request.tagSigned),
      m_mapSigned(request.mapSigned), m_signedMapDigest(request.signedMapDigest)
{
    // Before the worker starts, which is the only thread to use the check afterwards.
    if (request.verifyBody && !m_inMemory)
    {
        m_bodyCheck.Require(request.signedDigest, request.listedSize);
        if (request.verifyBlocks)
            m_bodyCheck.RequireBlocks(request.signedBlocksDigest);
    }
    // A failed start of Windows Sockets (m_sockets) is not examined: the worker's first
    // socket call then fails, with SF_ERROR_SOCKET.
    if (!cDownloadWorkerPool::Instance().Run(*this))
    {
        // No thread will touch the job: it fails here, and the destructor has nothing to wait for.
        m_workerDone = true;
        m_error.store(SF_ERROR_WORKER, std::memory_order_release);
        NotifyEnd();
    }
}

cWindowsDownloadJob::~cWindowsDownloadJob()
{
    // The owners below release the lock, the block, the file and the sockets library; the
    // worker must be done with the job before any of them goes.
    cDownloadWorkerPool::Instance().WaitDone(*this);
}

int32_t cWindowsDownloadJob::Error() const
{
    return m_error.load(std::memory_order_acquire);
}

bool cWindowsDownloadJob::Finished() const
{
    return m_finished.load(std::memory_order_acquire);
}

int32_t cWindowsDownloadJob::ContentLength() const
{
    return m_contentLength.load(std::memory_order_acquire);
}

int32_t cWindowsDownloadJob::Received() const
{
    return m_received.load(std::memory_order_acquire);
}

const char* cWindowsDownloadJob::Body() const
{
    return m_bufferBegin.load(std::memory_order_acquire);
}

void cWindowsDownloadJob::PublishLength(int32_t length)
{
    cCriticalSectionLock hold(m_lock);
    m_contentLength.store(length, std::memory_order_release);
}

int32_t cWindowsDownloadJob::OpenStore(int32_t resumedFrom)
{
    cCriticalSectionLock hold(m_lock);
    if (m_inMemory)
    {
        // One byte more than the body for the 0 byte that ends it; the reader never hands
        // out more than the announced length, so this block is never outgrown.
        const size_t size =
            static_cast<size_t>(m_contentLength.load(std::memory_order_relaxed)) + 1;
        m_block.reset(new (std::nothrow) char[size]);
        if (!m_block)
            return SF_ERROR_MEMORY;
        m_bufferEnd = m_block.get();
        m_bufferBegin.store(m_block.get(), std::memory_order_release);
        return 0;
    }
    // A body longer than the signed list allows is refused before anything is created.
    if (const int32_t refused =
            m_bodyCheck.CheckLength(m_contentLength.load(std::memory_order_relaxed)))
        return refused;
    // A target that could not be replaced is refused before anything is written, rather than
    // after the whole download. A part in the part folder is small: its target is looked at
    // once, at the end, by the search that checks its path (under Wine each look at a name
    // that does not exist yet reads its whole folder).
    if (m_partFolder.empty() && IsUnreplaceable(GetFileAttributesW(m_localPath.c_str())))
        return SF_ERROR_OPEN;
    // Other processes may read the growing file meanwhile, as they could the target.
    if (resumedFrom > 0)
        return OpenKeptPart(resumedFrom);
    if (!CreatePart())
        return SF_ERROR_OPEN;
    m_partCreated = true;
    // The record goes down before the first body byte, so that a part left by a kill or a
    // crash is known for what it is. Without it the part is simply not continued.
    if (m_keepsPart && !WriteSmallFile(m_recordPath, FormatPartRecord({m_version, m_listedSize})))
        DeleteFileW(m_recordPath.c_str());
    return 0;
}

bool cWindowsDownloadJob::CreatePart()
{
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (!m_partFolder.empty())
    {
        m_partPath = StagedPartPath(m_partFolder);
        if (m_file.Open(m_partPath.c_str(), GENERIC_WRITE, share, CREATE_ALWAYS))
            return true;
        // The first small download of a run makes the folder; a failure here (it exists
        // already, made by a download beside this one) shows in the second attempt.
        CreateDirectoryW(m_partFolder.c_str(), nullptr);
        if (m_file.Open(m_partPath.c_str(), GENERIC_WRITE, share, CREATE_ALWAYS))
            return true;
        // A folder that cannot be had (a file of that name, no right to make it): the part
        // goes beside the target, as a large one does.
        m_partPath = m_besidePartPath;
    }
    return m_file.Open(m_partPath.c_str(), GENERIC_WRITE, share, CREATE_ALWAYS);
}

bool cWindowsDownloadJob::MovePartBesideTarget()
{
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    cFile part;
    cFile beside;
    if (!part.Open(m_partPath.c_str(), GENERIC_READ, share, OPEN_EXISTING) ||
        !beside.Open(m_besidePartPath.c_str(), GENERIC_WRITE, share, CREATE_ALWAYS))
        return false;
    // Flushed for the same reason as the part itself: the move must not reach the disk first.
    if (!CopyFlushed(part, beside, static_cast<DWORD>(SF_RECEIVE_BUFFER)) || !beside.Close())
    {
        beside.Close();
        DeleteFileW(m_besidePartPath.c_str());
        return false;
    }
    part.Close();
    DeleteFileW(m_partPath.c_str());
    m_partPath = m_besidePartPath;
    return true;
}

int32_t cWindowsDownloadJob::OpenKeptPart(int32_t keep)
{
    if (!m_file.Open(m_partPath.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING))
        return SF_ERROR_OPEN;
    m_partCreated = true;
    // Anything past the bytes the server continues from is cut away.
    if (!m_file.CutAt(keep))
        return SF_ERROR_WRITE;
    if (m_observeBytes || m_bodyCheck.IsActive())
        if (const int32_t code = ObserveKeptBytes(keep))
            return code;
    m_received.store(keep, std::memory_order_release);
    return 0;
}

int32_t cWindowsDownloadJob::ObserveKeptBytes(int32_t keep)
{
    cFile part;
    if (!part.Open(m_partPath.c_str(), GENERIC_READ,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING))
        return SF_ERROR_OPEN;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[SF_RECEIVE_BUFFER]);
    if (!buffer)
        return SF_ERROR_MEMORY;
    int64_t left = keep;
    while (left > 0)
    {
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(left, SF_RECEIVE_BUFFER));
        DWORD read = 0;
        if (!part.Read(buffer.get(), want, read) || read == 0)
            return SF_ERROR_OPEN;
        if (m_observeBytes)
            m_observeBytes(buffer.get(), read);
        if (const int32_t refused = m_bodyCheck.AddPiece(buffer.get(), read))
            return refused;
        left -= read;
    }
    return 0;
}

cResumeRange cWindowsDownloadJob::FindResumablePart()
{
    if (!m_keepsPart)
        return {};
    std::string text;
    cPartRecord record;
    const bool recordRead = ReadSmallFile(m_recordPath, 64, text) && ParsePartRecord(text, record);
    WIN32_FILE_ATTRIBUTE_DATA part{};
    uint64_t partLength = 0;
    if (GetFileAttributesExW(m_partPath.c_str(), GetFileExInfoStandard, &part) &&
        !(part.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        partLength = (static_cast<uint64_t>(part.nFileSizeHigh) << 32) | part.nFileSizeLow;
    const uint64_t kept = ResumableBytes(recordRead, record, m_version, m_listedSize, partLength);
    if (kept == 0)
    {
        // Bytes of another tag, another size, or of unknown origin: never continued.
        DiscardPart();
        return {};
    }
    return cResumeRange{static_cast<int64_t>(kept), static_cast<int64_t>(m_listedSize)};
}

void cWindowsDownloadJob::DiscardPart()
{
    cCriticalSectionLock hold(m_lock);
    m_file.Close();
    DeleteFileW(m_partPath.c_str());
    DeleteFileW(m_recordPath.c_str());
    m_partCreated = false;
    m_received.store(0, std::memory_order_release);
}

void cWindowsDownloadJob::Stop()
{
    cCriticalSectionLock hold(m_watchLock);
    m_stopRequested.store(true, std::memory_order_release);
    if (m_watched != INVALID_SOCKET)
        WakeWatched();
}

void cWindowsDownloadJob::WakeWatched()
{
    // A receive already waiting is not woken by the shutdown under Wine: its pending I/O is
    // cancelled as well, and the receive fails at once. The shutdown makes any later receive
    // on the connection end at once too.
    shutdown(m_watched, SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(m_watched), nullptr);
}

void cWindowsDownloadJob::WatchConnection(SOCKET connection)
{
    cCriticalSectionLock hold(m_watchLock);
    m_watched = connection;
    // A stop that came before the connection was watched reaches it now.
    if (connection != INVALID_SOCKET && m_stopRequested.load(std::memory_order_acquire))
        WakeWatched();
}

void cWindowsDownloadJob::NotifyEnd() const
{
    if (m_notifyEnd)
        m_notifyEnd();
}

int32_t cWindowsDownloadJob::StorePiece(const char* data, size_t size)
{
    cCriticalSectionLock hold(m_lock);
    if (m_inMemory)
    {
        std::memcpy(m_bufferEnd, data, size);
        m_bufferEnd += size;
    }
    else
    {
        if (const int32_t refused = m_bodyCheck.AddPiece(data, size))
            return refused;
        if (!m_file.WriteAll(data, size))
            return SF_ERROR_WRITE;
        m_unflushed += static_cast<int64_t>(size);
        if (m_unflushed >= PART_FLUSH_STEP)
        {
            if (!m_file.Flush())
                return SF_ERROR_WRITE;
            m_unflushed = 0;
        }
        if (m_observeBytes)
            m_observeBytes(data, size);
    }
    m_received.fetch_add(static_cast<int32_t>(size), std::memory_order_release);
    return 0;
}

int32_t cWindowsDownloadJob::Finish()
{
    {
        cCriticalSectionLock hold(m_lock);
        if (m_inMemory)
        {
            *m_bufferEnd = 0;
            if (m_digestBody)
                m_digestBody(m_bufferBegin.load(std::memory_order_relaxed),
                             m_contentLength.load(std::memory_order_relaxed));
        }
        else
        {
            // The body is on the disk before the move makes it the target, or a power loss
            // could leave the target's name on a file cut short.
            if (!m_file.Flush() || !m_file.Close())
                return SF_ERROR_WRITE;
            DWORD targetAttributes = INVALID_FILE_ATTRIBUTES;
            const bool ownPath = PathIsItsOwn(m_localPath, targetAttributes);
            // The refusal OpenStore gives any other target, with the same code.
            if (!m_partFolder.empty() && ownPath && IsUnreplaceable(targetAttributes))
                return SF_ERROR_OPEN;
            // Checked before the part becomes the target, and so before a new launcher
            // downloaded this way can ever be started.
            if (const int32_t refused = m_bodyCheck.CheckWhole())
                return refused;
            // The listed name must not replace another file of the installation.
            if (!ownPath)
                return SF_ERROR_ALIAS;
            if (m_beforeReplace && !m_beforeReplace())
                return SF_ERROR_KEEP;
            // One step from the old content (or none) to the whole new file.
            constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
            if (!MoveFileExW(m_partPath.c_str(), m_localPath.c_str(), flags))
            {
                const DWORD failure = GetLastError();
                const bool staged = m_partPath != m_besidePartPath;
                // No folder to put the target in: a part beside it could not have been made.
                if (staged && failure == ERROR_PATH_NOT_FOUND)
                    return SF_ERROR_OPEN;
                // A target in a folder mounted from another volume than the part folder.
                if (!staged || failure != ERROR_NOT_SAME_DEVICE || !MovePartBesideTarget() ||
                    !MoveFileExW(m_partPath.c_str(), m_localPath.c_str(), flags))
                    return SF_ERROR_REPLACE;
            }
            m_partCreated = false;
            // Only a large file writes a record, but an earlier run may have left one for a
            // name that was listed large then, with its part beside the target. Looking is
            // much cheaper under Wine than a delete that finds nothing, and it comes once for
            // every small file.
            if (m_keepsPart || (!m_noPartRecord && GetFileAttributesW(m_recordPath.c_str()) !=
                                                       INVALID_FILE_ATTRIBUTES))
            {
                DeleteFileW(m_recordPath.c_str());
                if (m_partPath != m_besidePartPath)
                    DeleteFileW(m_besidePartPath.c_str());
            }
        }
    }
    m_finished.store(true, std::memory_order_release);
    return 0;
}

void cWindowsDownloadJob::Fail(int32_t code)
{
    {
        cCriticalSectionLock hold(m_lock);
        m_file.Close();
        // A part file never becomes the target by itself; the target keeps its old content or
        // stays absent. A large file's part stays, with its record, for the next run to
        // continue; a small one is fetched again whole.
        // Bytes that are not the signed file's, or that would meet another file again, are
        // never kept: continuing them could only fail again.
        const bool refused =
            code == SF_ERROR_DIGEST || code == SF_ERROR_OVERSIZE || code == SF_ERROR_ALIAS;
        if (m_partCreated && (!m_keepsPart || refused))
        {
            DeleteFileW(m_partPath.c_str());
            if (m_keepsPart)
                DeleteFileW(m_recordPath.c_str());
            m_partCreated = false;
        }
    }
    m_error.store(code, std::memory_order_release);
}

std::unique_ptr<cDownloadJob> NewDownloadJob(const cDownloadRequest& request)
{
    return std::make_unique<cWindowsDownloadJob>(request);
}
