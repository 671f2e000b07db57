/*
 * Hands out the task indices of a phase through an atomic counter shared by the calling thread and
 * the workers. run sets the phase fields under the mutex, wakes the workers, takes tasks itself
 * and then waits until busy_ is zero. Calls to run must not overlap, since they share one set of
 * phase fields.
 */
#include "decode/vc5_tasks.hpp"

#include <algorithm>
#include <system_error>

namespace dng::vc5 {
namespace {

// No phase of a decode has work for more: a channel has at most 25 bands,
// and the rows of a 12 MP image's largest level make 47 tasks.
constexpr unsigned kMaxThreads = 32;

}  // namespace

TaskPool::TaskPool(unsigned threads) {
    threads = std::min(threads, kMaxThreads);
    if (threads <= 1) return;
    workers_.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers_.emplace_back([this] { work_loop(); });
        } catch (const std::system_error&) {
            // The pool goes on with the workers made so far, even none.
            break;
        }
    }
}

TaskPool::~TaskPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void TaskPool::take_tasks() {
    for (;;) {
        const size_t i = next_.fetch_add(1);
        // Indices below the lowest failure still run: if task 6 throws first, task 3, taken
        // earlier, may yet throw and replace its error, while 7 and up are no longer started.
        if (i >= count_ || i > failed_.load()) return;
        try {
            (*task_)(i);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (i < failed_.load()) {
                failed_.store(i);
                error_ = std::current_exception();
            }
        }
    }
}

void TaskPool::work_loop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || phase_ != seen; });
            if (stop_) return;
            seen = phase_;
        }
        take_tasks();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
        }
    }
}

void TaskPool::run(size_t n, const std::function<void(size_t)>& task) {
    if (workers_.empty() || n <= 1) {
        for (size_t i = 0; i < n; ++i) task(i);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = n;
        next_.store(0);
        failed_.store(n);
        error_ = nullptr;
        // Counts all workers, even those that will find no index left, so none is still using
        // task_ or count_ when run returns.
        busy_ = workers_.size();
        ++phase_;
    }
    wake_.notify_all();
    take_tasks();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        error = error_;
        task_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace dng::vc5
