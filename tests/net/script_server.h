// A scripted HTTP server for the download job's tests: one connection, one scenario, on
// its own thread, for the responses nginx will not give (split headers, resets, short and
// long bodies, a connection held open). Every wait is bounded, so the server always stops:
// it accepts for at most a few seconds, reads the request with a time-out, and closes.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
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

class cScriptServer
{
public:
    // Listens on `address`:80 at once; the scenario runs on the first connection.
    cScriptServer(const char* address, std::vector<cServerAction> script);
    ~cScriptServer(); // waits for the scenario, which is bounded

    cScriptServer(const cScriptServer&) = delete;
    cScriptServer& operator=(const cScriptServer&) = delete;

    bool IsListening() const { return m_listener != INVALID_SOCKET; }
    void Release();
    // Waits until the scenario has ended; the request the client sent (up to its blank line).
    std::string Request();
    bool Accepted();
    // True once the scenario has ended and the connection is closed.
    bool Ended() const { return m_ended.load(); }

private:
    void Run();

    SOCKET m_listener = INVALID_SOCKET;
    std::vector<cServerAction> m_script;
    HANDLE m_released;
    std::string m_request;
    bool m_accepted = false;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};
