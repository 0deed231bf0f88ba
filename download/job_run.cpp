#include "download/job_run.h"

#include "download/block_patch.h"
#include "download/http_fetch.h"
#include "download/job_state.h"
#include "net/download_limits.h"

#include <limits>

namespace
{

// The whole body's answer into the job's store.
class cJobSink final : public cFetchSink
{
public:
    explicit cJobSink(cJobState& job) : m_job(job) {}

    int32_t Header(const cReceiveStep& step) override
    {
        // A continued part counts the bytes it keeps: the job's length is the whole file's.
        const int64_t length = step.resumedFrom + step.contentLength;
        m_job.PublishLength(length);
        if (m_job.InMemory())
            return m_job.OpenMemoryBody();
        const int32_t code = m_job.Store().Open(length, step.resumedFrom);
        if (code == 0 && step.resumedFrom > 0)
            m_job.SetReceived(step.resumedFrom);
        return code;
    }

    int32_t Piece(const char* data, size_t size) override
    {
        if (m_job.InMemory())
            m_job.StoreInMemory(data, size);
        else if (const int32_t code = m_job.Store().Store(data, size))
            return code;
        m_job.AddReceived(size);
        return 0;
    }

private:
    cJobState& m_job;
};

// One exchange, asking for `range` when it is requested. True when the server answered a
// range request with some other part: nothing was stored, and the job may ask again for the
// whole file. Otherwise the job has finished or failed when this returns.
bool RunExchange(cJobState& job, const cResumeRange& range)
{
    const cFetch fetch{job.Request().url, range,
                       job.InMemory() ? SF_MEMORY_BODY_LIMIT : std::numeric_limits<int64_t>::max(),
                       true};
    cJobSink sink(job);
    const cFetchOutcome outcome = FetchHttp(fetch, job.ReceiveBuffer(), job.StopSignal(), sink);
    if (outcome.noRange)
        return true;
    int32_t code = outcome.code;
    if (code == 0)
        code = job.Finish();
    if (code != 0)
        job.Fail(code);
    return false;
}

} // namespace

void RunDownload(cJobState& job)
{
    if (RunBlockPatch(job))
        return;
    // A kept part is continued only if the server sends exactly its rest; any other partial
    // answer costs one more request, for the whole file.
    const cResumeRange range = job.Store().FindResumablePart();
    if (RunExchange(job, range))
    {
        job.DiscardPart();
        RunExchange(job, cResumeRange{});
    }
}
