#include "download/http_download_job.h"

#include "download/job_run.h"
#include "download/proxy_route.h"
#include "net/download_result.h"
#include "net/server_address.h"

cHttpDownloadJob::cHttpDownloadJob(const cDownloadRequest& request) : m_state(request)
{
    m_task.run = [this](char* receiveBuffer)
    {
        m_state.SetReceiveBuffer(receiveBuffer);
        RunDownload(m_state);
    };
    m_task.notifyEnd = request.notifyEnd;
    if (!cDownloadWorkerPool::Instance().Run(m_task))
    {
        // No thread will touch the job: it fails here, and the destructor has nothing to wait for.
        m_task.workerDone = true;
        m_state.FailWithoutWorker(SF_ERROR_WORKER);
        if (request.notifyEnd)
            request.notifyEnd();
    }
}

cHttpDownloadJob::~cHttpDownloadJob()
{
    // The state holds the block, the part file and the stop's list; the worker must be done
    // with the job before any of them goes.
    cDownloadWorkerPool::Instance().WaitDone(m_task);
}

std::string cHttpDownloadJob::ProxyName() const
{
    cUrlParts url;
    if (!IsProxyFailure(Error()) || !SplitUrl(m_state.Request().url, url))
        return {};
    const cProxyRoute route = PlayerProxyRoute(url.secure ? "https" : "http", url.host, url.port);
    return route.Direct() ? std::string() : route.server->Name();
}

std::unique_ptr<cDownloadJob> NewDownloadJob(const cDownloadRequest& request)
{
    return std::make_unique<cHttpDownloadJob>(request);
}
