// The download job's block patch (download/download_job.h, blockMapUrl): on the job's worker, the
// new file is built in the part file from the blocks the installed old copy still holds and
// the missing ranges fetched from the server, checked whole, and moved over the old copy in
// the job's ordinary last step. The old copy is only read. Any step that cannot go on as a
// patch leaves no part behind and hands the job back to the whole download; a failure of the
// network or of the disk ends the job as it would a whole download, its part and the
// patch's record kept for the next run to continue.
//
// Memory: the map (about 20 bytes a block), the finder's index, one buffer of
// BLOCK_SCAN_CHUNK plus a block for each scanning thread (ended before the fetch), then the
// receive buffers of the PATCH_FETCHERS fetchers beside the 4 MiB buffers of the block
// digest's hashers: under 45 MiB, whatever the file's size.
//
// A stop of the job reaches every phase: the map's fetch and each range's are the job's
// (download/http_fetch.h), and the scans of the old copy and of the part, and the hashers,
// look at it between their reads. A stopped patch fails with SF_ERROR_STOPPED and keeps its
// part and record for the next run, as a stopped download of a large file does.
#include "download/block_patch.h"

#include "download/http_fetch.h"
#include "download/job_state.h"
#include "download/part_flusher.h"
#include "net/block_digest.h"
#include "net/block_map.h"
#include "net/block_match.h"
#include "net/download_limits.h"
#include "net/download_result.h"
#include "net/part_record.h"
#include "net/sha256.h"
#include "product/hex_text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

// A map is about 20 bytes for each block of at least BLOCK_MAP_MIN_BLOCK bytes.
constexpr int32_t PATCH_MAP_LIMIT = 8 * 1024 * 1024;
constexpr size_t PATCH_CHECK_BUFFER = 1024 * 1024;

// A file to scan; its reads fail once the job is to stop, which ends the scan.
cScanSource SourceOf(cPartFile& file, const cJobStop& stop)
{
    cScanSource source;
    if (!file.Size(source.size))
        source.size = 0;
    source.read = [&file, &stop](uint64_t offset, uint8_t* buffer, size_t size)
    { return !stop.Requested() && file.ReadAt(offset, buffer, size); };
    return source;
}

// A fetch's body handed piece by piece to `store`; the header needs nothing.
class cPieceSink final : public cFetchSink
{
public:
    explicit cPieceSink(std::function<int32_t(const char* data, size_t size)> store)
        : m_store(std::move(store))
    {
    }
    int32_t Header(const cReceiveStep&) override { return 0; }
    int32_t Piece(const char* data, size_t size) override { return m_store(data, size); }

private:
    const std::function<int32_t(const char* data, size_t size)> m_store;
};

// Ranges fetched side by side: enough to hide most of the round trips of each range, few
// enough that a player's link and the server see a handful of connections at most.
constexpr size_t PATCH_FETCHERS = 4;

