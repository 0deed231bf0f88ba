// Owner of one open file, with the calls the launcher makes on it. Closed by the destructor;
// Close() where the result of closing matters.
#pragma once

#include "win/handle.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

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
    // Positioned reads and writes, which leave no file pointer to share: several threads may
    // use one handle at once. ReadAt is false unless all `size` bytes were read.
    bool ReadAt(uint64_t offset, void* buffer, size_t size)
    {
        auto* bytes = static_cast<char*>(buffer);
        while (size > 0)
        {
            OVERLAPPED at = PositionOf(offset);
            const DWORD part = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
            DWORD done = 0;
            if (!ReadFile(m_handle.Get(), bytes, part, &done, &at) || done == 0)
                return false;
            bytes += done;
            offset += done;
            size -= done;
        }
        return true;
    }
    bool WriteAt(uint64_t offset, const void* data, size_t size)
    {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0)
        {
            OVERLAPPED at = PositionOf(offset);
            const DWORD part = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
            DWORD done = 0;
            if (!WriteFile(m_handle.Get(), bytes, part, &done, &at) || done == 0)
                return false;
            bytes += done;
            offset += done;
            size -= done;
        }
        return true;
    }
    bool Size(uint64_t& size) const
    {
        LARGE_INTEGER value;
        if (!GetFileSizeEx(m_handle.Get(), &value))
            return false;
        size = static_cast<uint64_t>(value.QuadPart);
        return true;
    }
    // The written data on the disk (FlushFileBuffers).
    bool Flush() { return FlushFileBuffers(m_handle.Get()) != FALSE; }
    bool Close() { return m_handle.Close(); }

private:
    static OVERLAPPED PositionOf(uint64_t offset)
    {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return at;
    }

    cHandle m_handle;
};

// The whole of a small file (a side file's record), or false when it cannot be read or is
// larger than `limit`; `text` is unchanged then.
inline bool ReadSmallFile(const std::wstring& path, size_t limit, std::string& text)
{
    cFile file;
    if (!file.Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING))
        return false;
    std::string buffer(limit + 1, '\0');
    DWORD count = 0;
    if (!file.Read(buffer.data(), static_cast<DWORD>(buffer.size()), count) || count > limit)
        return false;
    buffer.resize(count);
    text = buffer;
    return true;
}

// Makes `path` hold exactly `text`, created or truncated first. False when a step failed.
inline bool WriteSmallFile(const std::wstring& path, const std::string& text)
{
    cFile file;
    if (!file.Open(path.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS))
        return false;
    const bool written = file.WriteAll(text.data(), text.size());
    return file.Close() && written;
}

// Copies what is left of `from` onto `to`, `bufferSize` bytes at a time, and flushes it to
// the disk, so that a move of the copy cannot reach the disk before its bytes. False when
// the buffer could not be had or a read, a write or the flush failed: a copy cut short is
// never reported as one.
inline bool CopyFlushed(cFile& from, cFile& to, DWORD bufferSize)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    if (!buffer)
        return false;
    for (;;)
    {
        DWORD read = 0;
        if (!from.Read(buffer.get(), bufferSize, read))
            return false;
        if (read == 0)
            return to.Flush();
        if (!to.WriteAll(buffer.get(), read))
            return false;
    }
}
