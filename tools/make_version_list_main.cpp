// The make-version-list program: everything but the hand-over of the arguments lives in
// make_version_list.cpp, which the tests drive directly.
#include "tools/make_version_list.h"

#include <iostream>

#ifdef _WIN32
// Wide arguments, so that folder names outside the ANSI code page arrive intact.
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    const std::vector<cToolArgument> arguments(argv + 1, argv + argc);
    return RunMakeVersionList(arguments, std::cout, std::cerr);
}
