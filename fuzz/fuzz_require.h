// The check every fuzz entry makes of what must hold for its input: a broken one is named on
// stderr before the abort, so a crash the fuzzer keeps says which rule the input broke.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void Require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}
