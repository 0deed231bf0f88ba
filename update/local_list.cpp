#include "update/local_list.h"

#include <utility>

cLocalList::cLocalList(std::string fileName, uint64_t intervalMs)
    : m_fileName(std::move(fileName)), m_intervalMs(intervalMs)
{
}

void cLocalList::Adopt(cVersionList entries)
{
    m_entries = std::move(entries);
    m_firstByName.clear();
    m_firstByName.reserve(m_entries.size());
    // emplace keeps the first index of a repeated name, as a search from the front would.
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_firstByName.emplace(m_entries[i].name, i);
}

void cLocalList::Record(const std::string& name, const std::string& version, uint32_t size)
{
    const auto [found, added] = m_firstByName.emplace(name, m_entries.size());
    if (added)
        m_entries.push_back(cVersionEntry{name, version, size});
    else
    {
        cVersionEntry& entry = m_entries[found->second];
        entry.version = version;
        entry.size = size;
    }
    m_pending = true;
}

bool cLocalList::WriteIfDue(uint64_t nowMs)
{
    if (!m_pending)
        return true;
    // The first file after the start is written at once: a short update then costs one
    // write, and the interval only starts to batch once files keep finishing.
    if (m_written && nowMs - m_lastWriteMs < m_intervalMs)
        return true;
    return Flush(nowMs);
}

bool cLocalList::Flush(uint64_t nowMs)
{
    if (!m_pending)
        return true;
    const std::string text = FormatVersionList(m_entries);
    if (!WriteVersionListText(m_fileName.c_str(), text))
        return false;
    m_pending = false;
    m_written = true;
    m_lastWriteMs = nowMs;
    m_bytesWritten += text.size();
    ++m_writes;
    return true;
}
