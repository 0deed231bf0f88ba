// Addresses that never change their content. make-version-list also serves every file whose
// tag is a digest, and every block map, under a path made from its SHA-256 (SHA256/ beside
// WIN/ and BLOCKMAP/, the first RECORD_TAG_DIGITS hex digits of the digest: a file's tag), a
// hard link to the named file on the origin. A cache may keep such an address for good: a new
// release's changed file has a new address, so a file of the old release can never be handed
// out in its place. The tree says it has them in a small file beside the list
// (DIGEST_PATHS_FILE_NAME, fetched fresh at each start as the list is), which also names the
// digest of each block map for a launcher without a key; a keyed launcher takes the maps'
// digests from the signed record. A tree of an older make-version-list has no such file, and
// its files are fetched by name as before.
//
//   varnobee-paths 1
//   map-sha256 <listed name> <64 lower-case hex digits>   (any number)
//
// every line ending in LF; anything else is refused whole (the tree is then fetched by name).
// The file needs no signature: an address only says where bytes are fetched from, and every
// byte is held to the list's tag, size and, for a keyed launcher, the signed record, as the
// bytes fetched by name are. Portable: no Windows calls.
#pragma once

#include "net/sha256.h"

#include <cstddef>
#include <string>
#include <unordered_map>

// The server's folder of digest paths, beside WIN/ and BLOCKMAP/.
constexpr const char* DIGEST_PATH_SERVER_FOLDER = "SHA256";
// Beside the list, with its name in front, so that the one rule that keeps the list uncached
// keeps this file uncached too.
constexpr const char* DIGEST_PATHS_FILE_NAME = "version_list.txt.paths";
// A longer file is refused before it is read: a map line takes some 300 bytes.
constexpr size_t DIGEST_PATHS_SIZE_LIMIT = 4 * 1024 * 1024;

struct cDigestPaths
{
    // The tree serves its files and maps under their digests.
    bool present = false;
    // The SHA-256 of each listed file's block map, by listed name.
    std::unordered_map<std::string, cSha256Value> maps;
};

// Reads [begin, end) into `paths`. False for anything that is not exactly the form above;
// `paths` is then as constructed (no digest paths).
bool ParseDigestPaths(const char* begin, const char* end, cDigestPaths& paths);

// The file's text as make-version-list writes it: the first line, then one map line per map.
std::string FormatDigestPathsHeader();
std::string FormatDigestPathsMapLine(const std::string& name, const cSha256Value& digest);

// The path below the server's root (no leading "/") of the bytes whose SHA-256 begins with
// the RECORD_TAG_DIGITS hex digits `tag`: "SHA256/<tag>".
std::string DigestPathOfTag(const std::string& tag);
// The same for a whole SHA-256 (a block map's).
std::string DigestPathOf(const cSha256Value& digest);
