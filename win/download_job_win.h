// One download job: a single HTTP/1.0 GET on a worker thread, the body kept in
// memory (empty local path) or written to a file. The worker's exchange is in
// http_exchange_win.cpp (cHttpExchange); the owner sees the job only through cDownloadJob.
//
// Threads. Two threads meet at a job: the one that creates, polls and destroys it (the
// dialog's thread, "the poller") and the job's worker, which runs cHttpExchange::Run once.
// Every lock, event and thread here is Win32's, held by the win/ owners.
//  - Written before the worker starts, never changed: m_url, m_localPath, m_inMemory, the
//    record path and the request's listed tag and size. The part's path is the worker's.
//  - Written by the worker only: m_contentLength (once, when the header is accepted),
//    m_bufferBegin/m_bufferEnd and the body block m_block, m_received (after each stored
//    piece), the part file m_file and its count of unflushed bytes, then m_error or
//    m_finished (release) — never both, and last. A job that could not be given a worker
//    fails before its constructor returns, on the poller's thread, with SF_ERROR_WORKER.
//  - m_lock is the worker's alone, taken around each storage step and never across a
//    network call; the poller never takes it, so a poll never waits on the network or disk.
//  - The poller reads m_error first, then m_finished (acquire), and only when it has seen
//    m_finished set does it rely on m_contentLength, m_received, the block and its 0 byte,
//    or the file in place at m_localPath. Until then m_contentLength and m_received are
//    progress figures, each atomic so that a read never sees half a value.
//  - Workers are kept from one job to the next (one job at a time each); the destructor waits
//    until the worker is done with the job (m_workerDone, set by the worker pool after the
//    job's last touch, under the pool's lock, which outlives every job), and nothing else
//    synchronises the two threads. A job still running
//    when the process ends is abandoned on purpose: its owner does not destroy it (that would
//    wait on the network), and the worker ends with the process, leaving at most the part
//    file beside the target, never a partial target.
#pragma once

#include "net/body_check.h"
#include "net/download_job.h"
#include "net/download_result.h"
#include "net/http_range.h"
#include "win/critical_section.h"
#include "win/file.h"
#include "win/handle.h"
#include "win/socket.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct cReceiveStep;
class cResponseReader;

// Result codes of a job (Error()) are declared in net/download_result.h: 0 none,
// SF_ERROR_SOCKET 1, SF_ERROR_RESOLVE 2, SF_ERROR_CONNECT 3, SF_ERROR_STATUS 4, the job's
// own codes from 20001, and any other non-zero value is the Windows Sockets error number
// of a failed receive.

class cWindowsDownloadJob : public cDownloadJob
{
public:
    explicit cWindowsDownloadJob(const cDownloadRequest& request);
    ~cWindowsDownloadJob() override;

    cWindowsDownloadJob(const cWindowsDownloadJob&) = delete;
    cWindowsDownloadJob& operator=(const cWindowsDownloadJob&) = delete;

    // The poller's reads, each an acquire of the field it names.
    int32_t Error() const override;
    bool Finished() const override;
    int32_t ContentLength() const override;
    int32_t Received() const override;
    const char* Body() const override;
    // Nothing to release: the worker goes on using the job, which stays allocated until the
    // process ends.
    void Abandon() override {}
    // Any thread: sets m_stopRequested and shuts the watched connection down, which wakes a
    // receive that waits on it; the worker then fails with SF_ERROR_STOPPED.
    void Stop() override;
    // Worker only, between its network calls.
    bool StopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }
    // Worker only: the connection a Stop is to shut down, or INVALID_SOCKET before the worker
    // closes it or keeps it for the next download, so that a Stop never reaches a socket
    // number that has been closed and given out again.
    void WatchConnection(SOCKET connection);

