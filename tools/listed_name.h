// Turning a path of the game build into the name the version list gives it, the inverse of
// the launcher's DecodeFileName: "/" between directories, a space, "!" and the six accented
// letters of the decoding table as their percent tokens, every other allowed character as
// itself. Whatever the launcher could not fetch, or would not decode back to the same path,
// is refused with a reason a publisher can act on. Portable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Longest listed name the launcher reads from a version list line.
constexpr size_t MAX_LISTED_NAME = 255;

// The components of `relative` (a path below the build folder) as Unicode code points:
// UTF-16 on Windows, UTF-8 elsewhere. False, with `problem` set, for text that is not valid
// in that encoding.
bool PathCodePoints(const std::filesystem::path& relative, std::vector<std::u32string>& components,
                    std::string& problem);

// Listed name of a path given as its components. On failure returns false with `problem`
// set and `listed` unchanged.
bool EncodeFileName(const std::vector<std::u32string>& components, std::string& listed,
                    std::string& problem);

// Where a static HTTP server finds the file that the launcher requests as `listed` below
// `root`: the server undoes the percent tokens, so the file must lie under the decoded bytes.
// On Windows each byte stands for the character of the same code (Windows-1252 and
// ISO 8859-1 agree on every byte the table produces).
std::filesystem::path ServedPath(const std::filesystem::path& root, const std::string& listed);

// Path for messages: UTF-8, with "/" between components.
std::string DisplayPath(const std::filesystem::path& path);
