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

std::string PartPathFor(const std::string& localPath)
{
    return localPath.empty() ? std::string() : localPath + INSTALL_PART_SUFFIX;
}

} // namespace

cStreamingFile::cStreamingFile(const std::string& url, const std::string& localPath)
    : m_url(url), m_localPath(localPath), m_inMemory(localPath.empty()),
      m_partPath(PartPathFor(localPath))
{
    // A failed start of Windows Sockets (m_sockets) is not examined: the worker's first
    // socket call then fails, with SF_ERROR_SOCKET.
    m_thread.Attach(CreateThread(nullptr, 0, DownloadThreadProc, this, 0, &m_threadId));
    if (!m_thread.IsOpen())
    {
        // The job stays as constructed: it neither finishes nor fails.
        std::printf("SCM:Error in Creating thread %d\n", static_cast<int>(GetLastError()));
        std::fflush(stdout);
    }
}

cStreamingFile::~cStreamingFile()
{
    // The owners below release the thread handle, the lock, the block, the file and the
    // sockets library; the worker must have ended before any of them goes.
    if (m_thread.IsOpen())
        WaitForSingleObject(m_thread.Get(), INFINITE);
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
    cCriticalSectionLock hold(m_lock);
    m_contentLength.store(length, std::memory_order_release);
}

int32_t cStreamingFile::OpenStore()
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
    // A target that could not be replaced is refused before anything is written. The move
    // at the end would fail on Windows as well, but only after the whole download, and
    // Wine replaces a read-only file where Windows does not.
    const DWORD attributes = GetFileAttributesA(m_localPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return SF_ERROR_OPEN;
    // Other processes may read the growing file meanwhile, as they could the target.
    if (!m_file.Open(m_partPath.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_ALWAYS))
        return SF_ERROR_OPEN;
    m_partCreated = true;
    return 0;
}

int32_t cStreamingFile::StorePiece(const char* data, size_t size)
{
    cCriticalSectionLock hold(m_lock);
    if (m_inMemory)
    {
        std::memcpy(m_bufferEnd, data, size);
        m_bufferEnd += size;
    }
    else if (!m_file.WriteAll(data, size))
    {
        return SF_ERROR_WRITE;
    }
    m_received.fetch_add(static_cast<int32_t>(size), std::memory_order_release);
    return 0;
}

int32_t cStreamingFile::Finish()
{
    {
        cCriticalSectionLock hold(m_lock);
        if (m_inMemory)
        {
            *m_bufferEnd = 0;
        }
        else
        {
            if (!m_file.Close())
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
        cCriticalSectionLock hold(m_lock);
        m_file.Close();
        // A part file never becomes anything; the target keeps its old content or stays absent.
        if (m_partCreated)
        {
            DeleteFileA(m_partPath.c_str());
            m_partCreated = false;
        }
    }
    m_error.store(code, std::memory_order_release);
}

std::unique_ptr<cStreamingFile> NewStreamingFile(const std::string& url,
                                                 const std::string& localPath)
{
    return std::make_unique<cStreamingFile>(url, localPath);
}

std::unique_ptr<cDownloadJob> NewDownloadJob(const cDownloadRequest& request)
{
    return NewStreamingFile(request.url, request.localPath);
}
