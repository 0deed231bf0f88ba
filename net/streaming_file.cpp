// The download job: its life (worker thread, lock, Windows Sockets start and clean-up) and
// the storage of the body. The exchange itself is in http_exchange.cpp. Which thread
// writes which field, and the ordering that publishes them, is in streaming_file.h.
#include "net/streaming_file.h"

#include "update/installation_names.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace
{

// Holds the job's lock for one storage step.
class cLockHold
{
public:
    explicit cLockHold(CRITICAL_SECTION& lock) : m_lock(lock) { EnterCriticalSection(&m_lock); }
    ~cLockHold() { LeaveCriticalSection(&m_lock); }
    cLockHold(const cLockHold&) = delete;
    cLockHold& operator=(const cLockHold&) = delete;

private:
    CRITICAL_SECTION& m_lock;
};

std::string PartPathFor(const std::string& localPath)
{
    return localPath.empty() ? std::string() : localPath + INSTALL_PART_SUFFIX;
}

} // namespace

cStreamingFile::cStreamingFile(const std::string& url, const std::string& localPath)
    : m_url(url), m_localPath(localPath), m_inMemory(localPath.empty()),
      m_partPath(PartPathFor(localPath))
{
    WSADATA data;
    // Not examined: when it fails the worker's first socket call fails, with SF_ERROR_SOCKET.
    WSAStartup(MAKEWORD(2, 2), &data);
    InitializeCriticalSection(&m_lock);
    m_thread = CreateThread(nullptr, 0, DownloadThreadProc, this, 0, &m_threadId);
    if (m_thread == nullptr)
    {
        // The job stays as constructed: it neither finishes nor fails.
        std::printf("SCM:Error in Creating thread %d\n", static_cast<int>(GetLastError()));
        std::fflush(stdout);
    }
}

cStreamingFile::~cStreamingFile()
{
    if (m_thread != nullptr)
    {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    DeleteCriticalSection(&m_lock);
    delete[] m_bufferBegin.load(std::memory_order_relaxed);
    WSACleanup();
}

int32_t cStreamingFile::Error() const
{
    return m_error.load(std::memory_order_acquire);
}

bool cStreamingFile::Finished() const
{
    return m_finished.load(std::memory_order_acquire);
}

int32_t cStreamingFile::ContentLength() const
{
    return m_contentLength.load(std::memory_order_acquire);
}

int32_t cStreamingFile::Received() const
{
    return m_received.load(std::memory_order_acquire);
}

const char* cStreamingFile::Body() const
{
    return m_bufferBegin.load(std::memory_order_acquire);
}

void cStreamingFile::PublishLength(int32_t length)
{
    cLockHold hold(m_lock);
    m_contentLength.store(length, std::memory_order_release);
}

int32_t cStreamingFile::OpenStore()
{
    cLockHold hold(m_lock);
    if (m_inMemory)
    {
        // One byte more than the body for the 0 byte that ends it; the reader never hands
        // out more than the announced length, so this block is never outgrown.
        const size_t size =
            static_cast<size_t>(m_contentLength.load(std::memory_order_relaxed)) + 1;
        char* block = new (std::nothrow) char[size];
        if (block == nullptr)
            return SF_ERROR_MEMORY;
        m_bufferEnd = block;
        m_bufferBegin.store(block, std::memory_order_release);
        return 0;
    }
    // A target that could not be replaced is refused before anything is written. The move
    // at the end would fail on Windows as well, but only after the whole download, and
    // Wine replaces a read-only file where Windows does not.
    const DWORD attributes = GetFileAttributesA(m_localPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return SF_ERROR_OPEN;
    // Other processes may read the growing file meanwhile, as they could the target.
    m_file = CreateFileA(m_partPath.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return SF_ERROR_OPEN;
    m_partCreated = true;
    return 0;
}

int32_t cStreamingFile::StorePiece(const char* data, size_t size)
{
    cLockHold hold(m_lock);
    if (m_inMemory)
    {
        std::memcpy(m_bufferEnd, data, size);
        m_bufferEnd += size;
    }
    else
    {
        size_t written = 0;
        while (written < size)
        {
            DWORD done = 0;
            const DWORD part = static_cast<DWORD>(size - written);
            if (!WriteFile(m_file, data + written, part, &done, nullptr) || done == 0)
                return SF_ERROR_WRITE;
            written += done;
        }
    }
    m_received.fetch_add(static_cast<int32_t>(size), std::memory_order_release);
    return 0;
}

int32_t cStreamingFile::Finish()
{
    {
        cLockHold hold(m_lock);
        if (m_inMemory)
        {
            *m_bufferEnd = 0;
        }
        else
        {
            const HANDLE file = m_file;
            m_file = INVALID_HANDLE_VALUE;
            if (!CloseHandle(file))
                return SF_ERROR_WRITE;
            // One step from the old content (or none) to the whole new file.
            if (!MoveFileExA(m_partPath.c_str(), m_localPath.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return SF_ERROR_REPLACE;
            m_partCreated = false;
        }
    }
    m_finished.store(true, std::memory_order_release);
    return 0;
}

void cStreamingFile::Fail(int32_t code)
{
    {
        cLockHold hold(m_lock);
        if (m_file != INVALID_HANDLE_VALUE)
        {
            CloseHandle(m_file);
            m_file = INVALID_HANDLE_VALUE;
        }
        // A part file never becomes anything; the target keeps its old content or stays absent.
        if (m_partCreated)
        {
            DeleteFileA(m_partPath.c_str());
            m_partCreated = false;
        }
    }
    m_error.store(code, std::memory_order_release);
}

cStreamingFile* NewStreamingFile(const std::string& url, const std::string& localPath)
{
    return new cStreamingFile(url, localPath);
}

std::unique_ptr<cDownloadJob> NewDownloadJob(const cDownloadRequest& request)
{
    return std::make_unique<cStreamingFile>(request.url, request.localPath);
}
