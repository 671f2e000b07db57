// Row-parallel loops of the development stages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/cpus.hpp"

namespace dng::develop {

// Runs fn(begin, end) over [0, count) split into contiguous ranges, one per
// thread: at most `threads` (0: every usable CPU), at most 16, and at most
// one per 64 rows. The calling thread takes the first range.
template <typename Fn>
void parallel_rows(size_t count, unsigned threads, const Fn& fn) {
    const size_t limit = threads != 0 ? threads : platform::usable_cpus();
    const size_t workers = std::clamp<size_t>(count / 64, 1, std::min<size_t>(limit, 16));
    if (workers == 1) {
        fn(size_t{0}, count);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    const size_t step = (count + workers - 1) / workers;
    for (size_t t = 1; t < workers; ++t) {
        const size_t begin = std::min(count, t * step);
        const size_t end = std::min(count, begin + step);
        pool.emplace_back([&fn, begin, end] { fn(begin, end); });
    }
    fn(size_t{0}, std::min(count, step));
    for (std::thread& th : pool) th.join();
}

}  // namespace dng::develop
