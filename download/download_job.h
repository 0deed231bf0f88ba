// A download job as the update task sees it: created from a request, polled once per timer
// tick, destroyed once complete or abandoned while still running. Portable, so that the task
// builds and is tested natively against a scripted job; cHttpDownloadJob (http_download_job.h)
// is the engine's job, natively and on Windows.
//
// Every poll read is an acquire of a value the job's worker publishes with release ordering.
// A poller reads Error() first, and relies on ContentLength(), Received() and Body() as final
// only once IsComplete() has answered true: the finished flag is the last thing a worker stores.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What one job is to fetch and where it keeps the body. Fields the job may need later are
// added here with a default, so every existing request stays valid.
struct cDownloadRequest
{
    // Host, then the path; no scheme.
    std::string url;
    // The body's file, relative to the current directory; empty keeps the body in memory.
    std::string localPath;
    // File mode: the folder, relative to the current directory, where a file listed under
    // PART_RESUME_MIN_SIZE (which keeps no part) receives its body before the body is moved
    // over `localPath`; empty, or a folder that cannot be used, puts the part beside the target.
    std::string partFolder;
    // File mode: the caller knows that no part record lay beside the target when the update
    // began, so a file that keeps no part need not look for one left by an earlier run.
    bool noPartRecord = false;
    // File mode: the listed version tag and size. A file listed with at least
    // PART_RESUME_MIN_SIZE bytes (net/part_record.h) keeps its part file and a record of these
    // two when its download ends without being whole; a later job for the same tag and size
    // continues that part with a range request instead of starting from byte 0.
    std::string version;
    uint64_t listedSize = 0; // at most 2^63 - 1
    // Called on the worker once the job has ended, finished or failed, after everything the
    // end announces has been published: how the owner learns of the end without waiting for
    // its next poll. Must be safe from any thread, also after the owner has let the job go.
    std::function<void()> notifyEnd;
    // Memory mode: runs on the worker over the whole body before the job counts as finished,
    // for the owner's work on the body that should not hold up the owner's thread. What it
    // writes is published to the poller with the finish.
    std::function<void(const char* body, int32_t length)> digestBody;
    // File mode: runs on the worker over every byte of the file in order, as it is stored,
    // for a digest of the whole file. When a kept part is continued its bytes come first,
    // read back from the part once, so the digest still covers the file from byte 0.
    std::function<void(const char* data, size_t size)> observeBytes;
    // File mode: runs on the worker once the body is whole and checked, just before the part
    // replaces the target; false fails the job with SF_ERROR_KEEP, the target as it was. How
    // a keyed launcher keeps the release's record before the release's first file takes its
    // place, without the write holding up the owner's thread. Must be safe from any thread.
    std::function<bool()> beforeReplace;
    // File mode, a file whose listed tag is a digest (every tag of a signed list, and every
    // tag make-version-list writes): the body must be the file the list names, checked while
    // it arrives (net/body_check.h), a continued part's kept bytes first. Its SHA-256 must
    // begin with `signedDigest` (the bytes of the listed tag) and it must hold exactly
    // `listedSize` bytes; otherwise the job fails with SF_ERROR_DIGEST or SF_ERROR_OVERSIZE,
    // and the part file never replaces the target and is not kept. A tag set by hand names no
    // bytes: such a file is taken at the length received.
    bool verifyBody = false;
    std::array<uint8_t, 16> signedDigest{};
    // With verifyBody: the tag comes from a signed list (a launcher built with a signing key),
    // so only what the signed record vouches for may stand in for the digest of the body. An
    // unsigned list's tag may be met by a block patch from any well-formed map that begins
    // with it, the patch's part held to that map's block digest.
    bool tagSigned = false;
    // With verifyBody, for a file the signed record gives a block digest: the body is held to
    // that digest (SHA-256 over the SHA-256 of each SIGN_BLOCK_SIZE block, net/block_digest.h)
    // instead of the tag, its blocks hashed side by side on a few threads of the job's own.
    bool verifyBlocks = false;
    std::array<uint8_t, 32> signedBlocksDigest{};
    // File mode, a listed file with a block map (net/block_map.h): the map's address. When the
    // target exists, the job reads it once for the blocks of the new file it still holds,
    // writes them into the part file and fetches only the rest with range requests; a
    // missing map, a server that answers a range with the whole file, or an old copy with
    // nothing in common make it fetch the whole file as without a map.
    std::string blockMapUrl;
    // A launcher built with a signing key uses only a map whose SHA-256 the signed record
    // gives (`signedMapDigest`); with verifyBody and no signed digest the map is not fetched.
    bool mapSigned = false;
    std::array<uint8_t, 32> signedMapDigest{};
};

class cDownloadJob
{
public:
    // Destroying a job waits until its worker is done with it: only do it to a complete job.
    virtual ~cDownloadJob() = default;

    // 0, or the job's result code (net/download_result.h); once set it does not change.
    virtual int32_t Error() const = 0;
    // True once the worker has stored the whole body and put it in place.
    virtual bool Finished() const = 0;
    // The announced length; 0 until the response header has been accepted.
    virtual int64_t ContentLength() const = 0;
    // Body bytes stored so far.
    virtual int64_t Received() const = 0;
    // Memory mode, once complete: ContentLength() bytes followed by a 0 byte.
    virtual const char* Body() const = 0;
    // The owner lets go of a job that may still be running, without waiting for its worker
    // (which may be blocked on the network for as long as the server likes). The job is not
    // destroyed; it ends with the process.
    virtual void Abandon() = 0;
    // Asks a running job to end soon without finishing: it then fails with SF_ERROR_STOPPED,
    // keeping a resumable part and deleting any other, unless it has already ended. Does not
    // wait; safe to call more than once.
    virtual void Stop() = 0;
    // Once the job has failed for the player's proxy (IsProxyFailure): the proxy's name,
    // "HOST:PORT", for the failure that names it. Empty for any other job.
    virtual std::string ProxyName() const { return {}; }
    // Finished or failed: the worker will store nothing more for the owner.
    bool Ended() const { return Error() != 0 || Finished(); }

    // Finished, with a length that is not 0 and every byte of it received. A job whose
    // response announced a length of 0 never completes.
    bool IsComplete() const
    {
        if (!Finished())
            return false;
        const int64_t length = ContentLength();
        return length != 0 && Received() == length;
    }
};

// A new job whose worker starts at once. Never null.
std::unique_ptr<cDownloadJob> NewDownloadJob(const cDownloadRequest& request);
