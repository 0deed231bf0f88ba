#include "download/part_store.h"

#include "net/download_limits.h"
#include "net/download_result.h"
#include "net/part_record.h"
#include "product/installation_names.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace
{

std::string SidePathFor(const std::string& localPath, const char* suffix)
{
    return localPath.empty() ? std::string() : localPath + suffix;
}

// The part's place in the part folder: the folder stays small, so a name of the process's own
// (a count) is enough. One launcher works on an installation at a time, and an ordinary start
// clears what a killed one left there.
std::string StagedPartPath(const std::string& folder)
{
    static std::atomic<uint32_t> count{0};
    return folder + LocalPathSeparator() +
           std::to_string(count.fetch_add(1, std::memory_order_relaxed)) + INSTALL_PART_SUFFIX;
}

// The folder a new part of `request` starts in; empty for beside the target. A part that may
// be kept stays beside its target, where the next run looks for it, and so does a block
// patch's, which is written from the old copy next to it.
std::string PartFolderOf(const cDownloadRequest& request)
{
    if (request.localPath.empty() || request.partFolder.empty() ||
        request.listedSize >= PART_RESUME_MIN_SIZE || !request.blockMapUrl.empty())
        return std::string();
    return request.partFolder;
}

} // namespace

bool KeepsPart(const cDownloadRequest& request)
{
    return !request.localPath.empty() && request.listedSize >= PART_RESUME_MIN_SIZE;
}

cPartStore::cPartStore(const cDownloadRequest& request)
    : m_targetPath(request.localPath),
      m_partPath(SidePathFor(request.localPath, INSTALL_PART_SUFFIX)), m_besidePartPath(m_partPath),
      m_partFolder(PartFolderOf(request)), m_noPartRecord(request.noPartRecord),
      m_version(request.version), m_listedSize(request.listedSize), m_keepsPart(KeepsPart(request)),
      m_recordPath(SidePathFor(request.localPath, INSTALL_PART_RECORD_SUFFIX)),
      m_beforeReplace(request.beforeReplace), m_observeBytes(request.observeBytes)
{
    if (request.verifyBody && !request.localPath.empty())
    {
        m_bodyCheck.Require(request.signedDigest, request.listedSize);
        if (request.verifyBlocks)
            m_bodyCheck.RequireBlocks(request.signedBlocksDigest);
    }
}

int32_t cPartStore::Open(int64_t length, int64_t resumedFrom)
{
    // A body longer than the signed list allows is refused before anything is created.
    if (const int32_t refused = m_bodyCheck.CheckLength(length))
        return refused;
    // A target that could not be replaced is refused before anything is written, rather than
    // after the whole download. A part in the part folder is small: its target is looked at
    // once, at the end, by the search that checks its path (under Wine each look at a name
    // that does not exist yet reads its whole folder).
    if (m_partFolder.empty() && TargetStateOf(m_targetPath) == eTargetState::UNREPLACEABLE)
        return SF_ERROR_OPEN;
    if (resumedFrom > 0)
    {
        const int32_t code = OpenKeptPart(static_cast<uint64_t>(resumedFrom));
        if (code == 0)
            m_flusher.Start(*m_file);
        return code;
    }
    if (!CreatePart())
        return SF_ERROR_OPEN;
    m_partCreated = true;
    m_flusher.Start(*m_file);
    // The record goes down before the first body byte, so that a part left by a kill or a
    // crash is known for what it is. Without it the part is simply not continued.
    if (m_keepsPart && !WriteSmallFile(m_recordPath, FormatPartRecord({m_version, m_listedSize})))
        RemoveFile(m_recordPath);
    return 0;
}

