// Reading an HTTP/1.0 response as it arrives: the header rules (status, announced length,
// end of header) and the framing of the body against the announced length. Portable: no
// Windows calls, so it runs natively under the sanitizers and the fuzzer; the download
// thread feeds it what each receive brings and carries out the steps it answers.
#pragma once

#include "net/download_limits.h"
#include "net/download_result.h"
#include "net/http_range.h"
#include "net/http_text.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// True when bytes 9 to 14 of the response read "200 OK" in any letter case. Only those six
// bytes are looked at, never the protocol name or version.
bool HasStatusOk(std::string_view response);

// The code of a response refused for its status: SF_ERROR_SERVER_STATUS for a status 5xx,
// SF_ERROR_NOT_FOUND for 404 (bytes 9 to 11, followed by a blank), SF_ERROR_STATUS otherwise.
int32_t RefusedStatusCode(std::string_view response);

// True when a complete header says that the server keeps the connection open after this
// answer: a Connection field holds "keep-alive" and none holds "close". Asked with HTTP/1.1
// (`askedHttp11`, a range request), an HTTP/1.1 answer keeps it open unless a Connection
// field holds "close", as HTTP/1.1 has it (RFC 9112, 9.3).
bool AgreesToKeepOpen(std::string_view header, bool askedHttp11 = false);

// True when a complete header carries a Transfer-Encoding field: the body is coded (chunked)
// and no length field frames it.
bool HasTransferCoding(std::string_view header);

// What the download job does after one receive, in this order: publish the length and open
// the store (headerAccepted), store the piece (when pieceSize is not 0), then fail with
// `error` or finish (finished). `error` and `finished` are never both set. A body whose
// length the header announced (a length field, or the range of a 206) finishes with its
// last byte; one without a length field finishes only when the server closes.
// A resumed exchange's header gives `resumedFrom`, the range's offset, when the server sent
// exactly the rest asked for (206): the store keeps its first `resumedFrom` bytes and the
// body continues them. With 200 it stays 0 and the store starts empty. A partial answer that
// does not fit the range, or any answer to a range request with a transfer coding (an
// HTTP/1.1 server may chunk it), sets `restartWhole`: nothing is stored, and the job asks
// again for the whole file with a plain HTTP/1.0 request, whose answer no server may chunk.
struct cReceiveStep
{
    bool headerAccepted = false;
    int64_t contentLength = 0; // body bytes of this response (for 206, the rest)
    int64_t resumedFrom = 0;
    // The header accepted is a 206 of exactly the range asked for (not a 200 of everything).
    bool partial = false;
    bool restartWhole = false;
    const char* piece = nullptr;
    size_t pieceSize = 0;
    int32_t error = 0;
    bool finished = false;

    bool Ends() const { return error != 0 || finished || restartWhole; }
};

class cResponseReader
{
public:
    // `lengthLimit` is the largest announced length the job can hold. With a requested
    // `range` a matching "206 " answer is accepted besides "200 OK". The reader allocates a
    // receive buffer of its own.
    explicit cResponseReader(int64_t lengthLimit, const cResumeRange& range = {});
    // The same, receiving into `buffer`, SF_RECEIVE_BUFFER bytes of the caller's that outlive
    // the reader (a download worker keeps one from one exchange to the next); null is no buffer.
    cResponseReader(char* buffer, int64_t lengthLimit, const cResumeRange& range = {});

    cResponseReader(const cResponseReader&) = delete;
    cResponseReader& operator=(const cResponseReader&) = delete;

    // The request went to a proxy, which forwards the host's answer or gives its own: a
    // refusal of the proxy's (net/proxy_tunnel.h, ProxyRefusalCode) fails with its code.
    void SetThroughProxy() { m_throughProxy = true; }

    // False when the receive buffer could not be allocated; nothing else may be called then.
    bool HasBuffer() const { return m_buffer != nullptr; }

    // Where the next receive puts its bytes, and how many it may take. While the header is
    // gathered each receive appends to what came before.
    char* Space() { return m_buffer + m_gathered; }
    int Room() const { return static_cast<int>(SF_RECEIVE_BUFFER - m_gathered); }

    // `count` bytes (more than 0, at most Room()) arrived at Space().
    cReceiveStep Received(size_t count);
    // The server closed the connection (a receive gave no bytes).
    cReceiveStep Closed() const;
    // After a finished answer: the connection may carry the next request. True only when the
    // server agreed to keep it open and an exact length field framed the body, read whole.
    bool MayReuseConnection() const;

private:
    cReceiveStep ReadHeader();
    void Frame(cReceiveStep& step, const char* piece, size_t size);

    std::unique_ptr<char[]> m_ownBuffer; // empty when the buffer is the caller's
    char* const m_buffer;
    const int64_t m_lengthLimit;
    const cResumeRange m_range;
    bool m_throughProxy = false;
    bool m_headerPending = true;
    size_t m_gathered = 0; // header bytes (and any body bytes behind them) gathered so far
    int64_t m_contentLength = 0;
    bool m_lengthAnnounced = false; // the header held a length field
    bool m_serverKeepsOpen = false; // the header agreed to keep the connection open
    int64_t m_received = 0;         // body bytes handed out as pieces
};
