#include "update/local_list.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

// One thread that writes the texts it is given, the newest first and only: a text that
// waits is replaced by a newer one, since each holds the whole list.
class cLocalList::cWriter
{
public:
    explicit cWriter(std::string fileName)
        : m_fileName(std::move(fileName)), m_thread([this] { Run(); })
    {
    }
    ~cWriter()
    {
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    cWriter(const cWriter&) = delete;
    cWriter& operator=(const cWriter&) = delete;

    void Submit(std::string text)
    {
        {
            std::unique_lock<std::mutex> hold(m_mutex);
            m_waiting = std::move(text);
            m_hasWaiting = true;
        }
        m_wake.notify_all();
    }

    // Waits until nothing is waiting or being written. False when a write failed since the
    // last call; the failure is then cleared.
    bool Settle()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_idle.wait(hold, [this] { return !m_hasWaiting && !m_writing; });
        return TakeFailure();
    }
    // Does not wait.
    bool TakeResult()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return TakeFailure();
    }

    uint64_t BytesWritten()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_bytesWritten;
    }
    uint32_t Writes()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_writes;
    }

private:
    bool TakeFailure()
    {
        const bool failed = m_failed;
        m_failed = false;
        return !failed;
    }

    void Run()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        for (;;)
        {
            m_wake.wait(hold, [this] { return m_hasWaiting || m_stop; });
            if (!m_hasWaiting)
                return;
            std::string text = std::move(m_waiting);
            m_hasWaiting = false;
            m_writing = true;
            hold.unlock();
            const bool written = WriteVersionListText(m_fileName.c_str(), text);
            hold.lock();
            m_writing = false;
            if (written)
            {
                m_bytesWritten += text.size();
                ++m_writes;
            }
            else
            {
                m_failed = true;
            }
            m_idle.notify_all();
        }
    }

    const std::string m_fileName;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::string m_waiting;
    bool m_hasWaiting = false;
    bool m_writing = false;
    bool m_failed = false;
    bool m_stop = false;
    uint64_t m_bytesWritten = 0;
    uint32_t m_writes = 0;
    std::thread m_thread; // last: started once everything it uses is in place
};

cLocalList::cLocalList() = default;

cLocalList::cLocalList(std::string fileName, uint64_t intervalMs)
    : m_fileName(std::move(fileName)), m_intervalMs(intervalMs)
{
}

cLocalList::~cLocalList() = default;
cLocalList::cLocalList(cLocalList&& other) noexcept = default;
cLocalList& cLocalList::operator=(cLocalList&& other) noexcept = default;

void cLocalList::Adopt(cVersionList entries)
{
    m_entries = std::move(entries);
    m_firstByName.clear();
    m_indexed = false;
}

void cLocalList::IndexOnce()
{
    // Indexed at the first change, not at start: a start with nothing to fetch never needs
    // the index, and for 100,000 names it costs tens of milliseconds.
    if (m_indexed)
        return;
    m_firstByName.reserve(m_entries.size());
    // emplace keeps the first index of a repeated name, as a search from the front would.
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_firstByName.emplace(m_entries[i].name, i);
    m_indexed = true;
}

void cLocalList::Record(const std::string& name, const std::string& version, uint64_t size)
{
    IndexOnce();
    const auto [found, added] = m_firstByName.emplace(name, m_entries.size());
    if (added)
        m_entries.push_back(cVersionEntry{name, version, size});
    else
    {
        cVersionEntry& entry = m_entries[found->second];
        entry.version = version;
        entry.size = size;
    }
    m_pending = true;
}

bool cLocalList::TakeWriterResult()
{
    if (m_writer && !m_writer->TakeResult())
    {
        m_pending = true;
        return false;
    }
    return true;
}

bool cLocalList::WriteIfDue(uint64_t nowMs)
{
    const bool written = TakeWriterResult();
    if (!m_pending)
        return written;
    // The first file after the start is handed over at once: a short update then costs one
    // write, and the interval only starts to batch once files keep finishing.
    if (m_written && nowMs - m_lastWriteMs < m_intervalMs)
        return written;
    SubmitPending(nowMs);
    return written;
}

bool cLocalList::Flush(uint64_t nowMs)
{
    if (m_pending)
        SubmitPending(nowMs);
    return Settle();
}

void cLocalList::SubmitPending(uint64_t nowMs)
{
    if (!m_writer)
        m_writer = std::make_unique<cWriter>(m_fileName);
    m_writer->Submit(FormatVersionList(m_entries));
    m_pending = false;
    m_written = true;
    m_lastWriteMs = nowMs;
}

bool cLocalList::Settle()
{
    if (m_writer && !m_writer->Settle())
    {
        m_pending = true;
        return false;
    }
    return true;
}

uint64_t cLocalList::BytesWritten() const
{
    return m_writer ? m_writer->BytesWritten() : 0;
}

uint32_t cLocalList::Writes() const
{
    return m_writer ? m_writer->Writes() : 0;
}

void cLocalList::Drop(const std::vector<std::string>& names)
{
    // No index is needed for one pass over the entries, and an update that retires nothing
    // (every update of a build that keeps retired files) must not build one: for 1,000,000
    // names that took half a second of the dialog's thread.
    if (names.empty())
        return;
    const std::unordered_set<std::string> gone(names.begin(), names.end());
    cVersionList kept;
    kept.reserve(m_entries.size());
    for (cVersionEntry& entry : m_entries)
        if (gone.count(entry.name) == 0)
            kept.push_back(std::move(entry));
    const bool dropped = kept.size() != m_entries.size();
    m_entries.swap(kept);
    if (!dropped)
        return;
    if (m_indexed)
    {
        m_firstByName.clear();
        for (size_t i = 0; i < m_entries.size(); ++i)
            m_firstByName.emplace(m_entries[i].name, i);
    }
    m_pending = true;
}
