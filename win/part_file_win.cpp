// The Windows form of the part file seam (download/part_file.h): the wide file calls, every
// byte of a path the Latin-1 character of its value (product/wide_local_path.h).
#include "download/part_file.h"

#include "product/wide_local_path.h"
#include "win/file.h"
#include "win/target_path.h"

#include <windows.h>

namespace
{

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class cWindowsPartFile final : public cPartFile
{
public:
    bool Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition)
    {
        return m_file.Open(path.c_str(), access, share, disposition);
    }

    bool ReadAt(uint64_t offset, void* buffer, size_t size) override
    {
        return m_file.ReadAt(offset, buffer, size);
    }
    bool WriteAt(uint64_t offset, const void* data, size_t size) override
    {
        return m_file.WriteAt(offset, data, size);
    }
    bool Append(const void* data, size_t size) override
    {
        return m_file.WriteAll(static_cast<const char*>(data), size);
    }
    bool Size(uint64_t& size) override { return m_file.Size(size); }
    bool CutAt(uint64_t size) override { return m_file.CutAt(static_cast<int64_t>(size)); }
    bool Flush() override { return m_file.Flush(); }
    bool Close() override { return m_file.Close(); }

private:
    cFile m_file;
};

eTargetState StateOf(DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return eTargetState::ABSENT;
    return IsUnreplaceable(attributes) ? eTargetState::UNREPLACEABLE : eTargetState::REPLACEABLE;
}

} // namespace

std::unique_ptr<cPartFile> OpenPartFile(const std::string& path, ePartOpen how)
{
    DWORD access = GENERIC_WRITE;
    DWORD share = SHARE_ALL;
    DWORD disposition = OPEN_EXISTING;
    switch (how)
    {
    case ePartOpen::CREATE_FOR_WRITING:
        disposition = CREATE_ALWAYS;
        break;
    case ePartOpen::EXISTING_FOR_WRITING:
        break;
    case ePartOpen::EXISTING_FOR_READING:
        access = GENERIC_READ;
        break;
    case ePartOpen::CREATE_FOR_READ_WRITE:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    case ePartOpen::EXISTING_FOR_READ_WRITE:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    case ePartOpen::OLD_COPY:
        // Others may read or delete the installed copy meanwhile, but not write it.
        access = GENERIC_READ;
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
        break;
    }
    auto file = std::make_unique<cWindowsPartFile>();
    if (!file->Open(WideLocalPath(path), access, share, disposition))
        return nullptr;
    return file;
}

eTargetState TargetStateOf(const std::string& path)
{
    return StateOf(GetFileAttributesW(WideLocalPath(path).c_str()));
}

cTargetLook LookAtTarget(const std::string& path)
{
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    cTargetLook look;
    look.ownPath = PathIsItsOwn(WideLocalPath(path), attributes);
    look.state = StateOf(attributes);
    return look;
}

eReplace ReplaceTarget(const std::string& part, const std::string& target)
{
    constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(WideLocalPath(part).c_str(), WideLocalPath(target).c_str(), flags))
        return eReplace::REPLACED;
    switch (GetLastError())
    {
    case ERROR_PATH_NOT_FOUND:
        return eReplace::NO_FOLDER;
    case ERROR_NOT_SAME_DEVICE:
        return eReplace::OTHER_VOLUME;
    default:
        return eReplace::FAILED;
    }
}

bool RemoveFile(const std::string& path)
{
    return DeleteFileW(WideLocalPath(path).c_str()) != FALSE;
}

bool MakeFolder(const std::string& path)
{
    return CreateDirectoryW(WideLocalPath(path).c_str(), nullptr) != FALSE;
}

bool PathExists(const std::string& path)
{
    return GetFileAttributesW(WideLocalPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileSizeOf(const std::string& path, uint64_t& size)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WideLocalPath(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string& text)
{
    return ReadSmallFile(WideLocalPath(path), limit, text);
}

bool WriteSmallFile(const std::string& path, const std::string& text)
{
    return WriteSmallFile(WideLocalPath(path), text);
}

char LocalPathSeparator()
{
    return '\\';
}
