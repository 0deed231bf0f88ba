// The installation's local version list while an update runs: its entries, an index from
// each name to the first entry of that name, and a rewrite of "version_list.txt" that is
// batched in time. Portable: the file is written through WriteVersionList.
//
// Recording a finished file costs O(1) on average. The file is rewritten whole (beside the
// old one, then moved over it), but at most once per interval while files keep finishing;
// the owner flushes at the end, before a restart and before an error box. A crash or kill
// therefore loses at most the files finished within the last interval: they are fetched
// again by the next run, and nothing is ever listed that was not whole.
#pragma once

#include "update/version_list.h"

#include <cstdint>
#include <string>
#include <unordered_map>

// The longest time finished files wait to be written into the local list.
constexpr uint64_t LOCAL_LIST_WRITE_INTERVAL_MS = 1000;

class cLocalList
{
public:
    cLocalList() = default;
    cLocalList(std::string fileName, uint64_t intervalMs);

    // Takes over the entries read at start; nothing is written for them.
    void Adopt(cVersionList entries);
    const cVersionList& Entries() const { return m_entries; }

    // A file is whole on disk: the first entry of `name` takes the version and size, or a new
    // entry is appended. The change reaches the file at the next due write or flush.
    void Record(const std::string& name, const std::string& version, uint32_t size);

    // Writes the list when changes are pending and `nowMs` (any monotonic clock) is at least
    // the interval past the last write. False only when a write was tried and failed; the
    // changes then stay pending.
    bool WriteIfDue(uint64_t nowMs);
    // Writes pending changes now. False when the write failed.
    bool Flush(uint64_t nowMs);

    bool HasPending() const { return m_pending; }
    // Bytes of every list text written so far, and how many writes that took.
    uint64_t BytesWritten() const { return m_bytesWritten; }
    uint32_t Writes() const { return m_writes; }

private:
    std::string m_fileName;
    uint64_t m_intervalMs = LOCAL_LIST_WRITE_INTERVAL_MS;
    cVersionList m_entries;
    std::unordered_map<std::string, size_t> m_firstByName;
    bool m_pending = false;
    bool m_written = false; // m_lastWriteMs holds a time
    uint64_t m_lastWriteMs = 0;
    uint64_t m_bytesWritten = 0;
    uint32_t m_writes = 0;
};
