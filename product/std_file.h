// Owner of one C runtime stream: closed by its destructor. A writer that must know whether
// its data reached the file closes it itself with CloseStdFile.
#pragma once

#include <cstdio>
#include <memory>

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
