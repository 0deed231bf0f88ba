// What the download benchmarks share: one job run from its construction to its notice of its
// end, timed, with the process's peak working set before and after.
#pragma once

#include "download/download_job.h"
#include "win/handle.h"

#include <windows.h>

#include <psapi.h>

#include <memory>

struct cTimedJob
{
    // Null only when no event could be made for the job's notice; the run was not made then.
    std::unique_ptr<cDownloadJob> job;
    double seconds = 0;
    double idleMiB = 0;
    double peakMiB = 0;
};

inline double PeakWorkingSetMiB()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return -1.0;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

// Runs a job for `request` until it has ended, finished or failed. The job's notice of its end
// stops the clock: the last thing it does.
inline cTimedJob RunTimedJob(cDownloadRequest request)
{
    cTimedJob run;
    const cHandle ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ended.IsOpen())
        return run;
    const HANDLE endedEvent = ended.Get();
    request.notifyEnd = [endedEvent] { SetEvent(endedEvent); };

    run.idleMiB = PeakWorkingSetMiB();
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    run.job = NewDownloadJob(request);
    WaitForSingleObject(endedEvent, INFINITE);
    QueryPerformanceCounter(&end);
    run.peakMiB = PeakWorkingSetMiB();
    run.seconds = static_cast<double>(end.QuadPart - start.QuadPart) /
                  static_cast<double>(frequency.QuadPart);
    return run;
}