bool cPartStore::CreatePart()
{
    if (!m_partFolder.empty())
    {
        m_partPath = StagedPartPath(m_partFolder);
        if ((m_file = OpenPartFile(m_partPath, ePartOpen::CREATE_FOR_WRITING)))
            return true;
        // The first small download of a run makes the folder; a failure here (it exists
        // already, made by a download beside this one) shows in the second attempt.
        MakeFolder(m_partFolder);
        if ((m_file = OpenPartFile(m_partPath, ePartOpen::CREATE_FOR_WRITING)))
            return true;
        // A folder that cannot be had (a file of that name, no right to make it): the part
        // goes beside the target, as a large one does.
        m_partPath = m_besidePartPath;
    }
    m_file = OpenPartFile(m_partPath, ePartOpen::CREATE_FOR_WRITING);
    return m_file != nullptr;
}

bool cPartStore::MovePartBesideTarget()
{
    const std::unique_ptr<cPartFile> part =
        OpenPartFile(m_partPath, ePartOpen::EXISTING_FOR_READING);
    std::unique_ptr<cPartFile> beside =
        part ? OpenPartFile(m_besidePartPath, ePartOpen::CREATE_FOR_WRITING) : nullptr;
    if (!beside)
        return false;
    // Flushed for the same reason as the part itself: the move must not reach the disk first.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[SF_RECEIVE_BUFFER]);
    uint64_t size = 0;
    bool copied = buffer != nullptr && part->Size(size);
    for (uint64_t at = 0; copied && at < size;)
    {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(SF_RECEIVE_BUFFER, size - at));
        copied = part->ReadAt(at, buffer.get(), piece) && beside->WriteAt(at, buffer.get(), piece);
        at += piece;
    }
    if (!copied || !beside->Flush() || !beside->Close())
    {
        beside.reset();
        RemoveFile(m_besidePartPath);
        return false;
    }
    part->Close();
    RemoveFile(m_partPath);
    m_partPath = m_besidePartPath;
    return true;
}

int32_t cPartStore::OpenKeptPart(uint64_t keep)
{
    if (!(m_file = OpenPartFile(m_partPath, ePartOpen::EXISTING_FOR_WRITING)))
        return SF_ERROR_OPEN;
    m_partCreated = true;
    // Anything past the bytes the server continues from is cut away.
    if (!m_file->CutAt(keep))
        return SF_ERROR_WRITE;
    if (m_observeBytes || m_bodyCheck.IsActive())
        if (const int32_t code = ObserveKeptBytes(keep))
            return code;
    return 0;
}

int32_t cPartStore::ObserveKeptBytes(uint64_t keep)
{
    const std::unique_ptr<cPartFile> part =
        OpenPartFile(m_partPath, ePartOpen::EXISTING_FOR_READING);
    if (!part)
        return SF_ERROR_OPEN;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[SF_RECEIVE_BUFFER]);
    if (!buffer)
        return SF_ERROR_MEMORY;
    for (uint64_t at = 0; at < static_cast<uint64_t>(keep);)
    {
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(static_cast<uint64_t>(keep) - at, SF_RECEIVE_BUFFER));
        if (!part->ReadAt(at, buffer.get(), want))
            return SF_ERROR_OPEN;
        if (m_observeBytes)
            m_observeBytes(buffer.get(), want);
        if (const int32_t refused = m_bodyCheck.AddPiece(buffer.get(), want))
            return refused;
        at += want;
    }
    return 0;
}

cResumeRange cPartStore::FindResumablePart()
{
    if (!m_keepsPart)
        return {};
    std::string text;
    cPartRecord record;
    const bool recordRead = ReadSmallFile(m_recordPath, 64, text) && ParsePartRecord(text, record);
    uint64_t partLength = 0;
    if (!FileSizeOf(m_partPath, partLength))
        partLength = 0;
    const uint64_t kept = ResumableBytes(recordRead, record, m_version, m_listedSize, partLength);
    if (kept == 0)
    {
        // Bytes of another tag, another size, or of unknown origin: never continued.
        Discard();
        return {};
    }
    return cResumeRange{static_cast<int64_t>(kept), static_cast<int64_t>(m_listedSize)};
}

