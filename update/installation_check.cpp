/*
 * Checks listed files one after another on a worker thread. Start stores the list and launches
 * Run, which passes each file to Matches and notes the index of those that fail. Matches streams a
 * file through a block hash, a whole-file hash or neither, counting bytes as it goes.
 */
#include "update/installation_check.h"

#include "net/block_digest.h"
#include "update/update_platform.h"

#include <algorithm>
#include <system_error>

cInstallationCheck::~cInstallationCheck()
{
    // Set before the join, which would otherwise last until the whole list had been read.
    m_stopping.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

bool cInstallationCheck::Start(std::vector<cCheckedFile> files)
{
    // The list must be in place before the thread exists, since Run reads it without a lock.
    m_files = std::move(files);
    m_totalBytes = 0;
    for (const cCheckedFile& file : m_files)
        m_totalBytes += file.size;
    try
    {
        // One call per object: assigning over a thread that is still joinable ends the program.
        m_thread = std::thread([this] { Run(); });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return true;
}

void cInstallationCheck::Run()
{
    for (size_t i = 0; i < m_files.size() && !m_stopping.load(); ++i)
    {
        m_current.store(i, std::memory_order_relaxed);
        // Kept so that a 100-byte entry found with 40 bytes still moves the count by 100.
        const uint64_t before = m_checkedBytes.load(std::memory_order_relaxed);
        if (!Matches(m_files[i]))
            m_differing.push_back(i);
        // A file shorter or longer than listed still counts as its listed size.
        m_checkedBytes.store(before + m_files[i].size, std::memory_order_relaxed);
    }
    m_done.store(true, std::memory_order_release);
}

bool cInstallationCheck::Matches(const cCheckedFile& file)
{
    cSha256 whole;
    cBlockDigest blocks;
    // If the block hash cannot start, the file falls back to its digest prefix, where it has one.
    const bool byBlocks = file.hasBlocksDigest && blocks.Start(file.size);
    uint64_t length = 0;
    const bool read =
        ReadInstalledFile(file.localPath,
                          [&](const char* data, size_t size)
                          {
                              length += size;
                              // A file longer than listed is already known to differ.
                              if (length > file.size || m_stopping.load())
                                  return false;
                              if (byBlocks)
                                  blocks.Add(data, size);
                              else if (file.hasDigest)
                                  whole.Add(data, size);
                              m_checkedBytes.fetch_add(size, std::memory_order_relaxed);
                              return true;
                          });
    // The progress counts each file once, whatever part of it was read.
    m_checkedBytes.fetch_sub(std::min<uint64_t>(length, file.size), std::memory_order_relaxed);
    if (!read || length != file.size)
        return false;
    cSha256Value digest{};
    if (byBlocks)
        return blocks.Finish(digest) && digest == file.blocksDigest;
    if (!file.hasDigest)
        return true;
    // Compares just the 16 listed bytes of the 32-byte digest.
    return whole.Finish(digest) &&
           std::equal(file.digestPrefix.begin(), file.digestPrefix.end(), digest.begin());
}
