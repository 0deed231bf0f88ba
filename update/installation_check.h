// The repair's check of an installation: every listed file read once and held to its listed
// tag, on a thread of the check's own, so that the dialog's thread only polls the progress.
// A tag that is a digest (the first 32 hex digits of the file's SHA-256, as make-version-list
// writes it, and every tag of a signed list) is compared with the file's SHA-256; with a
// signed block digest the file is hashed by blocks on several threads instead. A hand-set
// tag says nothing about the bytes: such a file is held to its listed size alone.
//
// Threads: Start and the destructor on the owner's thread; the check's thread writes the
// progress (atomic) and, before it sets m_done with release ordering, the list of files that
// differ, which the owner reads once Done() has answered true.
#pragma once

#include "net/sha256.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct cCheckedFile
{
    std::string localPath; // decoded
    uint64_t size = 0;
    bool hasDigest = false;
    std::array<uint8_t, 16> digestPrefix{};
    bool hasBlocksDigest = false;
    cSha256Value blocksDigest{};
};

class cInstallationCheck
{
public:
    cInstallationCheck() = default;
    // Asks the thread to stop at its next piece and waits for it.
    ~cInstallationCheck();
    cInstallationCheck(const cInstallationCheck&) = delete;
    cInstallationCheck& operator=(const cInstallationCheck&) = delete;

    // Starts checking `files`; false when no thread could be had (nothing runs then).
    bool Start(std::vector<cCheckedFile> files);
    bool Done() const { return m_done.load(std::memory_order_acquire); }
    // Bytes read so far, and the total the listed sizes give.
    uint64_t CheckedBytes() const { return m_checkedBytes.load(std::memory_order_relaxed); }
    uint64_t TotalBytes() const { return m_totalBytes; }
    // The file being read now.
    size_t Current() const { return m_current.load(std::memory_order_relaxed); }
    // Once Done(): the indices of the files that differ from their listing, in order.
    const std::vector<size_t>& Differing() const { return m_differing; }

private:
    void Run();
    bool Matches(const cCheckedFile& file);

    std::vector<cCheckedFile> m_files;
    std::vector<size_t> m_differing;
    uint64_t m_totalBytes = 0;
    std::atomic<uint64_t> m_checkedBytes{0};
    std::atomic<size_t> m_current{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
