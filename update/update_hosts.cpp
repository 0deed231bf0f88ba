#include "update/update_hosts.h"

#include "net/download_result.h"
#include "net/server_address.h"

#include <utility>

std::vector<std::string> SplitHostList(std::string_view list)
{
    std::vector<std::string> hosts;
    while (!list.empty() && hosts.size() < UPDATE_HOSTS_MAX)
    {
        const size_t end = list.find(';');
        const std::string_view item = list.substr(0, end);
        if (!item.empty())
            hosts.emplace_back(item);
        if (end == std::string_view::npos)
            break;
        // Drops the item and its separator: "a;;b" gives "a", then an empty item that is skipped,
        // then "b".
        list.remove_prefix(end + 1);
    }
    return hosts;
}

std::vector<std::string> UpdateAddresses(std::string_view setting)
{
    std::vector<std::string> addresses;
    for (const std::string& entry : SplitHostList(setting))
        if (const std::optional<cServerAddress> address = ParseServerAddress(entry))
            addresses.push_back(AddressText(*address));
    return addresses;
}

bool IsHostFailure(int32_t code)
{
    switch (code)
    {
    case SF_ERROR_RESOLVE:
    case SF_ERROR_CONNECT:
    case SF_ERROR_TIMEOUT:
    case SF_ERROR_SERVER_STATUS:
    case SF_ERROR_NOT_FOUND:
    // Another host may hold a certificate the system trusts, or speak a newer protocol.
    case SF_ERROR_TLS:
    case SF_ERROR_CERTIFICATE:
    // The player's proxy could not reach this host; it may reach another.
    case SF_ERROR_PROXY_GATEWAY:
        return true;
    default:
        return false;
    }
}

bool IsLocalFailure(int32_t code)
{
    switch (code)
    {
    case SF_ERROR_SOCKET:
    case SF_ERROR_MEMORY:
    case SF_ERROR_WORKER:
    case SF_ERROR_STOPPED:
    // The player's own proxy: it cannot be reached, wants a sign-in, or will not go there.
    // Another host is reached through the same proxy.
    case SF_ERROR_PROXY_CONNECT:
    case SF_ERROR_PROXY_AUTH:
    case SF_ERROR_PROXY_REFUSED:
        return true;
    default:
        return false;
    }
}

cUpdateHosts::cUpdateHosts(std::vector<std::string> hosts) : m_hosts(std::move(hosts)) {}

const std::string& cUpdateHosts::Current() const
{
    // Static because the function returns a reference, which must outlive the call.
    static const std::string none;
    return AnyLeft() ? m_hosts[m_current] : none;
}

void cUpdateHosts::MarkFailed(const std::string& host)
{
    // Hosts are only ever given up in order, so everything before m_current has failed.
    if (AnyLeft() && m_hosts[m_current] == host)
        ++m_current;
}

std::string cUpdateHosts::Base() const
{
    // With no host left this is just "/WIN/", so AnyLeft() has to be asked first.
    return Current() + "/WIN/";
}
