#include "net/http_response.h"

#include "net/http_text.h"
#include "net/proxy_tunnel.h"
#include "product/ascii_case.h"

#include <charconv>
#include <new>

namespace
{

constexpr std::string_view STATUS_OK = "200 OK";
constexpr std::string_view HTTP11_VERSION = "HTTP/1.1 ";

// Whether the header's Connection fields hold `token`, in any letter case, as one of their
// comma-separated items.
bool HasConnectionToken(std::string_view header, std::string_view token)
{
    for (std::string_view value : FindHeaderFields(header, "Connection"))
    {
        while (!value.empty())
        {
            const size_t comma = value.find(',');
            std::string_view item = value.substr(0, comma);
            while (!item.empty() && IsBlank(item.front()))
                item.remove_prefix(1);
            while (!item.empty() && IsBlank(item.back()))
                item.remove_suffix(1);
            if (item.size() == token.size() && FindNoCase(item, token) == 0)
                return true;
            if (comma == std::string_view::npos)
                break;
            value.remove_prefix(comma + 1);
        }
    }
    return false;
}

} // namespace

int32_t RefusedStatusCode(std::string_view response)
{
    if (response.size() < STATUS_OFFSET + 4 || response[STATUS_OFFSET + 3] != ' ')
        return SF_ERROR_STATUS;
    const std::string_view code = response.substr(STATUS_OFFSET, 3);
    if (code == "404")
        return SF_ERROR_NOT_FOUND;
    if (code[0] == '5' && code[1] >= '0' && code[1] <= '9' && code[2] >= '0' && code[2] <= '9')
        return SF_ERROR_SERVER_STATUS;
    return SF_ERROR_STATUS;
}

bool AgreesToKeepOpen(std::string_view header, bool askedHttp11)
{
    if (HasConnectionToken(header, "close"))
        return false;
    // Asked with HTTP/1.0 and "Connection: keep-alive", a server that agrees says so in its
    // answer (RFC 7230, A.1.2); one that does not closes. An HTTP/1.1 answer to an HTTP/1.1
    // request keeps the connection without saying so.
    return HasConnectionToken(header, "keep-alive") ||
           (askedHttp11 && header.substr(0, HTTP11_VERSION.size()) == HTTP11_VERSION);
}

bool HasTransferCoding(std::string_view header)
{
    return !FindHeaderFields(header, "Transfer-Encoding").empty();
}

bool HasStatusOk(std::string_view response)
{
    if (response.size() < STATUS_OFFSET + STATUS_OK.size())
        return false;
    return FindNoCase(response.substr(STATUS_OFFSET, STATUS_OK.size()), STATUS_OK) == 0;
}

cResponseReader::cResponseReader(int64_t lengthLimit, const cResumeRange& range)
    : m_ownBuffer(new (std::nothrow) char[SF_RECEIVE_BUFFER]), m_buffer(m_ownBuffer.get()),
      m_lengthLimit(lengthLimit), m_range(range)
{
}

cResponseReader::cResponseReader(char* buffer, int64_t lengthLimit, const cResumeRange& range)
    : m_buffer(buffer), m_lengthLimit(lengthLimit), m_range(range)
{
}

cReceiveStep cResponseReader::Received(size_t count)
{
    if (!m_headerPending)
    {
        cReceiveStep step;
        Frame(step, m_buffer, count);
        return step;
    }
    m_gathered += count;
    return ReadHeader();
}

cReceiveStep cResponseReader::ReadHeader()
{
    cReceiveStep step;
    const std::string_view gathered(m_buffer, m_gathered);
    // Only an exchange that asked for a range may be answered with part of the file.
    const bool partial = m_range.Requested() && HasStatusPartial(gathered);
    // A wrong status is final as soon as its bytes are in; waiting for the rest of the
    // header would only keep the connection open longer.
    if (gathered.size() >= STATUS_OFFSET + STATUS_OK.size() && !HasStatusOk(gathered) && !partial)
    {
        const int32_t proxyRefusal = m_throughProxy ? ProxyRefusalCode(gathered) : 0;
        step.error = proxyRefusal != 0 ? proxyRefusal : RefusedStatusCode(gathered);
        return step;
    }
    const std::string_view bounded = gathered.substr(0, SF_HEADER_LIMIT);
    const size_t headerEnd = FindHeaderEnd(bounded);
    if (headerEnd == std::string_view::npos)
    {
        if (gathered.size() >= SF_HEADER_LIMIT)
            step.error = SF_ERROR_STATUS;
        return step;
    }
    const std::string_view header = gathered.substr(0, headerEnd);
    // A range request is an HTTP/1.1 one, whose answer may come chunked: the plain HTTP/1.0
    // request for the whole file follows, whose answer no server may chunk.
    if (m_range.Requested() && HasTransferCoding(header))
    {
        step.restartWhole = true;
        return step;
    }
    int64_t length = 0;
    if (partial)
    {
        if (!MatchesContentRange(header, m_range))
        {
            step.restartWhole = true;
            return step;
        }
        length = m_range.End() - m_range.offset;
        step.resumedFrom = m_range.offset;
        step.partial = true;
        // The range the server confirmed announces the rest's length.
        m_lengthAnnounced = true;
    }
    else
    {
        if (!HasStatusOk(header))
        {
            step.error = RefusedStatusCode(header);
            return step;
        }
        step.error = ReadContentLength(header, m_lengthLimit, length, m_lengthAnnounced);
        if (step.error != 0)
            return step;
    }
    m_serverKeepsOpen = AgreesToKeepOpen(header, m_range.Requested());
    if (partial && m_serverKeepsOpen)
    {
        // The range framed the rest; the connection is reused only if a length field framed
        // it as well, so that both ends agree where the next answer begins.
        int64_t framed = 0;
        bool hasField = false;
        m_serverKeepsOpen = ReadContentLength(header, m_lengthLimit, framed, hasField) == 0 &&
                            hasField && framed == length;
    }

    m_headerPending = false;
    m_contentLength = length;
    step.headerAccepted = true;
    step.contentLength = length;
    Frame(step, m_buffer + headerEnd, m_gathered - headerEnd);
    m_gathered = 0;
    return step;
}

void cResponseReader::Frame(cReceiveStep& step, const char* piece, size_t size)
{
    const int64_t room = m_contentLength - m_received;
    step.piece = piece;
    if (static_cast<int64_t>(size) > room)
    {
        // Stop at the first byte past the announced length: what fits is stored, the
        // excess never is.
        size = static_cast<size_t>(room);
        step.error = SF_ERROR_EXCESS;
    }
    step.pieceSize = size;
    m_received += static_cast<int64_t>(size);
    // An announced body is whole at its last byte: a server that keeps the connection open
    // afterwards is not waited for. Without a length field only the close ends the body.
    if (step.error == 0 && m_lengthAnnounced && m_received == m_contentLength)
        step.finished = true;
}

bool cResponseReader::MayReuseConnection() const
{
    // Only a body framed by an exact length field and read to its last byte leaves the
    // connection at the start of the next answer; a server that sent a byte more has been
    // refused with SF_ERROR_EXCESS before this is asked.
    return !m_headerPending && m_serverKeepsOpen && m_lengthAnnounced &&
           m_received == m_contentLength;
}

cReceiveStep cResponseReader::Closed() const
{
    cReceiveStep step;
    if (m_headerPending)
        step.error = SF_ERROR_STATUS;
    else if (m_received == m_contentLength)
        step.finished = true;
    else
        step.error = SF_ERROR_SHORT;
    return step;
}
