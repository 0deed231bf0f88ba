#include "win/target_path.h"

namespace
{

// The long name of what `path` names, in `found`; false when nothing answers to it.
bool FindLongName(const std::wstring& path, WIN32_FIND_DATAW& found)
{
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

} // namespace

bool PathIsItsOwn(const std::wstring& path, DWORD& attributes)
{
    // A new file is the common case. An attribute query answers for it without the search's
    // round trips to the wineserver and its lock on every directory read of the process; both
    // read the whole folder under Wine to know that the name is not there in another case.
    // The folders on the way still exist, and are searched.
    attributes = GetFileAttributesW(path.c_str());
    const bool whole = attributes != INVALID_FILE_ATTRIBUTES;
    // A drive ("C:\") is no segment: a search does not find it by that name.
    const size_t first = path.size() > 2 && path[1] == L':' ? 3 : 0;
    for (size_t end = path.find_first_of(L"/\\", first);; end = path.find_first_of(L"/\\", end + 1))
    {
        if (end == std::wstring::npos && !whole)
            return true;
        const std::wstring prefix = path.substr(0, end);
        const size_t start = prefix.find_last_of(L"/\\") + 1;
        WIN32_FIND_DATAW found{};
        if (!FindLongName(prefix, found))
        {
            attributes = INVALID_FILE_ATTRIBUTES;
            return true;
        }
        const int segmentLength = static_cast<int>(prefix.size() - start);
        if (CompareStringOrdinal(found.cFileName, -1, prefix.c_str() + start, segmentLength,
                                 TRUE) != CSTR_EQUAL)
            return false;
        if (end == std::wstring::npos)
        {
            attributes = found.dwFileAttributes;
            return true;
        }
    }
}

bool IsUnreplaceable(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}