// What the fetcher and hasher threads of one FetchMissing share. The lists of ranges and
// blocks are fixed before the threads start; every other field is written under `mutex`, by
// the thread named beside it, and read under it by the others and, once they are joined, by
// the worker. `stopping` is atomic besides so that a fetch in progress sees it between pieces.
struct cPatchWork
{
    // The blocks the scan held whole at their own offsets (cBlockFinder::HeldWhole) come with
    // their digests, the map's, and are not read back.
    cPatchWork(const std::vector<cByteRange>& missing, const cBlockMap& map,
               const cBlockFinder& finder)
        : ranges(missing), digests(SignBlockCountFor(map.fileSize)),
          rangesPending(digests.size(), 0)
    {
        for (const cByteRange& range : ranges)
            for (uint64_t block = range.begin / SIGN_BLOCK_SIZE;
                 block <= (range.end - 1) / SIGN_BLOCK_SIZE; ++block)
                ++rangesPending[static_cast<size_t>(block)];
        for (size_t block = 0; block < rangesPending.size(); ++block)
        {
            if (finder.HeldWhole(block))
            {
                digests[block] = map.signBlockDigests[block];
                ++hashed;
            }
            else
            {
                ++toHash;
                if (rangesPending[block] == 0)
                    ready.push_back(block);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    const std::vector<cByteRange> ranges;
    std::vector<cSha256Value> digests;   // the hasher of each block
    std::vector<uint32_t> rangesPending; // per block, its ranges not yet in the part (fetchers)
    std::vector<size_t> ready;           // blocks whose bytes are all in the part (fetchers)
    size_t toHash = 0;                   // fixed: the blocks to read back and hash
    size_t nextReady = 0;                // hashers
    size_t hashed = 0;                   // hashers (the held blocks before they start)
    size_t nextRange = 0;                // fetchers
    size_t fetchersLeft = 0;             // each fetcher as it ends
    std::atomic<bool> stopping{false};   // the first thread that fails
    int32_t code = 0;                    // the first thread that fails
    bool noRange = false;                // the first fetcher that fails
    bool hashFailed = false;             // hashers
};

enum class ePatchStep
{
    GOES_ON,   // the step is done
    FALL_BACK, // no patch: the whole file is fetched instead
    ENDED,     // the job has failed (or finished)
};

} // namespace

// The patch's steps on one job; it lives on the worker's stack for one job.
class cBlockPatch
{
public:
    explicit cBlockPatch(cJobState& job)
        : m_job(job), m_request(job.Request()), m_store(job.Store()), m_stop(job.StopSignal()),
          m_tagSigned(m_request.verifyBody && m_request.tagSigned)
    {
    }

    // True when the job has ended; false when it is to fetch the whole file.
    bool Run()
    {
        ePatchStep step = Prepare();
        if (step == ePatchStep::GOES_ON)
        {
            m_flusher.Start(m_store.File());
            step = FindBlocks();
        }
        if (step == ePatchStep::GOES_ON)
            step = FetchMissing();
        // Done with the part before the check reads it and the job's last step closes it.
        if (!m_flusher.Stop() && step == ePatchStep::GOES_ON)
            step = Failed(SF_ERROR_WRITE);
        if (step == ePatchStep::GOES_ON)
            step = CheckAndFinish();
        // A step cut short by a stop is no reason to give the patch up: the job fails as
        // stopped, and its part stays for the next run to continue.
        if (step == ePatchStep::FALL_BACK && m_stop.Requested())
            step = Failed(SF_ERROR_STOPPED);
        if (step == ePatchStep::FALL_BACK && m_store.HasPart())
            m_job.DiscardPart();
        return step == ePatchStep::ENDED;
    }

private:
    ePatchStep Prepare()
    {
        if (!(m_old = OpenPartFile(m_store.TargetPath(), ePartOpen::OLD_COPY)))
            return ePatchStep::FALL_BACK;
        std::string bytes;
        cPieceSink mapSink(
            [&bytes](const char* data, size_t size)
            {
                bytes.append(data, size);
                return 0;
            });
        const cFetchOutcome fetched =
            FetchHttp(cFetch{m_request.blockMapUrl, cResumeRange{}, PATCH_MAP_LIMIT, false},
                      m_job.ReceiveBuffer(), m_stop, mapSink);
        cSha256Value mapDigest{};
        if (fetched.code != 0 || !ParseBlockMap(bytes, m_map) ||
            m_map.fileSize != m_request.listedSize ||
            !Sha256Of(bytes.data(), bytes.size(), mapDigest))
            return ePatchStep::FALL_BACK;
        // A keyed launcher builds only from a map the signed record vouches for.
        if (m_tagSigned && (!m_request.mapSigned || mapDigest != m_request.signedMapDigest))
            return ePatchStep::FALL_BACK;
        // A tag that is a digest must be the map's file: a map of another release is not used.
        std::array<uint8_t, DIGEST_TAG_DIGITS / 2> tag{};
        if (ParseDigestTag(m_request.version, tag) &&
            !std::equal(tag.begin(), tag.end(), m_map.fileDigest.begin()))
            return ePatchStep::FALL_BACK;

        if (const int32_t refused =
                m_store.Check().CheckLength(static_cast<int64_t>(m_map.fileSize)))
            return Failed(refused);
        const std::string record = FormatPatchRecord(m_request.version, m_request.listedSize,
                                                     HexText(mapDigest.data(), mapDigest.size()));
        std::string kept;
        m_continuing = ReadSmallFile(m_store.RecordPath(), 255, kept) && kept == record &&
                       m_store.OpenPatchPart(true);
        if (!m_continuing)
        {
            if (!m_store.OpenPatchPart(false))
                return Failed(SF_ERROR_OPEN);
            // Down before the first block, so that a part left by a kill is known for what it
            // is; without it the part is simply not continued.
            if (!WriteSmallFile(m_store.RecordPath(), record))
                RemoveFile(m_store.RecordPath());
        }
        m_job.PublishLength(static_cast<int64_t>(m_map.fileSize));
        return ePatchStep::GOES_ON;
    }

    ePatchStep FindBlocks()
    {
        m_finder = std::make_unique<cBlockFinder>(m_map);
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        if (m_continuing && !m_finder->CheckInPlace(SourceOf(m_store.File(), m_stop)))
            return Failed(m_stop.Requested() ? SF_ERROR_STOPPED : SF_ERROR_WRITE);
        const cPlaceBlock place = [this](uint32_t block, const uint8_t* data, size_t size)
        {
            if (!m_store.File().WriteAt(m_map.BlockOffset(block), data, size))
                return false;
            m_flusher.Written(size);
            m_job.AddReceived(size);
            return true;
        };
        const cScanSource old = SourceOf(*m_old, m_stop);
        // An unrelated old copy costs only the probe's windows, not a scan of all of it.
        if (m_finder->FoundCount() == 0)
        {
            if (!m_finder->Scan(old, m_finder->ProbeSpans(old.size), threads, place))
                return ePatchStep::FALL_BACK;
            if (m_finder->FoundCount() == 0)
                return ePatchStep::FALL_BACK;
        }
        if (!m_finder->Scan(old, m_finder->WholeSpan(old.size), threads, place) ||
            !m_finder->FindLeftovers(old, place))
            return ePatchStep::FALL_BACK;
        m_old.reset();
        return ePatchStep::GOES_ON;
    }

    // The missing ranges are fetched on up to PATCH_FETCHERS threads at once, each range
    // written at its own offset, so the order in which they end does not matter; over a long
    // round trip a range costs its round trips far more than its bytes, and a new connection
    // starts in TCP's slow start, so each fetcher takes a connection kept open (the map's
    // first) and keeps its own for its next range. Meanwhile up to BLOCK_HASHERS_LIMIT
    // threads read back each 4 MiB block of the part (SIGN_BLOCK_SIZE) that the scan did not
    // hold whole, as soon as no range still to come touches it, and hash it for the block
    // digest, so the check costs little beyond the fetch. The threads are this step's and end
    // before it returns.
    ePatchStep FetchMissing()
    {
        const std::vector<cByteRange> ranges = m_finder->MissingRanges(BLOCK_RANGE_JOIN_GAP);
        uint64_t missing = 0;
        for (const cByteRange& range : ranges)
            missing += range.end - range.begin;
        // Progress from here: what is in place, then each fetched byte.
        m_job.SetReceived(static_cast<int64_t>(m_map.fileSize - missing));

        cPatchWork work(ranges, m_map, *m_finder);
        // A keyed launcher's check is the signed block digest (the map's is vouched for by the
        // same record); without a key the map's block digest. An observer of the bytes wants
        // them in order, and is served by the check that reads the part in order.
        const bool signedCheck = m_tagSigned;
        const bool hashing = !m_request.observeBytes;
        std::vector<std::unique_ptr<uint8_t[]>> buffers;
        if (hashing)
        {
            const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
            const size_t count =
                std::min<size_t>(std::min(BLOCK_HASHERS_LIMIT, processors), work.toHash);
            for (size_t i = 0; i < count; ++i)
            {
                std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[SIGN_BLOCK_SIZE]);
                if (!buffer)
                    break;
                buffers.push_back(std::move(buffer));
            }
        }
        const size_t fetchers = std::min<size_t>(PATCH_FETCHERS, ranges.size());
        work.fetchersLeft = fetchers;
        std::vector<std::thread> threads;
        try
        {
            for (size_t i = 0; i < fetchers; ++i)
                threads.emplace_back([this, &work] { FetchRanges(work); });
            for (std::unique_ptr<uint8_t[]>& buffer : buffers)
                threads.emplace_back([this, &work, raw = buffer.get()] { HashBlocks(work, raw); });
        }
        catch (const std::system_error&)
        {
            std::lock_guard<std::mutex> hold(work.mutex);
            work.stopping.store(true, std::memory_order_relaxed);
            work.code = work.code != 0 ? work.code : SF_ERROR_WORKER;
            // The fetchers never started end the count here, so that the hashers do not wait.
            work.fetchersLeft -= fetchers - std::min(fetchers, threads.size());
            work.changed.notify_all();
        }
        for (std::thread& thread : threads)
            thread.join();

        if (work.noRange)
            return ePatchStep::FALL_BACK;
        if (work.code != 0)
            return Failed(work.code);
        if (!hashing || (buffers.empty() && work.toHash > 0) || work.hashed != work.digests.size())
            return ePatchStep::GOES_ON;
        cSha256 whole;
        whole.Add(work.digests.data(), work.digests.size() * sizeof(work.digests[0]));
        std::array<uint8_t, 32> digest{};
        if (work.hashFailed || !whole.Finish(digest))
            return signedCheck ? Failed(SF_ERROR_DIGEST) : ePatchStep::FALL_BACK;
        if (signedCheck)
        {
            // Without a signed block digest to hold it to, the part is read in order instead.
            if (!m_store.Check().TakeBlocksDigest(digest, m_map.fileSize))
                return ePatchStep::GOES_ON;
        }
        // Bytes that are not the map's file (an old copy changed while it was read, a server
        // that sent other bytes for a range) are not patched further: the whole file comes.
        else if (digest != m_map.blocksDigest || !VouchForListedTag())
            return ePatchStep::FALL_BACK;
        m_checked = true;
        return ePatchStep::GOES_ON;
    }

    // A fetcher thread: takes the next range until none is left or the step stops.
    void FetchRanges(cPatchWork& work)
    {
        // One receive buffer for all the fetcher's ranges; without it the first fetch fails.
        const std::unique_ptr<char[]> receiveBuffer(new (std::nothrow) char[SF_RECEIVE_BUFFER]);
        for (;;)
        {
            size_t index = 0;
            {
                std::lock_guard<std::mutex> hold(work.mutex);
                if (work.stopping.load(std::memory_order_relaxed) ||
                    work.nextRange == work.ranges.size())
                    break;
                index = work.nextRange++;
            }
            const cByteRange& range = work.ranges[index];
            uint64_t at = range.begin;
            const cResumeRange asked{static_cast<int64_t>(range.begin),
                                     static_cast<int64_t>(m_map.fileSize),
                                     static_cast<int64_t>(range.end)};
            cPieceSink rangeSink(
                [this, &work, &at](const char* data, size_t size)
                {
                    // Another fetcher has failed: this one's code is not kept.
                    if (work.stopping.load(std::memory_order_relaxed))
                        return SF_ERROR_WORKER;
                    if (!m_store.File().WriteAt(at, data, size))
                        return SF_ERROR_WRITE;
                    m_flusher.Written(size);
                    at += size;
                    m_job.AddReceived(size);
                    return 0;
                });
            const cFetchOutcome fetched =
                FetchHttp(cFetch{m_request.url, asked, static_cast<int64_t>(m_map.fileSize), false},
                          receiveBuffer.get(), m_stop, rangeSink);
            std::lock_guard<std::mutex> hold(work.mutex);
            if (fetched.noRange || fetched.code != 0)
            {
                if (!work.stopping.load(std::memory_order_relaxed))
                {
                    work.noRange = fetched.noRange;
                    work.code = fetched.code;
                }
                work.stopping.store(true, std::memory_order_relaxed);
                work.changed.notify_all();
                break;
            }
            for (uint64_t block = range.begin / SIGN_BLOCK_SIZE;
                 block <= (range.end - 1) / SIGN_BLOCK_SIZE; ++block)
                if (--work.rangesPending[static_cast<size_t>(block)] == 0)
                    work.ready.push_back(static_cast<size_t>(block));
            work.changed.notify_all();
        }
        std::lock_guard<std::mutex> hold(work.mutex);
        --work.fetchersLeft;
        work.changed.notify_all();
    }

    // A hasher thread: reads back and hashes each block once all its bytes are in the part.
    void HashBlocks(cPatchWork& work, uint8_t* buffer)
    {
        std::unique_lock<std::mutex> hold(work.mutex);
        for (;;)
        {
            work.changed.wait(hold,
                              [&]
                              {
                                  return work.stopping.load(std::memory_order_relaxed) ||
                                         work.nextReady < work.ready.size() ||
                                         work.fetchersLeft == 0;
                              });
            if (work.stopping.load(std::memory_order_relaxed) ||
                work.nextReady == work.ready.size())
                return;
            const size_t block = work.ready[work.nextReady++];
            hold.unlock();
            const uint64_t offset = static_cast<uint64_t>(block) * SIGN_BLOCK_SIZE;
            const size_t size =
                static_cast<size_t>(std::min<uint64_t>(SIGN_BLOCK_SIZE, m_map.fileSize - offset));
            const bool stopped = m_stop.Requested();
            const bool read = !stopped && m_store.File().ReadAt(offset, buffer, size);
            cSha256Value digest{};
            const bool hashed = read && Sha256Of(buffer, size, digest);
            hold.lock();
            if (!read)
            {
                if (!work.stopping.load(std::memory_order_relaxed))
                    work.code = stopped ? SF_ERROR_STOPPED : SF_ERROR_WRITE;
                work.stopping.store(true, std::memory_order_relaxed);
                work.changed.notify_all();
                return;
            }
            work.digests[block] = digest;
            work.hashFailed = work.hashFailed || !hashed;
            ++work.hashed;
        }
    }

    // The check a download gets, then the job's last step. Unless the blocks were hashed while
    // the ranges came, the part is read once, in order, for the digest the job checks a
    // download with (the signed one of a keyed launcher, else the map's), and for the job's
    // observer.
    ePatchStep CheckAndFinish()
    {
        if (!m_checked)
            if (const ePatchStep step = CheckInOrder(); step != ePatchStep::GOES_ON)
                return step;
        m_job.SetReceived(static_cast<int64_t>(m_map.fileSize));
        // The job's own last step: the signed check, the move over the old copy, the record.
        if (const int32_t code = m_job.Finish())
            return Failed(code);
        return ePatchStep::ENDED;
    }

    ePatchStep CheckInOrder()
    {
        cBodyCheck mapCheck;
        const bool signedCheck = m_tagSigned;
        cBodyCheck& check = signedCheck ? m_store.Check() : mapCheck;
        if (!signedCheck)
        {
            std::array<uint8_t, BODY_TAG_BYTES> tag{};
            std::copy_n(m_map.fileDigest.begin(), tag.size(), tag.begin());
            mapCheck.Require(tag, m_map.fileSize);
            mapCheck.RequireBlocks(m_map.blocksDigest);
        }
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[PATCH_CHECK_BUFFER]);
        if (!buffer)
            return Failed(SF_ERROR_MEMORY);
        for (uint64_t at = 0; at < m_map.fileSize;)
        {
            const size_t size =
                static_cast<size_t>(std::min<uint64_t>(PATCH_CHECK_BUFFER, m_map.fileSize - at));
            if (m_stop.Requested())
                return Failed(SF_ERROR_STOPPED);
            if (!m_store.File().ReadAt(at, buffer.get(), size))
                return Failed(SF_ERROR_WRITE);
            if (m_request.observeBytes)
                m_request.observeBytes(buffer.get(), size);
            if (const int32_t refused = check.AddPiece(buffer.get(), size))
                return Failed(refused);
            at += size;
        }
        // Bytes that are not the map's file (an old copy changed while it was read, a server
        // that sent other bytes for a range) are not patched further: the whole file comes.
        if (!signedCheck && (mapCheck.CheckWhole() != 0 || !VouchForListedTag()))
            return ePatchStep::FALL_BACK;
        return ePatchStep::GOES_ON;
    }

