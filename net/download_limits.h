// The fixed sizes and time limits of one HTTP exchange of a download: how much of a header
// is read, how much one receive takes, how large a body a memory-mode job holds, and how long
// each wait may last. The result codes a limit ends an exchange with are in
// net/download_result.h. Portable.
#pragma once

#include <cstddef>
#include <cstdint>

// The announced length when the response carries no length field.
constexpr int32_t SF_DEFAULT_LENGTH = 32768;
// The response header, blank line included, must end within this many bytes.
constexpr size_t SF_HEADER_LIMIT = 16 * 1024;
// One receive takes at most this many bytes. Under Wine every receive costs about the same
// time whatever its size, so the size of this buffer sets the throughput: on loopback 64 KiB
// gave about 375 MB/s, 256 KiB about 630 MB/s, 1 MiB about 980 MB/s (docs/download.md).
// It lives on the heap, once per worker, kept from one download to the next (a new block of
// this size is touched page by page by Wine's checks of every receive); a thread stack of
// default size could not hold it.
constexpr size_t SF_RECEIVE_BUFFER = 1024 * 1024;
// The largest body a memory-mode job accepts. Memory mode carries the version list: 40 to 80
// bytes a file (a folder, a name, a 32-digit tag), so 16 MiB serves 200,000 files or more.
// The bound also bounds what parsing takes: 16 MiB of the shortest lines ("a 1 1", 2.8
// million entries) peak at about 320 MiB (docs/download.md).
constexpr int32_t SF_MEMORY_BODY_LIMIT = 16 * 1024 * 1024;

// Time limits of one exchange, in milliseconds. What players expect of a download before
// they take it for hung: half a minute to connect, half a minute for the whole response
// header (a server that sends it byte by byte never gets there), and half a minute without
// any byte once the body flows. A body that keeps arriving, however slowly, is not cut.
constexpr uint32_t SF_CONNECT_TIMEOUT_MS = 30000;
constexpr uint32_t SF_HEADER_TIMEOUT_MS = 30000;
constexpr uint32_t SF_IDLE_TIMEOUT_MS = 30000;

static_assert(SF_RECEIVE_BUFFER >= SF_HEADER_LIMIT, "the header is gathered in the receive buffer");
