// The IPv4 address of an update host, for the download job's exchange and the block patch's
// range fetches alike.
#pragma once

#include <winsock2.h>

#include <cstring>
#include <string>

// A dotted address as it is, else the first address the name resolves to. False when neither
// works; `address` is not to be used then.
inline bool FindHostAddress(const std::string& host, in_addr& address)
{
    address.s_addr = inet_addr(host.c_str());
    if (address.s_addr != INADDR_NONE)
        return true;
    const hostent* entry = gethostbyname(host.c_str());
    if (entry == nullptr || entry->h_addrtype != AF_INET ||
        entry->h_length != sizeof(address.s_addr) || entry->h_addr_list == nullptr ||
        entry->h_addr_list[0] == nullptr)
        return false;
    std::memcpy(&address.s_addr, entry->h_addr_list[0], sizeof(address.s_addr));
    return true;
}