    // The part has been held to the map's block digest, and Prepare held the map to the
    // listed tag and size: an unsigned list's check of the body is met. True as well when the
    // job checks no tag (one set by hand).
    bool VouchForListedTag()
    {
        return !m_store.Check().IsActive() || m_store.Check().TakeVouchedBody(m_map.fileSize);
    }

    ePatchStep Failed(int32_t code)
    {
        // The flusher is done with the part before the job closes it.
        m_flusher.Stop();
        m_job.Fail(code);
        return ePatchStep::ENDED;
    }

    cJobState& m_job;
    const cDownloadRequest& m_request;
    cPartStore& m_store;
    cJobStop& m_stop;
    // The check's tag is a signed one: then only a map the record vouches for is used.
    const bool m_tagSigned;
    std::unique_ptr<cPartFile> m_old;
    cBlockMap m_map;
    std::unique_ptr<cBlockFinder> m_finder;
    cPartFlusher m_flusher;
    bool m_continuing = false;
    // The part's block digest was held to the check while the ranges came (FetchMissing).
    bool m_checked = false;
};

bool RunBlockPatch(cJobState& job)
{
    const cDownloadRequest& request = job.Request();
    if (request.blockMapUrl.empty() || job.InMemory() ||
        request.listedSize < BLOCK_MAP_MIN_FILE_SIZE)
        return false;
    // Whatever the patch's state, a target that cannot be replaced is refused before any work,
    // as the whole download refuses it.
    if (TargetStateOf(request.localPath) != eTargetState::REPLACEABLE)
        return false;
    cBlockPatch patch(job);
    return patch.Run();
}
