// The download job's block patch (net/download_job.h, blockMapUrl): on the job's worker, the
// new file is built in the part file from the blocks the installed old copy still holds and
// the missing ranges fetched from the server, checked whole, and moved over the old copy in
// the job's ordinary last step. The old copy is only read. Any step that cannot go on as a
// patch leaves no part behind and hands the job back to the whole download; a failure of the
// network or of the disk ends the job as it would a whole download, its part and the
// patch's record kept for the next run to continue.
//
// Memory: the map (about 20 bytes a block), the finder's index, one buffer of
// BLOCK_SCAN_CHUNK plus a block for each scanning thread (ended before the check), the
// reader's receive buffer and, while the part is checked, the block digest's hashers: under
// 45 MiB, whatever the file's size.
#include "net/block_map.h"
#include "net/block_match.h"
#include "net/part_record.h"
#include "update/release_record.h"
#include "win/download_job_win.h"
#include "win/range_fetch_win.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <thread>

namespace
{

// A map is about 20 bytes for each block of at least BLOCK_MAP_MIN_BLOCK bytes.
constexpr int32_t PATCH_MAP_LIMIT = 8 * 1024 * 1024;
constexpr size_t PATCH_CHECK_BUFFER = 1024 * 1024;

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool ReadRecordText(const std::wstring& path, std::string& text)
{
    cFile file;
    if (!file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING))
        return false;
    char buffer[256];
    DWORD count = 0;
    if (!file.Read(buffer, sizeof(buffer), count) || count == sizeof(buffer))
        return false;
    text.assign(buffer, count);
    return true;
}

bool WriteRecordText(const std::wstring& path, const std::string& text)
{
    cFile file;
    if (!file.Open(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS))
        return false;
    const bool written = file.WriteAll(text.data(), text.size());
    return file.Close() && written;
}

cScanSource SourceOf(cFile& file)
{
    cScanSource source;
    if (!file.Size(source.size))
        source.size = 0;
    source.read = [&file](uint64_t offset, uint8_t* buffer, size_t size)
    { return file.ReadAt(offset, buffer, size); };
    return source;
}

enum class ePatchStep
{
    GOES_ON,   // the step is done
    FALL_BACK, // no patch: the whole file is fetched instead
    ENDED,     // the job has failed (or finished)
};

} // namespace

// The job's friend for the patch's steps; it lives on the worker's stack for one job.
class cBlockPatch
{
public:
    explicit cBlockPatch(cWindowsDownloadJob& job) : m_job(job) {}

    // True when the job has ended; false when it is to fetch the whole file.
    bool Run()
    {
        ePatchStep step = Prepare();
        if (step == ePatchStep::GOES_ON)
            step = FindBlocks();
        if (step == ePatchStep::GOES_ON)
            step = FetchMissing();
        if (step == ePatchStep::GOES_ON)
            step = CheckAndFinish();
        if (step == ePatchStep::FALL_BACK && m_job.m_partCreated)
            m_job.DiscardPart();
        return step == ePatchStep::ENDED;
    }

private:
    ePatchStep Prepare()
    {
        if (!m_old.Open(m_job.m_localPath.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING))
            return ePatchStep::FALL_BACK;
        std::string bytes;
        const cFetchOutcome fetched =
            FetchHttp(m_job.m_blockMapUrl, cResumeRange{}, PATCH_MAP_LIMIT,
                      [&bytes](const char* data, size_t size)
                      {
                          bytes.append(data, size);
                          return 0;
                      });
        cSha256Value mapDigest{};
        if (fetched.code != 0 || !ParseBlockMap(bytes, m_map) ||
            m_map.fileSize != m_job.m_listedSize ||
            !Sha256Of(bytes.data(), bytes.size(), mapDigest))
            return ePatchStep::FALL_BACK;
        // A keyed launcher builds only from a map the signed record vouches for.
        if (m_job.m_bodyCheck.IsActive() &&
            (!m_job.m_mapSigned || mapDigest != m_job.m_signedMapDigest))
            return ePatchStep::FALL_BACK;
        // A tag that is a digest must be the map's file: a map of another release is not used.
        std::array<uint8_t, RECORD_TAG_DIGITS / 2> tag{};
        if (ParseDigestTag(m_job.m_version, tag) &&
            !std::equal(tag.begin(), tag.end(), m_map.fileDigest.begin()))
            return ePatchStep::FALL_BACK;

        if (const int32_t refused = m_job.m_bodyCheck.CheckLength(m_map.fileSize))
            return Failed(refused);
        const std::string record = FormatPatchRecord(m_job.m_version, m_job.m_listedSize,
                                                     HexText(mapDigest.data(), mapDigest.size()));
        std::string kept;
        m_continuing = ReadRecordText(m_job.m_recordPath, kept) && kept == record &&
                       m_job.m_file.Open(m_job.m_partPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         SHARE_ALL, OPEN_EXISTING);
        if (!m_continuing)
        {
            if (!m_job.m_file.Open(m_job.m_partPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   SHARE_ALL, CREATE_ALWAYS))
                return Failed(SF_ERROR_OPEN);
            // Down before the first block, so that a part left by a kill is known for what it
            // is; without it the part is simply not continued.
            if (!WriteRecordText(m_job.m_recordPath, record))
                DeleteFileW(m_job.m_recordPath.c_str());
        }
        m_job.m_partCreated = true;
        m_job.PublishLength(static_cast<int32_t>(m_map.fileSize));
        return ePatchStep::GOES_ON;
    }

