// make-version-list: turns a game build folder into the tree an update server serves to the
// launcher: every file under "WIN/" at the name the server decodes the request to, and
// "WIN/version_list.txt" naming each file with its listed name, version tag and size.
// Portable; the program's main only hands over its arguments.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

using cToolArgument = std::filesystem::path::string_type;

// Exit codes of the tool.
constexpr int TOOL_OK = 0;
constexpr int TOOL_REFUSED = 1; // the build cannot be served as it is, or a file failed
constexpr int TOOL_USAGE = 2;   // wrong arguments

// Runs the tool with the arguments after the program name; the summary and --help go to
// `out`, warnings and refusals (each naming its file) to `err`.
int RunMakeVersionList(const std::vector<cToolArgument>& arguments, std::ostream& out,
                       std::ostream& err);
