// Owner of one C runtime stream: closed by its destructor. A writer that must know whether
// its data reached the file closes it itself with CloseStdFile.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

struct cStdFileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using cStdFile = std::unique_ptr<std::FILE, cStdFileCloser>;

// Closes the stream now; false when the close failed (buffered data may be lost). The owner
// is empty afterwards either way.
inline bool CloseStdFile(cStdFile& file)
{
    return !file || std::fclose(file.release()) == 0;
}

// Reads the file `fileName` whole, in binary, into `text`. False when it cannot be opened, a
// read fails, or it holds more than `limit` bytes; `text` holds what was read either way.
inline bool ReadStdFileUpTo(const char* fileName, size_t limit, std::string& text)
{
    text.clear();
    cStdFile file(std::fopen(fileName, "rb"));
    if (!file)
        return false;
    char piece[64 * 1024];
    for (;;)
    {
        const size_t count = std::fread(piece, 1, sizeof(piece), file.get());
        text.append(piece, count);
        if (text.size() > limit)
            return false;
        if (count < sizeof(piece))
            return std::ferror(file.get()) == 0;
    }
}
