#include "net/server_address.h"

#include "product/ascii_case.h"

#include <charconv>

namespace
{

constexpr std::string_view HTTP_PREFIX = "http://";
constexpr std::string_view HTTPS_PREFIX = "https://";

bool IsHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3986's unreserved characters, "%XX" and "/". The rest of what a path may hold (";",
// "=", "@", quotes...) is left out: none of it belongs in a folder a publisher serves a game
// from, and some of it would be read by CMake's lists or the C string the setting becomes.
bool IsPathValid(std::string_view path)
{
    for (size_t i = 0; i < path.size(); ++i)
    {
        const char c = path[i];
        if (c == '%')
        {
            if (i + 2 >= path.size() || !IsHexDigit(path[i + 1]) || !IsHexDigit(path[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!IsHostCharacter(c) && c != '~' && c != '/')
            return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (LowerAscii(text[i]) != prefix[i])
            return false;
    return true;
}

// The scheme's prefix, when `text` starts with one of the two; sets `secure`.
size_t SchemeLength(std::string_view text, bool& secure)
{
    secure = StartsWithNoCase(text, HTTPS_PREFIX);
    if (secure)
        return HTTPS_PREFIX.size();
    return StartsWithNoCase(text, HTTP_PREFIX) ? HTTP_PREFIX.size() : 0;
}

// "host" or "host:port"; false for an empty host, a character no host name holds, or a port
// that is not 1 to 65535 written in digits alone.
bool ReadAuthority(std::string_view authority, bool secure, std::string& host, uint16_t& port)
{
    const size_t colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (name.empty())
        return false;
    for (const char c : name)
        if (!IsHostCharacter(c))
            return false;
    port = secure ? HTTPS_DEFAULT_PORT : HTTP_DEFAULT_PORT;
    if (colon != std::string_view::npos)
    {
        const std::string_view digits = authority.substr(colon + 1);
        unsigned value = 0;
        const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || digits.size() > 5 || read.ec != std::errc() ||
            read.ptr != digits.data() + digits.size() || value < 1 || value > 65535)
            return false;
        port = static_cast<uint16_t>(value);
    }
    host.assign(name);
    return true;
}

uint16_t DefaultPort(bool secure)
{
    return secure ? HTTPS_DEFAULT_PORT : HTTP_DEFAULT_PORT;
}

} // namespace

std::optional<cServerAddress> ParseServerAddress(std::string_view entry, bool keepPath)
{
    if (entry.empty() || entry.size() > SERVER_ADDRESS_MAX)
        return std::nullopt;
    cServerAddress address;
    const size_t schemeLength = SchemeLength(entry, address.secure);
    if (schemeLength == 0)
    {
        // A bare host: today's form, and nothing else without a scheme (no "host:8080", no
        // "host/games"), so that an entry reads as one thing only.
        for (const char c : entry)
            if (!IsHostCharacter(c))
                return std::nullopt;
        address.host.assign(entry);
        return address;
    }
    const std::string_view rest = entry.substr(schemeLength);
    const size_t slash = rest.find('/');
    if (!ReadAuthority(rest.substr(0, slash), address.secure, address.host, address.port))
        return std::nullopt;
    std::string_view path =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (!IsPathValid(path))
        return std::nullopt;
    if (!keepPath)
        while (!path.empty() && path.back() == '/')
            path.remove_suffix(1);
    address.path.assign(path);
    return address;
}

std::string AddressText(const cServerAddress& address)
{
    std::string text(address.secure ? HTTPS_PREFIX : HTTP_PREFIX);
    text += address.host;
    if (address.port != DefaultPort(address.secure))
    {
        text += ':';
        text += std::to_string(address.port);
    }
    text += address.path;
    return text;
}

std::optional<std::string> NewsPageAddress(std::string_view setting)
{
    const std::optional<cServerAddress> address = ParseServerAddress(setting, true);
    if (!address)
        return std::nullopt;
    bool secure = false;
    if (SchemeLength(setting, secure) == 0)
        return "http://" + address->host + "/launcher/";
    std::string page = AddressText(*address);
    if (address->path.empty())
        page += '/';
    return page;
}

std::string cUrlParts::HostField() const
{
    return port == DefaultPort(secure) ? host : Authority();
}

std::string cUrlParts::Authority() const
{
    return host + ":" + std::to_string(port);
}

std::string cUrlParts::Origin() const
{
    return std::string(secure ? HTTPS_PREFIX : HTTP_PREFIX) + Authority();
}

bool SplitUrl(std::string_view url, cUrlParts& parts)
{
    const size_t schemeLength = SchemeLength(url, parts.secure);
    const std::string_view rest = url.substr(schemeLength);
    const size_t slash = rest.find('/');
    if (!ReadAuthority(rest.substr(0, slash), parts.secure, parts.host, parts.port))
        return false;
    parts.path.assign(slash == std::string_view::npos ? std::string_view() : rest.substr(slash));
    parts.absolute.assign(schemeLength == 0 ? HTTP_PREFIX : std::string_view());
    parts.absolute += url;
    return true;
}
