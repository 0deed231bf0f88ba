// Puts the build's files where the server serves them, at a game's scale: the files are
// taken side by side on every processor, and each one is read once for everything the
// release needs of it: its SHA-256 (the tag), and for a file of BLOCK_MAP_MIN_FILE_SIZE or more
// its block map (written below BLOCKMAP/ at once) with the block digest of the signed record,
// while the bytes go on to a plain copy. Where the file system can, the copy is a clone of the
// build's file instead (tools/file_clone.h), or, when asked, a hard link.
//
// Memory: each thread holds one 1 MiB read buffer, and while it reads a mapped file that file's
// map (20 bytes a block), the block digest's hashers (net/block_digest.h, up to four 4 MiB
// buffers) and, for a plain copy, the copy's writer (tools/side_writer.h, four 1 MiB buffers);
// a job and its result are about two hundred bytes a file. Nothing is held of a
// file's bytes beyond the buffers, whatever the files' sizes.
#pragma once

#include "net/sha256.h"
#include "update/version_list.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

enum class eServeCopy
{
    COPY,      // a clone where the file system can, a plain copy elsewhere
    HARD_LINK, // the served file is the build's file under a second name
};

// The folders the jobs' names are served from.
struct cServeRoots
{
    std::filesystem::path served;  // OUT_DIR/WIN
    std::filesystem::path maps;    // OUT_DIR/BLOCKMAP
    std::filesystem::path earlier; // the earlier release's WIN folder, when there is one
};

// One build file to serve, a few words each: its paths are made when it is served, so that a
// tree of many files costs little beyond its list.
struct cServeJob
{
    const std::filesystem::path* source = nullptr;
    const std::string* listed = nullptr; // its listed name; its served paths follow from it
    uint64_t size = 0;
    bool mapped = false;
    // The earlier release's entry under the same name, when it has one.
    const cVersionEntry* earlier = nullptr;
    // A launcher would patch it from the earlier copy when it changed: count what that fetches.
    bool patchable = false;
};

// What serving one file gave.
struct cServedFile
{
    cSha256Value digest{};
    bool sameAsEarlier = false; // the same bytes as the earlier copy
    // Mapped files: the map's own digest and length, and the file's block digest.
    cSha256Value mapDigest{};
    uint64_t mapBytes = 0;
    cSha256Value blocksDigest{};
    // A changed patchable file: what a launcher fetches to patch it, the map included.
    std::optional<uint64_t> patchFetch;
    std::string problem; // why it failed; empty when served
};

// Serves every job on up to `threads` threads (at least one); `results` in job order. False
// when any failed: the first failed job in order carries the reason, and the rest stop soon.
bool ServeFiles(const std::vector<cServeJob>& jobs, const cServeRoots& roots, eServeCopy copy,
                unsigned threads, std::vector<cServedFile>& results);
