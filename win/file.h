// Owner of one open file, with the calls the launcher makes on it. Closed by the destructor;
// Close() where the result of closing matters.
#pragma once

#include "win/handle.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

class cFile
{
public:
    cFile() = default;
    cFile(const cFile&) = delete;
    cFile& operator=(const cFile&) = delete;

    // CreateFileA with no security attributes, no template and normal attributes. False,
    // with the owner empty, when the file could not be opened.
    bool Open(const char* path, DWORD access, DWORD share, DWORD disposition)
    {
        m_handle.Attach(
            CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
        return m_handle.IsOpen();
    }
    // The same with CreateFileW, for the files of listed names (product/wide_local_path.h).
    bool Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition)
    {
        m_handle.Attach(
            CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
        return m_handle.IsOpen();
    }
    bool IsOpen() const { return m_handle.IsOpen(); }

    // One ReadFile; `read` is 0 at the end of the file.
    bool Read(void* buffer, DWORD size, DWORD& read)
    {
        read = 0;
        return ReadFile(m_handle.Get(), buffer, size, &read, nullptr) != FALSE;
    }
    // All `size` bytes, in as many WriteFile calls as it takes. False at the first call that
    // fails or writes nothing.
    bool WriteAll(const char* data, size_t size)
    {
        size_t written = 0;
        while (written < size)
        {
            const size_t left = size - written;
            const DWORD part = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
            DWORD done = 0;
            if (!WriteFile(m_handle.Get(), data + written, part, &done, nullptr) || done == 0)
                return false;
            written += done;
        }
        return true;
    }
    // Moves the file pointer to `size` and ends the file there.
    bool CutAt(int64_t size)
    {
        LARGE_INTEGER offset;
        offset.QuadPart = size;
        return SetFilePointerEx(m_handle.Get(), offset, nullptr, FILE_BEGIN) &&
               SetEndOfFile(m_handle.Get());
    }
    // The written data on the disk (FlushFileBuffers).
    bool Flush() { return FlushFileBuffers(m_handle.Get()) != FALSE; }
    bool Close() { return m_handle.Close(); }

private:
    cHandle m_handle;
};
