/*
 * Runs a one-connection TCP server on port 80 that plays a fixed script to its client. The
 * constructor binds the listener and starts a thread, which accepts one client, collects its
 * request and then carries out the actions in order. Request() and Accepted() join that thread
 * before reading what it stored, so no lock is needed. A script that holds should be released
 * first, or they wait until the hold times out.
 */
#include "tests/net/script_server.h"

#include <ws2tcpip.h>

cServerAction Send(std::string bytes)
{
    return {cServerAction::SEND, std::move(bytes), 0};
}

cServerAction Pause(int milliseconds)
{
    return {cServerAction::PAUSE, {}, milliseconds};
}

cServerAction Hold(int milliseconds)
{
    return {cServerAction::HOLD, {}, milliseconds};
}

// Takes effect when the connection is closed after the whole script, not at its place among the
// actions.
cServerAction Reset()
{
    return {cServerAction::RESET, {}, 0};
}

namespace
{

constexpr int ACCEPT_WAIT_MS = 15000;
constexpr int RECEIVE_WAIT_MS = 5000;

bool WaitReadable(SOCKET s, int milliseconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

} // namespace

// The event is a manual-reset one, so a single Release() ends the current hold and all later ones.
cScriptServer::cScriptServer(const char* address, std::vector<cServerAction> script)
    : m_script(std::move(script)), m_released(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(80);
    local.sin_addr.s_addr = inet_addr(address);
    BOOL reuse = TRUE;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof(reuse));
    // Without a listener no thread starts, and Accepted() then returns at once.
    if (bind(m_listener, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) ==
            SOCKET_ERROR ||
        listen(m_listener, 1) == SOCKET_ERROR)
    {
        closesocket(m_listener);
        m_listener = INVALID_SOCKET;
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

cScriptServer::~cScriptServer()
{
    // Ends a running hold so the join is not delayed by it. The join must precede the closing of
    // the listener and the event, which the thread uses.
    Release();
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener != INVALID_SOCKET)
        closesocket(m_listener);
    CloseHandle(m_released);
    WSACleanup();
}

void cScriptServer::Release()
{
    SetEvent(m_released);
}

std::string cScriptServer::Request()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_request;
}

bool cScriptServer::Accepted()
{
    if (m_thread.joinable())
        m_thread.join();
    return m_accepted;
}

void cScriptServer::Run()
{
    // Its destructor sets m_ended on every way out of Run(), early returns included.
    struct cEndMark
    {
        std::atomic<bool>& ended;
        ~cEndMark() { ended.store(true); }
    } endMark{m_ended};

    if (!WaitReadable(m_listener, ACCEPT_WAIT_MS))
        return;
    SOCKET client = accept(m_listener, nullptr, nullptr);
    if (client == INVALID_SOCKET)
        return;
    m_accepted = true;
    // Without this, small sends could be merged, and the client would not see the pieces as
    // scripted.
    BOOL noDelay = TRUE;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof(noDelay));

    // The whole request, up to its blank line, before any answer.
    char buffer[4096];
    while (m_request.find("\r\n\r\n") == std::string::npos && m_request.size() < 65536)
    {
        if (!WaitReadable(client, RECEIVE_WAIT_MS))
            break;
        const int count = recv(client, buffer, sizeof(buffer), 0);
        if (count <= 0)
            break;
        m_request.append(buffer, static_cast<size_t>(count));
    }

    bool reset = false;
    for (const cServerAction& action : m_script)
    {
        switch (action.kind)
        {
        case cServerAction::SEND:
            send(client, action.bytes.data(), static_cast<int>(action.bytes.size()), 0);
            break;
        case cServerAction::PAUSE:
            Sleep(static_cast<DWORD>(action.milliseconds));
            break;
        case cServerAction::HOLD:
            WaitForSingleObject(m_released, static_cast<DWORD>(action.milliseconds));
            break;
        case cServerAction::RESET:
            reset = true;
            break;
        }
    }
    if (reset)
    {
        // Lingering for zero seconds makes closesocket() abort the connection with a reset instead
        // of an orderly end.
        linger abort{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof(abort));
    }
    else
    {
        shutdown(client, SD_SEND);
    }
    closesocket(client);
}
