#include "decode/vc5_tasks.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace dng::vc5 {

void run_tasks(unsigned threads, size_t n, const std::function<void(size_t)>& task) {
    if (threads <= 1 || n <= 1) {
        for (size_t i = 0; i < n; ++i) task(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{n};  // the lowest failing task so far
    std::mutex error_mutex;
    std::exception_ptr error;
    auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= n || i > failed.load()) return;
            try {
                task(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(error_mutex);
                if (i < failed.load()) {
                    failed.store(i);
                    error = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> workers;
    const size_t extra = std::min<size_t>(threads, n) - 1;
    workers.reserve(extra);
    for (size_t t = 0; t < extra; ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : workers) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace dng::vc5
