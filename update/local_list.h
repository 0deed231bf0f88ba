// The installation's local version list while an update runs: its entries, an index from
// each name to the first entry of that name, and a rewrite of "version_list.txt" that is
// batched in time. Portable: the file is written through WriteVersionList.
//
// Recording a finished file costs O(1) on average. The file is rewritten whole (beside the
// old one, then moved over it), but at most once per interval while files keep finishing;
// the owner flushes at the end, before a restart and before an error box. A crash or kill
// therefore loses at most the files finished within the last interval: they are fetched
// again by the next run, and nothing is ever listed that was not whole.
//
// The owner's thread only formats the text; a writer thread of the list's own puts it on
// the disk (the write and the flush to the disk of a list of 100,000 lines can take longer
// than a window's thread may stand still). A newer text replaces one still waiting. A
// failed write is reported by the next call that waits for the writer, or the next due
// write, and the changes are then pending again.
#pragma once

#include "update/version_list.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

// The longest time finished files wait to be written into the local list.
constexpr uint64_t LOCAL_LIST_WRITE_INTERVAL_MS = 1000;

class cLocalList
{
public:
    cLocalList();
    cLocalList(std::string fileName, uint64_t intervalMs);
    // Waits for a write under way and then ends the writer; pending changes are not written.
    ~cLocalList();
    cLocalList(cLocalList&& other) noexcept;
    cLocalList& operator=(cLocalList&& other) noexcept;

    // Takes over the entries read at start; nothing is written for them.
    void Adopt(cVersionList entries);
    const cVersionList& Entries() const { return m_entries; }

    // A file is whole on disk: the first entry of `name` takes the version and size, or a new
    // entry is appended. The change reaches the file at the next due write or flush.
    void Record(const std::string& name, const std::string& version, uint64_t size);
    // Files are gone from the installation: every entry of each of `names` is dropped, in
    // one pass over the list. The change reaches the file at the next due write or flush.
    void Drop(const std::vector<std::string>& names);

    // Hands the list to the writer when changes are pending and `nowMs` (any monotonic
    // clock) is at least the interval past the last hand-over. Does not wait. False when an
    // earlier write has failed; its changes are pending again.
    bool WriteIfDue(uint64_t nowMs);
    // Hands pending changes to the writer and waits until the file holds them. False when
    // the write failed.
    bool Flush(uint64_t nowMs);
    // Waits until the writer has nothing left to write. False when a write failed.
    bool Settle();

    bool HasPending() const { return m_pending; }
    // Bytes of every list text written so far, and how many writes that took.
    uint64_t BytesWritten() const;
    uint32_t Writes() const;

private:
    class cWriter;
    // Takes a failure the writer reported: the changes it lost are pending again.
    bool TakeWriterResult();
    // Hands the whole list's text to the writer now; nothing is pending afterwards.
    void SubmitPending(uint64_t nowMs);
    // Builds the name index from the entries, once, before the first change.
    void IndexOnce();

    std::string m_fileName;
    uint64_t m_intervalMs = LOCAL_LIST_WRITE_INTERVAL_MS;
    cVersionList m_entries;
    std::unordered_map<std::string, size_t> m_firstByName; // built before the first change
    bool m_indexed = false;
    bool m_pending = false;
    bool m_written = false; // m_lastWriteMs holds a time
    uint64_t m_lastWriteMs = 0;
    std::unique_ptr<cWriter> m_writer; // started with the first write
};
