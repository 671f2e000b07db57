/*
 * Runs one body on several threads at once, the caller's included, and returns only after joining
 * them, so what body captures by reference stays alive.
 */
#include "dng/parallel_decode.hpp"

#include <system_error>
#include <thread>

namespace dng {

void run_on_threads(unsigned threads, const std::function<void()>& body) {
    std::vector<std::thread> workers;
    if (threads > 1) workers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
        try {
            workers.emplace_back(body);
        } catch (const std::system_error&) {
            break;
        }
    }
    body();
    for (std::thread& t : workers) t.join();
}

}  // namespace dng
