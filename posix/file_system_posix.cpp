// Native forms of the file-system seam: POSIX calls, for the builds that run the portable
// code under the sanitizers, the fuzzer and the benchmarks.
#include "update/file_system.h"

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

int CheckPathAccess(const char* path)
{
    if (access(path, F_OK) == 0)
        return 0;
    return errno;
}

bool ReadDirectoryNames(const std::string& path, std::vector<std::string>& names)
{
    DIR* directory = opendir(path.empty() ? "." : path.c_str());
    if (directory == nullptr)
        return false;
    while (const dirent* entry = readdir(directory))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(directory);
    return true;
}

bool MakeDirectory(const char* path)
{
    return mkdir(path, 0777) == 0;
}

bool FlushFileToDisk(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
    return fsync(fileno(file)) == 0;
}

bool ReplaceFileWith(const char* source, const char* target)
{
    return std::rename(source, target) == 0;
}
