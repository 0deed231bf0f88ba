// A scripted HTTP server for the download engine's tests, for the responses nginx will not
// give (split headers, resets, short and long bodies, a connection held open, a range
// answered with something else). It runs on its own thread and listens on port 80 of a
// loopback address; the tests run in a network namespace of their own. Every wait is bounded,
// so the server always stops: it accepts for at most a few seconds, reads each request with a
// time-out, and closes. Built with Windows Sockets under Wine and with POSIX sockets natively.
//
// Two forms: one scenario on the first connection, or an answer chosen for each request, on as
// many connections as the client makes (one request each), up to a bound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct cServerAction
{
    enum eKind
    {
        SEND,  // send `bytes` as one segment (no coalescing with the next: TCP_NODELAY)
        PAUSE, // sleep `milliseconds`, so the client sees the segments apart
        HOLD,  // wait until the test calls Release(), at most `milliseconds`
        RESET, // end with a reset (linger 0) instead of an orderly close
    };
    eKind kind;
    std::string bytes;
    int milliseconds = 0;
};

cServerAction Send(std::string bytes);
cServerAction Pause(int milliseconds);
cServerAction Hold(int milliseconds = 10000);
cServerAction Reset();

// The answer to one request (its text up to the blank line).
using cAnswerFor = std::function<std::vector<cServerAction>(const std::string& request)>;

class cScriptServer
{
public:
    // Listens on `address`:80 at once; the scenario runs on the first connection.
    cScriptServer(const char* address, std::vector<cServerAction> script);
    // Listens on `address`:80 at once; each of up to `connections` connections gets the answer
    // to its request.
    cScriptServer(const char* address, cAnswerFor answer, int connections);
    ~cScriptServer(); // ends the wait for a connection, and waits for the answer in progress

    cScriptServer(const cScriptServer&) = delete;
    cScriptServer& operator=(const cScriptServer&) = delete;

    bool IsListening() const { return m_listener != INVALID_LISTENER; }
    // Ends every HOLD, the present one and any later.
    void Release();
    // Waits until the scenario has ended; the request the client sent (up to its blank line).
    std::string Request();
    bool Accepted();
    // True once the scenario has ended and the connection is closed.
    bool Ended() const { return m_ended.load(); }
    // The requests answered so far (the routed form), in order.
    std::vector<std::string> Requests();
    // True once a HOLD is being waited on.
    bool Holding() const { return m_holding.load(); }

private:
#ifdef _WIN32
    using tSocket = uintptr_t;
#else
    using tSocket = int;
#endif
    static constexpr tSocket INVALID_LISTENER = static_cast<tSocket>(-1);

    void Listen(const char* address);
    void Run();
    void Serve(tSocket client, const std::vector<cServerAction>* script);

    tSocket m_listener = INVALID_LISTENER;
    std::vector<cServerAction> m_script;
    cAnswerFor m_answer;
    int m_connections = 1;
    std::mutex m_lock;
    std::condition_variable m_releasedChanged;
    bool m_released = false;             // under m_lock
    std::vector<std::string> m_requests; // under m_lock
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_holding{false};
    std::string m_request;
    bool m_accepted = false;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};