private:
    // The worker's side of the job: the exchange drives the storage steps below, and the
    // pool hands the job to a worker and sets m_workerDone once the worker is done with it.
    friend class cHttpExchange;
    friend class cDownloadWorkerPool;
    // The block patch (block_patch_win.cpp) drives the same steps on the part file.
    friend class cBlockPatch;
    friend bool RunBlockPatch(cWindowsDownloadJob& job);

    // Storage steps, called by the worker only, in this order: PublishLength once,
    // OpenStore once, StorePiece any number of times, then Finish; or Fail at any point.
    // The three that can go wrong answer 0 or a result code; the worker then calls Fail.
    // OpenStore with `resumedFrom` above 0 keeps that many bytes of the part file and
    // continues after them; the length published is then the whole file's.
    void PublishLength(int32_t length);
    int32_t OpenStore(int32_t resumedFrom = 0);
    int32_t StorePiece(const char* data, size_t size);
    int32_t Finish();
    void Fail(int32_t code);

    // Worker only, before the exchange: the part of an earlier download this job may
    // continue (offset 0 when there is none). A part that does not belong to the listed
    // file is removed with its record.
    cResumeRange FindResumablePart();
    // Under the lock, from OpenStore: opens the kept part and cuts it to `keep` bytes.
    int32_t OpenKeptPart(int32_t keep);
    // Under the lock, from OpenStore: creates a new, empty part, in the part folder when there
    // is one and it can be used, else beside the target.
    bool CreatePart();
    // Under the lock, from Finish, when the part folder is on another volume than the target:
    // the part's bytes are copied beside the target and flushed, and that copy is the part.
    bool MovePartBesideTarget();
    // Under the lock, from OpenKeptPart: hands the kept bytes to the observer and the body
    // check, read back once; 0 or a result code.
    int32_t ObserveKeptBytes(int32_t keep);
    // Worker only: the server would not continue the part; it goes, and the job starts over.
    void DiscardPart();
    // Tells the owner of a job that no worker could be had, on the poller's thread; a worker's
    // job is told of by the pool, once the worker is free again.
    void NotifyEnd() const;

    // Started first and ended last: the worker's sockets need the library for as long as
    // the job lives.
    cSocketsSession m_sockets;

    const std::string m_url;
    // The paths of the target and its side files as Windows receives them
    // (product/wide_local_path.h); being wide, they cannot reach a narrow call by mistake.
    const std::wstring m_localPath;
    std::atomic<int32_t> m_contentLength{0};
    // Set by the pool once no worker will touch the job again, under the pool's lock: a lock
    // and condition variable of the pool's rather than an event of the job's, since under Wine
    // making, setting, waiting on and closing an event are four round trips to the wineserver
    // for every file, two of them on the dialog's thread.
    bool m_workerDone = false;
    std::atomic<int32_t> m_error{0};
    // Memory mode: the body block, owned here and published through m_bufferBegin.
    std::unique_ptr<char[]> m_block;
    std::atomic<char*> m_bufferBegin{nullptr};
    char* m_bufferEnd = nullptr;
    const bool m_inMemory;
    std::atomic<int32_t> m_received{0};
    std::atomic<bool> m_finished{false};
    cCriticalSection m_lock;

    // File mode: the body is written to this file and moved onto the target only once it is
    // whole, so a target is never left holding part of a body. A file that keeps no part
    // starts it in the request's part folder (m_partFolder), where creating a name is cheap
    // under Wine; it becomes m_besidePartPath ("<target>.part") when that folder cannot be
    // used or the target lies on another volume. Written by the worker alone.
    std::wstring m_partPath;
    const std::wstring m_besidePartPath;
    const std::wstring m_partFolder; // empty when the part starts beside the target
    const bool m_noPartRecord;       // the request's: no record of an earlier run to look for
    cFile m_file;
    bool m_partCreated = false;
    // Bytes written to the part since its last flush.
    int64_t m_unflushed = 0;

    // Resuming large files: the listed tag and size, whether this file keeps its part when the
    // download ends without being whole, and the record beside the part that says which
    // listed file it belongs to.
    const std::string m_version;
    const uint32_t m_listedSize = 0;
    const bool m_keepsPart = false;
    const std::wstring m_recordPath;
    const std::function<void()> m_notifyEnd;
    const std::function<void(const char*, int32_t)> m_digestBody;
    const std::function<bool()> m_beforeReplace;
    const std::function<void(const char*, size_t)> m_observeBytes;
    // The worker's check of the body against its list entry, when the request asks for one.
    cBodyCheck m_bodyCheck;

    // Block patches (block_patch_win.cpp): the map's address, empty for none, whether the
    // check's tag is a signed one (then only a map the record vouches for is used), and the
    // map's signed digest when the record gives one.
    const std::string m_blockMapUrl;
    const bool m_tagSigned = false;
    const bool m_mapSigned = false;
    const std::array<uint8_t, 32> m_signedMapDigest{};

    // Under m_watchLock: ends what the watched connection waits for, and any later wait on it.
    void WakeWatched();

    // Stopping: m_stopRequested is written by Stop (any thread), read by the worker between
    // its network calls; m_watched is the worker's connection, both guarded by m_watchLock,
    // which is held only for an assignment or a shutdown call.
    std::atomic<bool> m_stopRequested{false};
    cCriticalSection m_watchLock;
    SOCKET m_watched = INVALID_SOCKET;
};

// A part is flushed each time this many bytes have been written to it since its last flush.
// The flush before the move then finds little left to write, and the page cache never holds
// much of one download: on a journalling file system a flush of any small file (the local
// list, on the dialog's thread) may wait for such dirty data to be written.
constexpr int64_t PART_FLUSH_STEP = 32 * 1024 * 1024;

// Worker only, before the whole download: builds the file from the old copy's blocks and the
// missing ranges when the request carries a block map and the target exists. True when the
// job has ended (finished or failed); false when the whole file is to be fetched, with no
// part left behind.
bool RunBlockPatch(cWindowsDownloadJob& job);

// The worker's connection for one exchange (http_exchange_win.cpp): new, or kept from an
// earlier download (win/kept_connections.h).
class cExchangeConnection;

// The exchange a worker runs for one job (http_exchange_win.cpp): the request, the response
// and its storage, one retry for the whole file when a range is not honoured, and one on a new
// connection when a kept one turns out closed. The job has finished or failed when it
// returns; the pool then tells the owner.
class cHttpExchange
{
public:
    static void Run(cWindowsDownloadJob& job);

private:
    // How one exchange on a connection ended.
    enum class eEnd
    {
        ENDED,         // the job has finished or failed
        RESTART_WHOLE, // a range was answered with another part: nothing stored
        STALE,         // a kept connection had been closed by the server: nothing received
    };

    static bool RunExchange(cWindowsDownloadJob& job, const cResumeRange& range);
    static eEnd RunOnConnection(cWindowsDownloadJob& job, cExchangeConnection& connection,
                                cResponseReader& reader, const std::string& request,
                                const std::string& host);
    static bool ApplyStep(cWindowsDownloadJob& job, const cReceiveStep& step,
                          const cResponseReader& reader, const std::string& host,
                          cExchangeConnection& connection);
};
