// The HTTP exchange a download job's worker runs: one HTTP/1.0 GET to port 80 of the
// address's host over a blocking TCP connection. The header rules and the framing of the
// body are the portable response reader's (http_response.cpp); this file makes the
// Windows Sockets calls and carries out the reader's steps on the job.
#include "net/http_request.h"
#include "net/http_response.h"
#include "net/streaming_file.h"

#include <cstring>
#include <limits>

namespace
{

class cSocket
{
public:
    explicit cSocket(SOCKET s) : m_socket(s) {}
    ~cSocket() { Close(); }
    cSocket(const cSocket&) = delete;
    cSocket& operator=(const cSocket&) = delete;

    bool IsValid() const { return m_socket != INVALID_SOCKET; }
    SOCKET Get() const { return m_socket; }
    void Close()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }

private:
    SOCKET m_socket;
};

// The host's IPv4 address: a dotted address as it is, else the first address its name
// resolves to. False when neither works.
bool FindHostAddress(const std::string& host, in_addr& address)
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

// Carries out one step of the reader on the job; answers false once the job has ended.
bool ApplyStep(cStreamingFile& job, const cReceiveStep& step, cSocket& connection)
{
    int32_t code = 0;
    if (step.headerAccepted)
    {
        job.PublishLength(step.contentLength);
        code = job.OpenStore();
    }
    if (code == 0 && step.pieceSize != 0)
        code = job.StorePiece(step.piece, step.pieceSize);
    if (code == 0)
        code = step.error;
    if (code == 0 && !step.finished)
        return true;
    connection.Close();
    if (code == 0)
        code = job.Finish();
    if (code != 0)
        job.Fail(code);
    return false;
}

} // namespace

DWORD WINAPI DownloadThreadProc(LPVOID parameter)
{
    cStreamingFile& job = *static_cast<cStreamingFile*>(parameter);
    const std::string request = BuildRequest(job.m_url);
    const std::string host = HostOfAddress(job.m_url);
    // The reader's receive buffer is on the heap: at SF_RECEIVE_BUFFER bytes it would not
    // fit a thread stack of default size.
    cResponseReader reader(job.m_inMemory ? SF_MEMORY_BODY_LIMIT
                                          : std::numeric_limits<int32_t>::max());
    if (!reader.HasBuffer())
    {
        job.Fail(SF_ERROR_MEMORY);
        return 0;
    }

    cSocket connection(socket(AF_INET, SOCK_STREAM, 0));
    if (!connection.IsValid())
    {
        job.Fail(SF_ERROR_SOCKET);
        return 0;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(80);
    if (!FindHostAddress(host, server.sin_addr))
    {
        connection.Close();
        job.Fail(SF_ERROR_RESOLVE);
        return 0;
    }
    if (connect(connection.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof(server)) ==
        SOCKET_ERROR)
    {
        connection.Close();
        job.Fail(SF_ERROR_CONNECT);
        return 0;
    }
    // Not examined: a failed send shows at the first receive, as its error or as no status.
    send(connection.Get(), request.data(), static_cast<int>(request.size()), 0);

    for (;;)
    {
        const int count = recv(connection.Get(), reader.Space(), reader.Room(), 0);
        if (count == SOCKET_ERROR)
        {
            // Taken before the socket is closed, which may overwrite it.
            const int number = WSAGetLastError();
            connection.Close();
            job.Fail(number != 0 ? number : SF_ERROR_RECEIVE);
            return 0;
        }
        const cReceiveStep step =
            count == 0 ? reader.Closed() : reader.Received(static_cast<size_t>(count));
        if (!ApplyStep(job, step, connection))
            return 0;
    }
}
