// Scratch folders and files for the tool's tests: real files on the real file system,
// named by their UTF-8 text so that the same table works natively and under Wine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class cToolScratch
{
public:
    cToolScratch();
    ~cToolScratch();
    cToolScratch(const cToolScratch&) = delete;
    cToolScratch& operator=(const cToolScratch&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    std::filesystem::path Path(const std::string& utf8) const;
    // Creates the file with `content`, and the folders it lies in.
    void Write(const std::string& utf8, const std::string& content) const;

private:
    std::filesystem::path m_root;
};

std::string ReadWholeFile(const std::filesystem::path& path);

// A path made of raw bytes as a Linux server sees them; on Windows each byte is the
// character of the same code (the ISO 8859-1 reading of the bytes).
std::filesystem::path BytesPath(const std::string& bytes);

// One run of make-version-list in this process: its exit code and what it printed.
struct cRun
{
    int code;
    std::string out;
    std::string err;
};
cRun RunTool(const std::vector<std::filesystem::path>& arguments);