void cPartStore::Discard()
{
    CloseFile();
    RemoveFile(m_partPath);
    RemoveFile(m_recordPath);
    m_partCreated = false;
}

void cPartStore::CloseFile()
{
    // The flusher's thread may be in the middle of a flush of the file.
    m_flusher.Stop();
    m_file.reset();
}

bool cPartStore::OpenPatchPart(bool continuing)
{
    CloseFile();
    m_file = OpenPartFile(m_partPath, continuing ? ePartOpen::EXISTING_FOR_READ_WRITE
                                                 : ePartOpen::CREATE_FOR_READ_WRITE);
    m_partCreated = m_partCreated || m_file != nullptr;
    return m_file != nullptr;
}

int32_t cPartStore::Store(const char* data, size_t size)
{
    if (const int32_t refused = m_bodyCheck.AddPiece(data, size))
        return refused;
    if (!m_file->Append(data, size))
        return SF_ERROR_WRITE;
    if (!m_flusher.Written(size))
        return SF_ERROR_WRITE;
    if (m_observeBytes)
        m_observeBytes(data, size);
    return 0;
}

int32_t cPartStore::Finish()
{
    // The body is on the disk before the move makes it the target, or a power loss could
    // leave the target's name on a file cut short.
    const bool closed = m_flusher.Stop() && m_file->Flush() && m_file->Close();
    CloseFile();
    if (!closed)
        return SF_ERROR_WRITE;
    const cTargetLook target = LookAtTarget(m_targetPath);
    // The refusal Open gives any other target, with the same code.
    if (!m_partFolder.empty() && target.ownPath && target.state == eTargetState::UNREPLACEABLE)
        return SF_ERROR_OPEN;
    // Checked before the part becomes the target, and so before a new launcher downloaded
    // this way can ever be started.
    if (const int32_t refused = m_bodyCheck.CheckWhole())
        return refused;
    // The listed name must not replace another file of the installation.
    if (!target.ownPath)
        return SF_ERROR_ALIAS;
    if (m_beforeReplace && !m_beforeReplace())
        return SF_ERROR_KEEP;
    // One step from the old content (or none) to the whole new file.
    const eReplace replaced = ReplaceTarget(m_partPath, m_targetPath);
    if (replaced != eReplace::REPLACED)
    {
        const bool staged = m_partPath != m_besidePartPath;
        // No folder to put the target in: a part beside it could not have been made.
        if (staged && replaced == eReplace::NO_FOLDER)
            return SF_ERROR_OPEN;
        // A target in a folder mounted from another volume than the part folder.
        if (!staged || replaced != eReplace::OTHER_VOLUME || !MovePartBesideTarget() ||
            ReplaceTarget(m_partPath, m_targetPath) != eReplace::REPLACED)
            return SF_ERROR_REPLACE;
    }
    m_partCreated = false;
    // Only a large file writes a record, but an earlier run may have left one for a name that
    // was listed large then, with its part beside the target. Looking is much cheaper under
    // Wine than a delete that finds nothing, and it comes once for every small file.
    if (m_keepsPart || (!m_noPartRecord && PathExists(m_recordPath)))
    {
        RemoveFile(m_recordPath);
        if (m_partPath != m_besidePartPath)
            RemoveFile(m_besidePartPath);
    }
    return 0;
}

void cPartStore::Fail(int32_t code)
{
    CloseFile();
    // A large file's part stays, with its record, for the next run to continue; a small one
    // is fetched again whole. Bytes that are not the signed file's, or that would meet another
    // file again, are never kept: continuing them could only fail again.
    const bool refused =
        code == SF_ERROR_DIGEST || code == SF_ERROR_OVERSIZE || code == SF_ERROR_ALIAS;
    if (m_partCreated && (!m_keepsPart || refused))
    {
        RemoveFile(m_partPath);
        if (m_keepsPart)
            RemoveFile(m_recordPath);
        m_partCreated = false;
    }
}
