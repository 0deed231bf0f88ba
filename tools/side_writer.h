// The plain copy of a large file written on a thread of its own: the reader fills one of a few
// buffers, hashes it and hands it over, and reads the next while the last one is written, so
// that the copy's writes overlap the hashing instead of following it. The writer owns its
// thread and its buffers; Finish (or the destructor) ends the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class cSideWriter
{
public:
    // Writes to `out`, which must stay open until Finish; `buffers` of `bufferSize` bytes.
    cSideWriter(std::ofstream& out, size_t buffers, size_t bufferSize);
    ~cSideWriter();
    cSideWriter(const cSideWriter&) = delete;
    cSideWriter& operator=(const cSideWriter&) = delete;

    // False when the buffers or the thread could not be had: then write inline instead.
    bool Started() const { return m_thread.joinable(); }
    // A buffer to fill, once the writer has given one back.
    char* Next();
    // Hands the first `size` bytes of a buffer from Next over to be written, in order.
    void Write(char* buffer, size_t size);
    // Waits until every buffer handed over is written and ends the thread; false when a write
    // failed.
    bool Finish();

private:
    void Run();

    std::ofstream& m_out;
    std::vector<std::unique_ptr<char[]>> m_buffers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<char*> m_free;
    std::deque<std::pair<char*, size_t>> m_queue;
    bool m_ending = false;
    bool m_failed = false;
    std::thread m_thread;
};
