// Work spread over the processors: each index is taken once, by whichever thread is free.
// The caller's thread works too, so a machine that gives no thread still gets the work done.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Calls work(i) for every i below `count` on up to `threads` threads and returns when all are
// done. `work` must be safe to call from several threads at once for different indexes.
template <typename Work> void RunSideBySide(size_t count, unsigned threads, const Work& work)
{
    std::atomic<size_t> next{0};
    const auto take = [&]
    {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i);
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(std::max(1u, threads), count);
    for (size_t i = 1; i < wanted; ++i)
    {
        try
        {
            helpers.emplace_back(take);
        }
        catch (const std::system_error&)
        {
            break; // fewer threads, the same work
        }
    }
    take();
    for (std::thread& helper : helpers)
        helper.join();
}