    ePatchStep FindBlocks()
    {
        m_finder = std::make_unique<cBlockFinder>(m_map);
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        if (m_continuing && !m_finder->CheckInPlace(SourceOf(m_job.m_file)))
            return Failed(SF_ERROR_WRITE);
        const cPlaceBlock place = [this](uint32_t block, const uint8_t* data, size_t size)
        {
            if (!m_job.m_file.WriteAt(m_map.BlockOffset(block), data, size))
                return false;
            m_job.m_received.fetch_add(static_cast<int32_t>(size), std::memory_order_release);
            return true;
        };
        const cScanSource old = SourceOf(m_old);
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
        m_old.Close();
        return ePatchStep::GOES_ON;
    }

    ePatchStep FetchMissing()
    {
        const std::vector<cByteRange> ranges = m_finder->MissingRanges(BLOCK_RANGE_JOIN_GAP);
        uint64_t missing = 0;
        for (const cByteRange& range : ranges)
            missing += range.end - range.begin;
        // Progress from here: what is in place, then each fetched byte.
        m_job.m_received.store(static_cast<int32_t>(m_map.fileSize - missing),
                               std::memory_order_release);
        for (const cByteRange& range : ranges)
        {
            uint64_t at = range.begin;
            const cResumeRange asked{static_cast<int32_t>(range.begin),
                                     static_cast<int32_t>(m_map.fileSize),
                                     static_cast<int32_t>(range.end)};
            const cFetchOutcome fetched =
                FetchHttp(m_job.m_url, asked, static_cast<int32_t>(m_map.fileSize),
                          [this, &at](const char* data, size_t size)
                          {
                              if (!m_job.m_file.WriteAt(at, data, size))
                                  return SF_ERROR_WRITE;
                              at += size;
                              m_job.m_received.fetch_add(static_cast<int32_t>(size),
                                                         std::memory_order_release);
                              return 0;
                          });
            if (fetched.noRange)
                return ePatchStep::FALL_BACK;
            if (fetched.code != 0)
                return Failed(fetched.code);
        }
        return ePatchStep::GOES_ON;
    }

    // The part is read once, in order, for the digest the job checks a download with (the
    // signed one of a keyed launcher, else the map's), and for the job's observer.
    ePatchStep CheckAndFinish()
    {
        cBodyCheck mapCheck;
        const bool signedCheck = m_job.m_bodyCheck.IsActive();
        cBodyCheck& check = signedCheck ? m_job.m_bodyCheck : mapCheck;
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
            if (!m_job.m_file.ReadAt(at, buffer.get(), size))
                return Failed(SF_ERROR_WRITE);
            if (m_job.m_observeBytes)
                m_job.m_observeBytes(buffer.get(), size);
            if (const int32_t refused = check.AddPiece(buffer.get(), size))
                return Failed(refused);
            at += size;
        }
        // Bytes that are not the map's file (an old copy changed while it was read, a server
        // that sent other bytes for a range) are not patched further: the whole file comes.
        if (!signedCheck && mapCheck.CheckWhole() != 0)
            return ePatchStep::FALL_BACK;
        m_job.m_received.store(static_cast<int32_t>(m_map.fileSize), std::memory_order_release);
        // The job's own last step: the signed check, the move over the old copy, the record.
        if (const int32_t code = m_job.Finish())
            return Failed(code);
        return ePatchStep::ENDED;
    }

    ePatchStep Failed(int32_t code)
    {
        m_job.Fail(code);
        return ePatchStep::ENDED;
    }

    cWindowsDownloadJob& m_job;
    cFile m_old;
    cBlockMap m_map;
    std::unique_ptr<cBlockFinder> m_finder;
    bool m_continuing = false;
};

bool RunBlockPatch(cWindowsDownloadJob& job)
{
    if (job.m_blockMapUrl.empty() || job.m_inMemory || job.m_listedSize < BLOCK_MAP_MIN_FILE_SIZE ||
        job.m_listedSize > 0x7FFFFFFFu)
        return false;
    // Whatever the patch's state, a target that cannot be replaced is refused before any work,
    // as the whole download refuses it.
    const DWORD attributes = GetFileAttributesW(job.m_localPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    cBlockPatch patch(job);
    return patch.Run();
}
