// Block patch benchmark: one file-mode download job, timed from its construction to its
// notice of its end, with the process's peak working set before and after. Run by
// run_patch_bench.py, which serves the files and the maps and counts the bytes sent.
//
//   patch_bench <address> <local path> <size> [<map address>]
//
// With a map address the job patches the file at the local path by blocks (an old copy must
// lie there); without one it downloads the whole file. Prints one line of "key=value" figures.
#include "bench/net/timed_job.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
    request.listedSize = std::strtoull(argv[3], nullptr, 10);
    if (argc > 4)
        request.blockMapUrl = argv[4];

    const cTimedJob run = RunTimedJob(request);
    if (!run.job)
        return 2;
    const bool complete = run.job->IsComplete();
    std::printf("patched=%d complete=%d error=%d seconds=%.3f idle_mib=%.1f peak_mib=%.1f "
                "added_mib=%.1f\n",
                argc > 4 ? 1 : 0, complete ? 1 : 0, static_cast<int>(run.job->Error()), run.seconds,
                run.idleMiB, run.peakMiB, run.peakMiB - run.idleMiB);
    return complete ? 0 : 1;
}
