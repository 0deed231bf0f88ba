// The native form of the part file seam (download/part_file.h): POSIX calls, for the host
// builds that run the download engine under the sanitizers and its tests. Paths are passed
// on unchanged; the volume has no short names, so every path is its own.
#include "download/part_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The calls may move fewer bytes than asked (a signal, a nearly full disk): each is called
// again on the rest until all have moved; one that moves nothing or fails ends it.
template <typename tByte, typename tCall>
bool AllBytes(tByte* bytes, size_t size, uint64_t offset, tCall call)
{
    // For 10 bytes at offset 100, a first call that moves 6 leaves 4 to ask for at offset 106. A
    // size of 0 succeeds without any call.
    while (size > 0)
    {
        const ssize_t done = call(bytes, size, static_cast<off_t>(offset));
        if (done <= 0)
            return false;
        bytes += done;
        offset += static_cast<uint64_t>(done);
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Owns one open descriptor. ReadAt and WriteAt name their own offset and leave the file position
// alone; Append writes at that position, which starts at 0 even in an existing file, so CutAt must
// set it before old content is continued.
class cPosixPartFile final : public cPartFile
{
public:
    explicit cPosixPartFile(int descriptor) : m_descriptor(descriptor) {}
    ~cPosixPartFile() override { Close(); }
    // A copy would close the same descriptor a second time.
    cPosixPartFile(const cPosixPartFile&) = delete;
    cPosixPartFile& operator=(const cPosixPartFile&) = delete;

    bool ReadAt(uint64_t offset, void* buffer, size_t size) override
    {
        // pread returns 0 at the end of the file, so a range reaching past it fails, perhaps with
        // the buffer partly filled.
        return AllBytes(
            static_cast<char*>(buffer), size, offset,
            [this](char* bytes, size_t count, off_t at)
            { return pread(m_descriptor, bytes, count, at); });
    }
    bool WriteAt(uint64_t offset, const void* data, size_t size) override
    {
        return AllBytes(
            static_cast<const char*>(data), size, offset,
            [this](const char* bytes, size_t count, off_t at)
            { return pwrite(m_descriptor, bytes, count, at); });
    }
    bool Append(const void* data, size_t size) override
    {
        // The offset is a dummy here: the lambda ignores it, and write advances the file position
        // by itself.
        return AllBytes(
            static_cast<const char*>(data), size, 0,
            [this](const char* bytes, size_t count, off_t)
            { return write(m_descriptor, bytes, count); });
    }
    bool Size(uint64_t& size) override
    {
        struct stat status = {};
        if (fstat(m_descriptor, &status) != 0)
            return false;
        size = static_cast<uint64_t>(status.st_size);
        return true;
    }
    bool CutAt(uint64_t size) override
    {
        // ftruncate does not move the file position. After 1000 appended bytes and a cut at 600,
        // the next Append would otherwise start at 1000 and leave 400 zero bytes between.
        return ftruncate(m_descriptor, static_cast<off_t>(size)) == 0 &&
               lseek(m_descriptor, static_cast<off_t>(size), SEEK_SET) == static_cast<off_t>(size);
    }
    bool Flush() override { return fsync(m_descriptor) == 0; }
    bool Close() override
    {
        if (m_descriptor < 0)
            return true;
        const bool closed = close(m_descriptor) == 0;
        // Cleared even when close fails, so the destructor cannot close a number the system may
        // since have given to another file. A further Close then returns true.
        m_descriptor = -1;
        return closed;
    }

private:
    int m_descriptor;
};

eTargetState StateOf(const std::string& path)
{
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0)
        return eTargetState::ABSENT;
    // A file without its owner's write right stands for Windows' read-only attribute.
    if (S_ISDIR(status.st_mode) || (status.st_mode & S_IWUSR) == 0)
        return eTargetState::UNREPLACEABLE;
    return eTargetState::REPLACEABLE;
}

} // namespace

