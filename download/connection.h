// The connection seam: one byte stream to an update host, as the download engine uses it. The
// engine never learns what carries the bytes (a plain TCP socket today; a TLS stream over
// one, or a tunnel through a proxy, fit the same calls), nor which system calls make it:
// win/connection_win.cpp holds the Windows Sockets form, posix/connection_posix.cpp the
// native one used by the host builds and their tests.
//
// Threads: a connection is used by one thread at a time (the download that holds it), but
// ShutDown may come from any thread while that one waits in Receive or Send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What one Receive brought.
struct cReceived
{
    // Bytes received (more than 0), 0 when the peer closed the stream in order, below 0 when
    // the receive failed.
    int64_t count = 0;
    // A failed receive's result code (net/download_result.h): SF_ERROR_TIMEOUT when the time
    // limit passed, else the system's error number (on Windows a Windows Sockets number, the
    // native form gives the same numbers for the same failures), SF_ERROR_RECEIVE without one.
    int32_t code = 0;
    // A failed receive found the stream ended by the peer (reset, aborted, not or no longer
    // connected): on a kept connection, how a server's close while it was idle may show.
    bool peerEnded = false;
};

class cConnection
{
public:
    virtual ~cConnection() = default;

    // All `size` bytes, or false.
    virtual bool Send(const char* data, size_t size) = 0;
    // Waits at most `limitMs` for bytes and takes up to `room` of them into `buffer`.
    virtual cReceived Receive(char* buffer, size_t room, uint32_t limitMs) = 0;
    // True when a Receive would not wait although no answer was asked for: the peer closed
    // the connection while it was idle (or sent bytes nobody asked for). Either way it cannot
    // carry the next answer.
    virtual bool HasPendingInput() = 0;
    // Any thread: ends a Receive or Send waiting on the connection at once, and makes every
    // later one fail at once. The connection stays allocated until its owner destroys it.
    virtual void ShutDown() = 0;
};

// Answers true once the download that makes a connection attempt is to stop.
using cStopTest = std::function<bool()>;

// A new connection to `port` of `host` (a dotted IPv4 address or a name), ready for requests,
// within SF_CONNECT_TIMEOUT_MS; the attempt looks at `stopRequested` at least every
// CONNECT_STOP_POLL_MS. Null with `code` set when none could be made: SF_ERROR_SOCKET,
// SF_ERROR_RESOLVE, SF_ERROR_CONNECT, SF_ERROR_TIMEOUT or SF_ERROR_STOPPED. The platform's form.
std::unique_ptr<cConnection> OpenConnection(const std::string& host, uint16_t port,
                                            const cStopTest& stopRequested, int32_t& code);

// How long one wait of a connection attempt lasts before a stop is looked for.
constexpr uint32_t CONNECT_STOP_POLL_MS = 100;

// TLS over `connection`, just made to `host` (straight, or through a proxy's tunnel): the
// handshake within SF_CONNECT_TIMEOUT_MS, then the checks of the protocol (TLS 1.2 or newer)
// and of the server's certificate for `host`. Answers 0 with `connection` now the TLS one,
// which owns the one it was; or a result code with `connection` left as it was, for its owner
// to drop: SF_ERROR_TLS (a refused handshake, an older protocol, the connection ended in the
// middle), SF_ERROR_CERTIFICATE, SF_ERROR_TIMEOUT or a receive's code. A ShutDown of the
// connection below ends the handshake at once, so a download that watches it is stopped there
// too. The platform's form: SChannel on Windows; the host builds speak no TLS and answer
// SF_ERROR_TLS.
int32_t StartTls(std::unique_ptr<cConnection>& connection, const std::string& host);
