// Where a file-mode download keeps its body until it is whole: the part file, the record
// beside a part that may be continued, the resume decision, the check of the body against
// the signed list, and the move of the whole part over the target. A target is never left
// holding part of a body: the part becomes the target in one step, once it is whole and
// checked, or goes (or stays for a later run to continue) when the download fails.
//
// A file that keeps no part starts it in the request's part folder, where creating a name is
// cheap under Wine; it goes beside the target ("<target>.part") when that folder cannot be
// used, the target lies on another volume, or the part may be kept: the next run looks for a
// kept part beside its target, and a block patch writes its part next to the old copy.
//
// Threads: the job's worker alone, but for the part file itself, which a block patch's
// threads read and write at their own offsets (cPartFile), and which the flusher's thread
// flushes while the worker writes (download/part_flusher.h).
#pragma once

#include "download/download_job.h"
#include "download/part_file.h"
#include "download/part_flusher.h"
#include "net/body_check.h"
#include "net/http_range.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class cPartStore
{
public:
    explicit cPartStore(const cDownloadRequest& request);
    cPartStore(const cPartStore&) = delete;
    cPartStore& operator=(const cPartStore&) = delete;

    // The resume decision, before the exchange: the part of an earlier download this one may
    // continue (offset 0 when there is none). A part that does not belong to the listed file
    // is removed with its record.
    cResumeRange FindResumablePart();
    // Once the header is accepted, before the first body byte: `length` is the whole file's.
    // With `resumedFrom` above 0 the kept part's first `resumedFrom` bytes stay (handed to the
    // observer and the check, read back once) and the body continues them; otherwise a new,
    // empty part. 0 or a result code.
    int32_t Open(int64_t length, int64_t resumedFrom);
    // One piece of the body, after those before it. 0 or a result code.
    int32_t Store(const char* data, size_t size);
    // The body is whole: flushed, checked, and moved over the target. 0 or a result code.
    int32_t Finish();
    // The download failed with `code`: the part stays, with its record, for the next run to
    // continue when it may be kept, else it goes. The target keeps its old content or stays
    // absent.
    void Fail(int32_t code);
    // The server would not continue the part, or a patch gave up: it goes with its record.
    void Discard();

    // A block patch's part, beside the target: the kept one of an earlier patch when
    // `continuing`, else a new one. False when it could not be opened.
    bool OpenPatchPart(bool continuing);
    cPartFile& File() { return *m_file; }
    cBodyCheck& Check() { return m_bodyCheck; }
    bool HasPart() const { return m_partCreated; }
    const std::string& TargetPath() const { return m_targetPath; }
    const std::string& RecordPath() const { return m_recordPath; }

private:
    // From Open: opens the kept part and cuts it to `keep` bytes.
    int32_t OpenKeptPart(uint64_t keep);
    // From Open: creates a new, empty part, in the part folder when there is one and it can
    // be used, else beside the target.
    bool CreatePart();
    // From OpenKeptPart: hands the kept bytes to the observer and the body check.
    int32_t ObserveKeptBytes(uint64_t keep);
    // From Finish, when the part folder is on another volume than the target: the part's
    // bytes are copied beside the target and flushed, and that copy is the part.
    bool MovePartBesideTarget();
    // Closes the part, once the flusher is done with it.
    void CloseFile();

    const std::string m_targetPath;
    std::string m_partPath;
    const std::string m_besidePartPath;
    const std::string m_partFolder; // empty when the part starts beside the target
    const bool m_noPartRecord;      // the request's: no record of an earlier run to look for
    // Resuming large files: the listed tag and size, whether this file keeps its part when the
    // download ends without being whole, and the record beside the part that says which
    // listed file it belongs to.
    const std::string m_version;
    const uint64_t m_listedSize;
    const bool m_keepsPart;
    const std::string m_recordPath;
    const std::function<bool()> m_beforeReplace;
    const std::function<void(const char*, size_t)> m_observeBytes;
    // The check of the body against the signed list, when the request asks for one.
    cBodyCheck m_bodyCheck;

    std::unique_ptr<cPartFile> m_file;
    // Flushes a download's part while it is written; stopped before m_file closes. A block
    // patch flushes its part with a flusher of its own.
    cPartFlusher m_flusher;
    bool m_partCreated = false;
};

// The request keeps its part when its download ends without being whole: large enough to be
// worth continuing, and within the 32-bit lengths a job counts in.
bool KeepsPart(const cDownloadRequest& request);