std::unique_ptr<cPartFile> OpenPartFile(const std::string& path, ePartOpen how)
{
    int flags = O_WRONLY;
    switch (how)
    {
    case ePartOpen::CREATE_FOR_WRITING:
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case ePartOpen::EXISTING_FOR_WRITING:
        // Keeps the initial O_WRONLY: without O_CREAT a missing file fails, and without O_TRUNC
        // the old content stays.
        break;
    case ePartOpen::EXISTING_FOR_READING:
    case ePartOpen::OLD_COPY:
        flags = O_RDONLY;
        break;
    case ePartOpen::CREATE_FOR_READ_WRITE:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        break;
    case ePartOpen::EXISTING_FOR_READ_WRITE:
        flags = O_RDWR;
        break;
    }
    // O_CLOEXEC keeps the descriptor out of programs this process starts; the umask narrows 0666
    // for a new file.
    const int descriptor = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return nullptr;
    // A folder opens for reading, but is no file.
    struct stat status = {};
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode))
    {
        // No cPosixPartFile owns the descriptor yet, so it is closed by hand.
        close(descriptor);
        return nullptr;
    }
    return std::make_unique<cPosixPartFile>(descriptor);
}

eTargetState TargetStateOf(const std::string& path)
{
    return StateOf(path);
}

cTargetLook LookAtTarget(const std::string& path)
{
    return cTargetLook{true, StateOf(path)};
}

eReplace ReplaceTarget(const std::string& part, const std::string& target)
{
    // Checked first because rename needs write access to the folder, not to the target, and would
    // replace a read-only file.
    if (StateOf(target) == eTargetState::UNREPLACEABLE)
        return eReplace::FAILED;
    if (std::rename(part.c_str(), target.c_str()) == 0)
    {
        // Through to the disk, as MOVEFILE_WRITE_THROUGH makes it on Windows.
        const size_t slash = target.find_last_of('/');
        // The slash is kept so that "/a.bin" gives "/" and not an empty path; "data/a.bin" gives
        // "data/".
        const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor >= 0)
        {
            // The new name is already in place, so the result stays REPLACED whatever this
            // returns.
            fsync(descriptor);
            close(descriptor);
        }
        return eReplace::REPLACED;
    }
    // errno is still the one rename set, as no other call comes between.
    if (errno == ENOENT)
        return eReplace::NO_FOLDER;
    if (errno == EXDEV)
        return eReplace::OTHER_VOLUME;
    return eReplace::FAILED;
}

bool RemoveFile(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

bool MakeFolder(const std::string& path)
{
    return mkdir(path.c_str(), 0777) == 0;
}

bool PathExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool FileSizeOf(const std::string& path, uint64_t& size)
{
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
        return false;
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

bool ReadSmallFile(const std::string& path, size_t limit, std::string& text)
{
    const std::unique_ptr<cPartFile> file = OpenPartFile(path, ePartOpen::EXISTING_FOR_READING);
    uint64_t size = 0;
    // The size is compared before the buffer is allocated, so limit also bounds the memory used; a
    // file of exactly limit bytes is accepted.
    if (!file || !file->Size(size) || size > limit)
        return false;
    std::string buffer(static_cast<size_t>(size), '\0');
    if (size > 0 && !file->ReadAt(0, buffer.data(), buffer.size()))
        return false;
    // Assigned only after a complete read, so a failure leaves the caller's text as it was.
    text = buffer;
    return true;
}

bool WriteSmallFile(const std::string& path, const std::string& text)
{
    const std::unique_ptr<cPartFile> file = OpenPartFile(path, ePartOpen::CREATE_FOR_WRITING);
    if (!file)
        return false;
    const bool written = text.empty() || file->WriteAt(0, text.data(), text.size());
    // Close stands first so that it runs even after a failed write and its own failure counts; the
    // destructor would drop that result.
    return file->Close() && written;
}

char LocalPathSeparator()
{
    return '/';
}
