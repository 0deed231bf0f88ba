// Block patch benchmark: one file-mode download job, timed from its construction to its
// notice of its end, with the process's peak working set before and after. Run by
// run_patch_bench.py, which serves the files and the maps and counts the bytes sent.
//
//   patch_bench <address> <local path> <size> [<map address>]
//
// With a map address the job patches the file at the local path by blocks (an old copy must
// lie there); without one it downloads the whole file. Prints one line of "key=value" figures.
#include "net/download_job.h"
#include "win/handle.h"

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

double PeakWorkingSetMiB()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return -1.0;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: patch_bench <address> <local path> <size> [<map address>]\n");
        return 2;
    }
    cDownloadRequest request;
    request.url = argv[1];
    request.localPath = argv[2];
    request.version = "bench";
    request.listedSize = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (argc > 4)
        request.blockMapUrl = argv[4];

    const cHandle ended(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ended.IsOpen())
        return 2;
    const HANDLE endedEvent = ended.Get();
    request.notifyEnd = [endedEvent] { SetEvent(endedEvent); };

    const double idle = PeakWorkingSetMiB();
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    std::unique_ptr<cDownloadJob> job = NewDownloadJob(request);
    WaitForSingleObject(endedEvent, INFINITE);
    QueryPerformanceCounter(&end);
    const double peak = PeakWorkingSetMiB();
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) /
                           static_cast<double>(frequency.QuadPart);
    const bool complete = job->IsComplete();
    std::printf("patched=%d complete=%d error=%d seconds=%.3f idle_mib=%.1f peak_mib=%.1f "
                "added_mib=%.1f\n",
                argc > 4 ? 1 : 0, complete ? 1 : 0, static_cast<int>(job->Error()), seconds, idle,
                peak, peak - idle);
    job.reset();
    return complete ? 0 : 1;
}
