/*
 * Asks the kernel to make the target share the source's blocks, and remembers in one process-wide
 * flag that cloning is not possible here.
 */
#include "tools/file_clone.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
// Relaxed order is enough, as the flag guards no other data: a thread that misses it just tries
// once more.
std::atomic<bool> g_cannotClone{false};
}

bool CloneFile(const std::filesystem::path& source, const std::filesystem::path& target)
{
    if (g_cannotClone.load(std::memory_order_relaxed))
        return false;
    const int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return false;
    const int to = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (to < 0)
    {
        close(from);
        return false;
    }
    const bool cloned = ioctl(to, FICLONE, from) == 0;
    // Not this file system, or not across the two (the build folder on another one).
    if (!cloned && (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL))
        g_cannotClone.store(true, std::memory_order_relaxed);
    const bool closed = close(to) == 0;
    close(from);
    return cloned && closed;
}
