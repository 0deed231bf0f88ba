// Download benchmark: one download job against a server on loopback, timed from the job's
// construction to its notice of its end, with the process's peak working set before and
// after. Run by run_download_bench.py, which serves the files and compares with curl.
//
//   download_bench <address> [<local path> [<tag> <size> [<blocks>]]]   (no local path: memory
//   mode)
//
// With a tag (32 hex digits, the file's SHA-256 prefix) and the listed size, the job checks
// the body as a launcher built with a signing key does: hashed while it arrives. With the
// file's block digest as well (64 hex digits, as the signed record gives it for a file larger
// than one block), the body is checked by blocks, hashed on the job's hasher threads.
// Prints one line of "key=value" figures.
#include "bench/net/timed_job.h"
#include "net/download_limits.h"
#include "net/download_result.h"
#include "update/release_record.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr,
                     "usage: download_bench <address> [<local path> [<tag> <size> [<blocks>]]]\n");
        return 2;
    }
    cDownloadRequest request;
    request.url = argv[1];
    request.localPath = argc > 2 ? argv[2] : "";
    const std::string& localPath = request.localPath;
    if (argc > 4)
    {
        request.verifyBody = ParseDigestTag(argv[3], request.signedDigest);
        request.listedSize = std::strtoull(argv[4], nullptr, 10);
        if (!request.verifyBody)
        {
            std::fprintf(stderr, "download_bench: %s is not a 32-digit tag\n", argv[3]);
            return 2;
        }
    }
    if (argc > 5)
    {
        const std::string blocks = argv[5];
        request.verifyBlocks = blocks.size() == 2 * request.signedBlocksDigest.size();
        for (size_t i = 0; request.verifyBlocks && i < request.signedBlocksDigest.size(); ++i)
        {
            char* end = nullptr;
            const std::string pair = blocks.substr(2 * i, 2);
            request.signedBlocksDigest[i] =
                static_cast<uint8_t>(std::strtoul(pair.c_str(), &end, 16));
            request.verifyBlocks = end == pair.c_str() + 2;
        }
        if (!request.verifyBlocks)
        {
            std::fprintf(stderr, "download_bench: %s is not a 64-digit block digest\n", argv[5]);
            return 2;
        }
    }

    const cTimedJob run = RunTimedJob(request);
    if (!run.job)
        return 2;
    const cDownloadJob& job = *run.job;
    const double seconds = run.seconds;
    const int64_t received = job.Received();
    std::printf(
        "mode=%s verified=%d by_blocks=%d complete=%d error=%d bytes=%lld seconds=%.3f mbps=%.1f "
        "idle_mib=%.1f peak_mib=%.1f "
        "added_mib=%.1f receive_buffer=%u\n",
        localPath.empty() ? "memory" : "file", request.verifyBody ? 1 : 0,
        request.verifyBlocks ? 1 : 0, job.IsComplete() ? 1 : 0, static_cast<int>(job.Error()),
        static_cast<long long>(received), seconds, static_cast<double>(received) / seconds / 1e6,
        run.idleMiB, run.peakMiB, run.peakMiB - run.idleMiB,
        static_cast<unsigned>(SF_RECEIVE_BUFFER));
    return job.IsComplete() ? 0 : 1;
}
