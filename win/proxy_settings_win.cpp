#include "win/proxy_settings_win.h"

#include "win/winhttp_owners.h"

#include <vector>

namespace
{

// The settings' texts in the system's code page: host names and addresses are ASCII, and the
// decisions read them as bytes. Characters the code page lacks become '?', which matches no
// host.
std::string NarrowOf(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0')
        return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::vector<char> narrow(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), size, nullptr, nullptr) != size)
        return {};
    return std::string(narrow.data());
}

std::wstring WideOf(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1)
        return {};
    std::vector<wchar_t> wide(static_cast<size_t>(size));
    if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size) != size)
        return {};
    return std::wstring(wide.data());
}

// One WinHttpGetProxyForUrl with `options`; false when the script could not be had or run.
bool AskScript(HINTERNET session, const std::wstring& address, WINHTTP_AUTOPROXY_OPTIONS& options,
               cScriptAnswer& answer)
{
    WINHTTP_PROXY_INFO info{};
    const BOOL ran = WinHttpGetProxyForUrl(session, address.c_str(), &options, &info);
    const cWinHttpString servers(info.lpszProxy);
    const cWinHttpString bypass(info.lpszProxyBypass);
    if (!ran)
        return false;
    answer.ran = true;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
    {
        answer.servers = NarrowOf(servers.Get());
        answer.bypass = NarrowOf(bypass.Get());
    }
    return true;
}

// The route for one destination under the settings read once for the run.
cProxyRoute DecidePlayerRoute(std::string_view scheme, std::string_view host, uint16_t port)
{
    static const cProxySettings settings = ReadPlayerProxySettings();
    const bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    // The script is asked about the host's root: the decision holds for every file below it.
    const std::string address = std::string(scheme) + "://" + std::string(host) +
                                (defaultPort ? "" : ":" + std::to_string(port)) + "/";
    return DecideProxyRoute(settings, scheme, host, port,
                            [&address] { return RunProxyScript(settings, address); });
}

} // namespace

cProxySettings ReadPlayerProxySettings()
{
    cProxySettings settings;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    const BOOL read = WinHttpGetIEProxyConfigForCurrentUser(&config);
    const cWinHttpString script(config.lpszAutoConfigUrl);
    const cWinHttpString servers(config.lpszProxy);
    const cWinHttpString bypass(config.lpszProxyBypass);
    if (!read)
        return settings;
    settings.autoDetect = config.fAutoDetect != FALSE;
    settings.scriptAddress = NarrowOf(script.Get());
    settings.servers = NarrowOf(servers.Get());
    settings.bypass = NarrowOf(bypass.Get());
    return settings;
}

cScriptAnswer RunProxyScript(const cProxySettings& settings, const std::string& address)
{
    cScriptAnswer answer;
    // Only for the script: no request of this session ever goes out, so it needs no proxy.
    const cWinHttpHandle session(WinHttpOpen(L"QuelmoUpdater", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    const std::wstring wideAddress = WideOf(address);
    if (session.Get() == nullptr || wideAddress.empty())
        return answer;
    // Detection first, as the system's own clients do; the script's address when detection
    // finds none.
    if (settings.autoDetect)
    {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        if (AskScript(session.Get(), wideAddress, options, answer))
            return answer;
    }
    const std::wstring scriptAddress = WideOf(settings.scriptAddress);
    if (!scriptAddress.empty())
    {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptAddress.c_str();
        AskScript(session.Get(), wideAddress, options, answer);
    }
    return answer;
}

cProxyRoutes& PlayerProxyRoutes()
{
    static cProxyRoutes* const routes = new cProxyRoutes(DecidePlayerRoute);
    return *routes;
}
