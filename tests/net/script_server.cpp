/*
 * Plays a list of actions to TCP clients from one background thread. Both constructors go through
 * Listen, which binds and starts Run; Run accepts connections one after another and passes each to
 * Serve, which reads the request, then carries out the actions and closes. m_lock guards the
 * released flag and the list of requests. m_request and m_accepted have no lock, so their getters
 * join the thread before reading them.
 */
#include "tests/net/script_server.h"

#include <chrono>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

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

cServerAction Reset()
{
    return {cServerAction::RESET, {}, 0};
}

namespace
{

// The wait is cut into slices so that Run notices m_closing within about 50 ms; 15000 / 50 gives
// at most 300 slices for each connection.
constexpr int ACCEPT_WAIT_MS = 15000;
constexpr int ACCEPT_SLICE_MS = 50;
constexpr int RECEIVE_WAIT_MS = 5000;

#ifdef _WIN32
constexpr int SEND_FLAGS = 0;
#else
// Without this flag a send to a closed connection raises SIGPIPE, which ends the process by
// default; with it, send just returns an error.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

#ifdef _WIN32
void CloseSocket(uintptr_t s)
{
    closesocket(static_cast<SOCKET>(s));
}
#else
void CloseSocket(int s)
{
    close(s);
}
#endif

// On the listening socket, readable means that a connection is ready to accept. A time-out (0) and
// an error (-1) both give false.
template <typename tSocket> bool WaitReadable(tSocket s, int milliseconds)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Whole seconds and the rest in microseconds: 5000 ms becomes {5, 0}, 50 ms becomes {0,
    // 50000}.
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &wait) == 1;
}

} // namespace

cScriptServer::cScriptServer(const char* address, std::vector<cServerAction> script)
    : m_script(std::move(script))
{
    Listen(address);
}

cScriptServer::cScriptServer(const char* address, cAnswerFor answer, int connections)
    : m_answer(std::move(answer)), m_connections(connections)
{
    Listen(address);
}

// If bind or listen fails, m_listener stays INVALID_LISTENER and no thread starts: IsListening()
// is false, and Request() and Accepted() return their initial values at once.
void cScriptServer::Listen(const char* address)
{
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const tSocket listener = static_cast<tSocket>(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(80);
    local.sin_addr.s_addr = inet_addr(address);
    // Lets a new server bind the same address and port while connections of an earlier one are
    // still in TIME_WAIT.
    int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof(reuse));
    if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        listen(listener, 8) != 0)
    {
        CloseSocket(listener);
        return;
    }
    // Set before the thread starts, because Run reads it without a lock.
    m_listener = listener;
    m_thread = std::thread([this] { Run(); });
}

cScriptServer::~cScriptServer()
{
    // The order matters: the flag ends a wait for a connection, Release ends a HOLD, and only then
    // can the join be short. The listener is closed after the join, since Run still uses it until
    // then.
    m_closing = true;
    Release();
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener != INVALID_LISTENER)
        CloseSocket(m_listener);
#ifdef _WIN32
    WSACleanup();
#endif
}

void cScriptServer::Release()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_released = true;
    m_releasedChanged.notify_all();
}

// While a HOLD is running this blocks until Release() or the end of its time. In the routed form
// the result is empty, because Serve then fills m_requests instead.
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

// Does not join, so a test can look at the requests while the server is still running; the copy is
// made under the lock.
std::vector<std::string> cScriptServer::Requests()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
}

void cScriptServer::Run()
{
    // Its destructor sets m_ended on each way out of Run, the early returns included.
    struct cEndMark
    {
        std::atomic<bool>& ended;
        ~cEndMark() { ended.store(true); }
    } endMark{m_ended};

    for (int served = 0; served < m_connections; ++served)
    {
        // Bounded, and given up at once when the test is done with the server.
        int waited = 0;
        while (!WaitReadable(m_listener, ACCEPT_SLICE_MS))
        {
            waited += ACCEPT_SLICE_MS;
            if (m_closing || waited >= ACCEPT_WAIT_MS)
                return;
        }
        const tSocket client = static_cast<tSocket>(accept(m_listener, nullptr, nullptr));
        if (client == INVALID_LISTENER)
            return;
        m_accepted = true;
        Serve(client, m_answer ? nullptr : &m_script);
    }
}

void cScriptServer::Serve(tSocket client, const std::vector<cServerAction>* script)
{
    int noDelay = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof(noDelay));

    // The whole request, up to its blank line, before any answer.
    std::string request;
    char buffer[4096];
    // The whole text is searched after each receive, so a blank line split between two receives is
    // still found. A time-out, a closed connection or the size bound also ends the loop, and what
    // has arrived so far is used as the request.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536)
    {
        if (!WaitReadable(client, RECEIVE_WAIT_MS))
            break;
        const auto count = recv(client, buffer, sizeof(buffer), 0);
        if (count <= 0)
            break;
        request.append(buffer, static_cast<size_t>(count));
    }
    // Declared out here because `script` may point to it until the actions are done. m_answer runs
    // without the lock, so it may itself call Requests() or Release(). The request is recorded
    // before the first action, so a client that has its answer finds the request in the list.
    std::vector<cServerAction> answered;
    if (script == nullptr)
    {
        answered = m_answer(request);
        script = &answered;
        std::lock_guard<std::mutex> hold(m_lock);
        m_requests.push_back(request);
    }
    else
        m_request = request;

    bool reset = false;
    for (const cServerAction& action : *script)
    {
        switch (action.kind)
        {
        case cServerAction::SEND:
            // A client that has gone is no reason for the test's process to end.
            send(client, action.bytes.data(), static_cast<int>(action.bytes.size()), SEND_FLAGS);
            break;
        case cServerAction::PAUSE:
            std::this_thread::sleep_for(std::chrono::milliseconds(action.milliseconds));
            break;
        case cServerAction::HOLD:
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_holding = true;
            // The lock is given up during the wait, so Release() can get in. The predicate covers
            // a Release() that came before the HOLD, as well as spurious wake-ups.
            m_releasedChanged.wait_for(hold, std::chrono::milliseconds(action.milliseconds),
                                       [this] { return m_released; });
            m_holding = false;
            break;
        }
        case cServerAction::RESET:
            // Only noted here: the actions after it still run, and the reset comes at the close.
            reset = true;
            break;
        }
    }
    if (reset)
    {
        // Linger switched on with a time of zero makes the close drop unsent data and send a
        // reset.
        linger abort{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof(abort));
    }
    else
    {
#ifdef _WIN32
        shutdown(client, SD_SEND);
#else
        shutdown(client, SHUT_WR);
#endif
    }
    CloseSocket(client);
}
