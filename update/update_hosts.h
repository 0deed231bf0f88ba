// The update hosts of one run, in the order the launcher was built with them, and which of
// them have failed. Portable: the task asks for the host to use and reports each download that
// failed in a way another host could mend.
//
// Once a host has failed it is not asked again in the run: a host that refused, timed out or
// answered 5xx or 404 once is likely to do so for the next file too, and every retry of it
// would cost a player up to a time limit. Used on the dialog's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most hosts a launcher is built with.
constexpr size_t UPDATE_HOSTS_MAX = 4;

// The hosts of a build setting written as a CMake list, "a.example.com;b.example.com": each
// non-empty item in order, at most UPDATE_HOSTS_MAX of them.
std::vector<std::string> SplitHostList(std::string_view list);

// The addresses of the LAUNCHER_UPDATE_HOST setting, each as the start of its downloads'
// addresses (AddressText: "http://cdn.example.com", "https://origin.example.com:8443/games"),
// in order. An entry that is no address (CMake has refused the build already) is left out.
std::vector<std::string> UpdateAddresses(std::string_view setting);

// A download's result code that another host might not give: the host could not be found or
// reached (straight, or by the player's proxy), passed a time limit, answered 5xx or 404, or
// its TLS connection failed its checks (its certificate, its protocol). Every other failure (a
// broken body, a digest that does not match, a full disk) is the same wherever it comes from.
bool IsHostFailure(int32_t code);

// A download's result code that says nothing of the host: this machine had no socket, no
// memory or no worker thread for it, the owner stopped it, or the player's proxy failed it
// (unreachable, a sign-in, a refusal). No other host would fare better.
bool IsLocalFailure(int32_t code);

class cUpdateHosts
{
public:
    explicit cUpdateHosts(std::vector<std::string> hosts);

    // The first host that has not failed, or an empty string when every one has. A host is
    // the start of its downloads' addresses, a whole address or a bare host.
    const std::string& Current() const;
    bool AnyLeft() const { return m_current < m_hosts.size(); }
    // `host` failed: it is not used again. A host other than the current one (a download that
    // was started before the current host took over) changes nothing more.
    void MarkFailed(const std::string& host);

    // The base address of every download on the current host: the host, then "/WIN/".
    // The release record and the block maps lie beside "WIN/", below the host.
    std::string Base() const;

private:
    std::vector<std::string> m_hosts;
    size_t m_current = 0;
};
