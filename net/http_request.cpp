#include "net/http_request.h"

std::string HostOfAddress(std::string_view url)
{
    return std::string(url.substr(0, url.find('/')));
}

std::string BuildRequest(std::string_view url)
{
    const std::string host = HostOfAddress(url);
    std::string request;
    request.reserve(32 + url.size() + host.size() + HTTP_REQUEST_TAIL.size());
    request += "GET http://";
    request += url;
    request += " HTTP/1.0\r\nHost: ";
    request += host;
    request += HTTP_REQUEST_TAIL;
    return request;
}
