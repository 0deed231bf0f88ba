// Owner of one kernel handle (thread, process, file): closed by the destructor, never
// copied. Windows marks "no handle" with nullptr for threads and processes and with
// INVALID_HANDLE_VALUE for files; the owner takes either as empty.
#pragma once

#include <windows.h>

class cHandle
{
public:
    cHandle() = default;
    explicit cHandle(HANDLE handle) : m_handle(handle) {}
    ~cHandle() { Close(); }
    cHandle(const cHandle&) = delete;
    cHandle& operator=(const cHandle&) = delete;

    bool IsOpen() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }

    // Closes the handle held and takes `handle` in its place.
    void Attach(HANDLE handle)
    {
        Close();
        m_handle = handle;
    }
    // Lets go of the handle without closing it; the caller owns it from here.
    HANDLE Detach()
    {
        const HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    // False when CloseHandle failed (for a file written to: the data may not have been
    // written). The owner is empty afterwards either way; an empty owner closes nothing.
    bool Close()
    {
        if (!IsOpen())
            return true;
        return CloseHandle(Detach()) != FALSE;
    }

private:
    HANDLE m_handle = nullptr;
};
