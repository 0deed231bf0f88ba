// One download job: a single HTTP/1.0 GET on a worker thread of its own, the body kept in
// memory (empty local path) or written to a file.
//
// Threads (the implementation's header comment below the class says the same in detail):
//  - the worker writes m_contentLength, m_received, m_bufferBegin/m_bufferEnd, the body,
//    the output file, then m_error or m_finished (release) — never both;
//  - the poller (the dialog's thread) reads m_error first, then m_finished (acquire), and
//    only then the length, the count and the body; it never takes m_lock.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// Result codes of a job (m_error). Any other non-zero value is the Windows Sockets error
// number of a failed receive, or one of the job's own codes declared with the class.
constexpr int32_t SF_ERROR_SOCKET = 1;
constexpr int32_t SF_ERROR_RESOLVE = 2;
constexpr int32_t SF_ERROR_CONNECT = 3;
constexpr int32_t SF_ERROR_STATUS = 4;

class cStreamingFile
{
public:
    cStreamingFile(const std::string& url, const std::string& localPath);
    virtual ~cStreamingFile();

    cStreamingFile(const cStreamingFile&) = delete;
    cStreamingFile& operator=(const cStreamingFile&) = delete;

    // m_finished set, m_contentLength not 0 and m_received equal to it.
    bool IsComplete() const;

    const std::string m_url;
    const std::string m_localPath;
    std::atomic<int32_t> m_contentLength{0};
    DWORD m_threadId = 0;
    HANDLE m_thread = nullptr;
    std::atomic<int32_t> m_error{0};
    std::atomic<char*> m_bufferBegin{nullptr};
    char* m_bufferEnd = nullptr;
    const bool m_inMemory;
    std::atomic<int32_t> m_received{0};
    std::atomic<bool> m_finished{false};
    CRITICAL_SECTION m_lock;
};

cStreamingFile* NewStreamingFile(const std::string& url, const std::string& localPath);
