/*
 * Puts the request together in one string; the overload for text splits the address first and
 * passes the parts on.
 */
#include "net/http_request.h"

std::string BuildRequest(const cUrlParts& url, const cResumeRange& range)
{
    const std::string host = url.HostField();
    const std::string_view target = url.secure ? std::string_view(url.path) : url.absolute;
    std::string request;
    // 32 covers the 21 fixed bytes before the host; a Range field can outgrow it.
    request.reserve(32 + target.size() + host.size() + HTTP_REQUEST_TAIL.size());
    request += "GET ";
    // An address without a path asks for the server's root.
    request += target.empty() ? std::string_view("/") : target;
    request += range.Requested() ? " HTTP/1.1\r\nHost: " : " HTTP/1.0\r\nHost: ";
    request += host;
    if (range.Requested())
    {
        // Ends the Host line only; the tail's own leading line end closes the Range field.
        request += "\r\n";
        request += RangeField(range);
    }
    request += HTTP_REQUEST_TAIL;
    return request;
}

std::string BuildRequest(std::string_view url, const cResumeRange& range)
{
    cUrlParts parts;
    if (!SplitUrl(url, parts))
        return std::string();
    return BuildRequest(parts, range);
}
