// The flush of a part while it is still being written: each time PART_FLUSH_STEP bytes have
// been written to it since the last flush, a thread of the flusher's own flushes it, so that
// the disk writes the blocks back while the download or the patch goes on, and the flush before
// the move finds little left to write. The writers only count: a flush can hold up the thread
// that makes it far longer than the writes it covers (on loopback a download's receive loop
// stood still for several milliseconds at each one), and a receiving or scanning thread held up
// is the whole job held up.
//
// The thread starts at the first step, so a part that stays under PART_FLUSH_STEP (nearly
// every file of an update) costs no thread; it ends with Stop. Without a thread (none could be
// made) the part is only flushed by the job's last step, which is slower but no less safe.
//
// Threads: Written from any writer; Start and Stop from the part's owner.
#pragma once

#include "download/part_file.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// A part is flushed each time this many bytes have been written to it since its last flush.
// The flush before the move then finds little left to write, and the page cache never holds
// much of one download: on a journalling file system a flush of any small file (the local
// list, on the dialog's thread) may wait for such dirty data to be written.
constexpr int64_t PART_FLUSH_STEP = 32 * 1024 * 1024;
// The most a writer may write past the flush under way before it waits for that flush: the
// page cache holds at most about this much of a part beside what is being flushed.
constexpr int64_t PART_FLUSH_BACKLOG = 2 * PART_FLUSH_STEP;

class cPartFlusher
{
public:
    cPartFlusher() = default;
    ~cPartFlusher() { Stop(); }
    cPartFlusher(const cPartFlusher&) = delete;
    cPartFlusher& operator=(const cPartFlusher&) = delete;

    // `file` is flushed from now on, until Stop; it stays its owner's and must outlive Stop.
    void Start(cPartFile& file);
    // Any thread, after each write to the part; waits while PART_FLUSH_BACKLOG bytes have been
    // written since the flush under way began. False once a flush has failed.
    bool Written(size_t size);
    // Ends the thread (at once, or after the flush it is making); false when a flush failed,
    // which a later flush need not report again. The flusher may be started again afterwards.
    bool Stop();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed; // to the thread: a step written, or Stop
    std::condition_variable m_flushed; // to the writers: a flush ended
    // All under m_mutex: Start and Stop set the file, the writers add to m_unflushed and
    // start the thread, the thread takes the count and records a failure.
    cPartFile* m_file = nullptr;
    int64_t m_unflushed = 0;
    bool m_stopping = false;
    bool m_flushing = false;
    bool m_failed = false;
    bool m_threadTried = false;
    std::thread m_thread;
};
