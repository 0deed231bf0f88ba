// Native forms of the file-system seam: POSIX calls, for the builds that run the portable
// code under the sanitizers, the fuzzer and the benchmarks.
#include "update/file_system.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Thin wrappers over POSIX calls that keep no state between calls. CheckPathAccess returns 0 or
// the errno value, while the others return a bool. ReadDirectoryNames appends to the caller's list
// without clearing it, and ReadFolderStamp sets its two outputs only when it returns true.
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

bool ReadFolderStamp(const std::string& path, uint64_t& stamp, bool& settled)
{
    struct stat current = {};
    struct stat folder = {};
    // A stamp is given only for a folder on the same device as the current directory; an empty
    // path means that directory itself.
    if (stat(".", &current) != 0 || stat(path.empty() ? "." : path.c_str(), &folder) != 0 ||
        !S_ISDIR(folder.st_mode) || folder.st_dev != current.st_dev)
        return false;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t changedNs =
        static_cast<int64_t>(folder.st_mtim.tv_sec) * 1000000000 + folder.st_mtim.tv_nsec;
    const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    stamp = static_cast<uint64_t>(changedNs);
    // A change time ahead of the clock makes the difference negative, which normally counts as not
    // settled.
    settled = nowNs - changedNs >= static_cast<int64_t>(FOLDER_SETTLED_MS) * 1000000;
    return true;
}

bool MakeDirectory(const char* path)
{
    return mkdir(path, 0777) == 0;
}

bool FlushFileToDisk(std::FILE* file)
{
    // Empties the stdio buffer into the kernel first, since fsync writes out only what the kernel
    // already holds.
    if (std::fflush(file) != 0)
        return false;
    return fsync(fileno(file)) == 0;
}

bool ReplaceFileWith(const char* source, const char* target)
{
    return std::rename(source, target) == 0;
}
