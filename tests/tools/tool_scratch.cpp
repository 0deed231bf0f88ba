/*
 * Gives a test its own folder in the system's temporary directory and runs the tool inside the
 * test process. The folder lives as long as its cToolScratch, so paths taken from it must not
 * outlive that object. RunTool captures both output streams in memory and returns them with the
 * exit code.
 */
#include "tests/tools/tool_scratch.h"

#include "tools/make_version_list.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

cToolScratch::cToolScratch()
{
    // The counter keeps two folders apart even when both constructors read the same clock value.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    m_root = fs::temp_directory_path() /
             ("make-version-list-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(m_root);
}

cToolScratch::~cToolScratch()
{
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_root, ec);
}

// The name must be relative: an absolute one would replace m_root in the join.
fs::path cToolScratch::Path(const std::string& utf8) const
{
    return m_root / fs::u8path(utf8);
}

void cToolScratch::Write(const std::string& utf8, const std::string& content) const
{
    const fs::path path = Path(utf8);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.u8string());
}

std::string ReadWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path BytesPath(const std::string& bytes)
{
#ifdef _WIN32
    std::wstring wide;
    // Going through unsigned char keeps byte 0xE9 as U+00E9; a signed char would widen to 0xFFE9.
    for (char c : bytes)
        wide += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
    return fs::path(wide);
#else
    return fs::path(bytes);
#endif
}

cRun RunTool(const std::vector<fs::path>& arguments)
{
    std::vector<cToolArgument> native;
    for (const fs::path& a : arguments)
        native.push_back(a.native());
    std::ostringstream out, err;
    const int code = RunMakeVersionList(native, out, err);
    return {code, out.str(), err.str()};
}
