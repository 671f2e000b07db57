// Row-parallel loops of the development stages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace dng::develop {

// Runs fn(begin, end) over [0, count) split into contiguous ranges, one per
// thread (at most the hardware's, and at most one per 64 rows).
template <typename Fn>
void parallel_rows(size_t count, const Fn& fn) {
    const size_t hardware = std::max<size_t>(std::thread::hardware_concurrency(), 1);
    const size_t threads = std::clamp<size_t>(count / 64, 1, std::min<size_t>(hardware, 16));
    if (threads == 1) {
        fn(size_t{0}, count);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    const size_t step = (count + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t) {
        const size_t begin = std::min(count, t * step);
        const size_t end = std::min(count, begin + step);
        pool.emplace_back([&fn, begin, end] { fn(begin, end); });
    }
    fn(size_t{0}, std::min(count, step));
    for (std::thread& th : pool) th.join();
}

}  // namespace dng::develop
