// Result codes of a download job (cDownloadJob::Error()); the sizes and time limits they
// speak of are in net/download_limits.h. Kept free of windows.h so that the response reader,
// which decides several of these codes, builds and is tested natively as well.
//
// 0 means no failure. 1 to 4 are the failures on the way to the server's answer (socket,
// name, connection, status line), each shown with a message that names it. Any value from
// 10000 to 11999 is the Windows Sockets error number of a failed receive (10054: the server
// reset the connection). The job's own further codes start at 20001 so that neither the update task
// nor a person reading the number can take them for either of those families; the update
// task shows its generic download-error message with the number for them.
#pragma once

#include <cstdint>

constexpr int32_t SF_ERROR_SOCKET = 1; // no TCP socket (also when WSAStartup failed)
constexpr int32_t SF_ERROR_RESOLVE =
    2; // the host is neither a dotted IPv4 address nor a known name
constexpr int32_t SF_ERROR_CONNECT = 3; // the connection to port 80 failed
constexpr int32_t SF_ERROR_STATUS =
    4; // no "200 OK" status, or no header end within SF_HEADER_LIMIT

// The announced length is negative, not a number, beyond 32 bits, or larger than a
// memory-mode job will hold (SF_MEMORY_BODY_LIMIT).
constexpr int32_t SF_ERROR_LENGTH = 20001;
// The server closed the connection before the announced length had arrived.
constexpr int32_t SF_ERROR_SHORT = 20002;
// The server sent more body bytes than it announced.
constexpr int32_t SF_ERROR_EXCESS = 20003;
// A memory block (the receive buffer, or the body block of a memory-mode job) could not be had.
constexpr int32_t SF_ERROR_MEMORY = 20004;
// The temporary output file beside the target could not be created.
constexpr int32_t SF_ERROR_OPEN = 20005;
// Writing or closing the temporary output file failed (full disk, I/O error).
constexpr int32_t SF_ERROR_WRITE = 20006;
// The complete file could not be put in place of the target (read-only target, a
// directory of that name).
constexpr int32_t SF_ERROR_REPLACE = 20007;
// A receive failed and Windows Sockets gave no error number for it.
constexpr int32_t SF_ERROR_RECEIVE = 20008;
// A time limit passed: the connection was not made within SF_CONNECT_TIMEOUT_MS, the header
// was not whole within SF_HEADER_TIMEOUT_MS, or no byte came for SF_IDLE_TIMEOUT_MS.
constexpr int32_t SF_ERROR_TIMEOUT = 20009;
// A file whose tag is a digest (every file of a signed list, and of a list make-version-list
// made) is checked against its entry (net/body_check.h): the body's SHA-256 does not begin
// with the tag, or the body is shorter than the listed size ...
constexpr int32_t SF_ERROR_DIGEST = 20010;
// ... or the response announces, or sends, more bytes than the list gives the file.
constexpr int32_t SF_ERROR_OVERSIZE = 20011;
// No worker thread could be had for the job (a new thread could not be created).
constexpr int32_t SF_ERROR_WORKER = 20012;
// The target's path reaches another existing file or folder than the one listed: the volume
// answers to a short (8.3) name such as "DATA~BQU.PAK" for "datafilelong.pak".
constexpr int32_t SF_ERROR_ALIAS = 20013;
// The owner stopped the job (another download failed, or the window was closed). Not shown:
// the box, if any, names the download that failed.
constexpr int32_t SF_ERROR_STOPPED = 20014;
// The status was no "200 OK" but a server error (5xx) or "404": the answers of a host that
// another host may serve better. Shown as SF_ERROR_STATUS is.
constexpr int32_t SF_ERROR_SERVER_STATUS = 20015;
constexpr int32_t SF_ERROR_NOT_FOUND = 20016;
// The request's step before the part replaces its target failed: a keyed launcher could not
// keep the accepted release's record (a full disk). Shown as the update-failed text.
constexpr int32_t SF_ERROR_KEEP = 20017;
// An https address (both shown with the text that says the connection is not trusted, and both
// a reason to try the next host): the TLS handshake failed, the server offered less than TLS
// 1.2, or a record that came later could not be decrypted ...
constexpr int32_t SF_ERROR_TLS = 20018;
// ... or the server's certificate is not one the system trusts for the host's name (an
// unknown authority, another name, expired or not yet valid).
constexpr int32_t SF_ERROR_CERTIFICATE = 20019;
// The player's proxy (net/proxy_settings.h), each shown with the text that names it: it could
// not be reached (its name unknown, the connection refused or not made in time) ...
constexpr int32_t SF_ERROR_PROXY_CONNECT = 20021;
// ... it asks for a sign-in (407), which the launcher does not give ...
constexpr int32_t SF_ERROR_PROXY_AUTH = 20022;
// ... it refused the destination (403, another status to a CONNECT, an answer that is none) ...
constexpr int32_t SF_ERROR_PROXY_REFUSED = 20023;
// ... or it could not reach the update host (5xx): another host may be reachable through it.
constexpr int32_t SF_ERROR_PROXY_GATEWAY = 20024;

// One of the four failures of the player's proxy.
constexpr bool IsProxyFailure(int32_t code)
{
    return code >= SF_ERROR_PROXY_CONNECT && code <= SF_ERROR_PROXY_GATEWAY;
}
