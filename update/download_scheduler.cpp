#include "update/download_scheduler.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace
{

// How often WaitEnded looks at the jobs: short against the time a stopped worker takes to
// delete its part, long enough not to spin.
constexpr std::chrono::milliseconds WAIT_POLL_PERIOD{5};

} // namespace

cDownloadScheduler::cDownloadScheduler(size_t slots) : m_slots(std::max<size_t>(slots, 1)) {}

cDownloadScheduler::~cDownloadScheduler()
{
    AbandonAll();
}

void cDownloadScheduler::Begin(size_t entries, bool firstAlone)
{
    m_entries = entries;
    m_nextEntry = 0;
    m_firstAlone = firstAlone && entries > 0;
    m_stopped = false;
    m_retries.clear();
}

bool cDownloadScheduler::NextToStart(size_t& entry)
{
    if (m_stopped || m_running.size() >= m_slots)
        return false;
    // The entry that runs alone holds back everything while it runs or waits for a retry.
    const bool aloneOutstanding =
        m_firstAlone && (m_nextEntry == 0 ||
                         std::any_of(m_running.begin(), m_running.end(),
                                     [](const cRunningDownload& r) { return r.entry == 0; }) ||
                         std::find(m_retries.begin(), m_retries.end(), 0) != m_retries.end());
    if (aloneOutstanding && !m_running.empty())
        return false;
    if (!m_retries.empty())
    {
        entry = m_retries.front();
        m_retries.pop_front();
        return true;
    }
    if (m_nextEntry >= m_entries)
        return false;
    entry = m_nextEntry++;
    return true;
}

void cDownloadScheduler::Add(size_t entry, std::string host, std::unique_ptr<cDownloadJob> job)
{
    m_running.push_back(cRunningDownload{entry, std::move(host), std::move(job)});
}

void cDownloadScheduler::Retry(size_t entry)
{
    m_retries.push_back(entry);
}

bool cDownloadScheduler::TakeEnded(cRunningDownload& ended)
{
    auto found = std::find_if(m_running.begin(), m_running.end(),
                              [](const cRunningDownload& r) { return r.job->Error() != 0; });
    if (found == m_running.end())
        found = std::find_if(m_running.begin(), m_running.end(),
                             [](const cRunningDownload& r) { return r.job->IsComplete(); });
    if (found == m_running.end())
        return false;
    ended = std::move(*found);
    m_running.erase(found);
    return true;
}

bool cDownloadScheduler::AnyFailed() const
{
    return std::any_of(
        m_running.begin(), m_running.end(),
        [](const cRunningDownload& r) { return r.job->Error() != 0; });
}

bool cDownloadScheduler::Done() const
{
    return m_running.empty() && m_retries.empty() && m_nextEntry >= m_entries;
}

uint64_t cDownloadScheduler::ReceivedKiB() const
{
    uint64_t sum = 0;
    for (const cRunningDownload& running : m_running)
        sum += static_cast<uint64_t>(running.job->Received()) >> 10;
    return sum;
}

void cDownloadScheduler::StopAll()
{
    m_stopped = true;
    for (const cRunningDownload& running : m_running)
        running.job->Stop();
}

bool cDownloadScheduler::WaitEnded(uint32_t limitMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        if (std::all_of(m_running.begin(), m_running.end(),
                        [](const cRunningDownload& r) { return r.job->Ended(); }))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(WAIT_POLL_PERIOD);
    }
}

void cDownloadScheduler::AbandonAll()
{
    // Not destroyed: a job's destructor waits for its worker, which may be blocked on the
    // network; the worker only touches its own job, which ends with the process.
    for (cRunningDownload& running : m_running)
        running.job.release()->Abandon();
    m_running.clear();
}
