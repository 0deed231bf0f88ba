/*
 * Assembles the GET text by appending, with the Host value cut from the address itself.
 */
#include "net/http_request.h"

std::string HostOfAddress(std::string_view url)
{
    return std::string(url.substr(0, url.find('/')));
}

std::string BuildRequest(std::string_view url, const cResumeRange& range)
{
    const std::string host = HostOfAddress(url);
    std::string request;
    request.reserve(32 + url.size() + host.size() + HTTP_REQUEST_TAIL.size());
    request += "GET http://";
    request += url;
    request += " HTTP/1.0\r\nHost: ";
    request += host;
    if (range.Requested())
    {
        // The tail opens with its own line break, so the Range field needs only this one before
        // it.
        request += "\r\n";
        request += RangeField(range);
    }
    request += HTTP_REQUEST_TAIL;
    return request;
}
