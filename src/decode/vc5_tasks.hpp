// Tasks of one VC-5 decode shared among threads created for the call: a
// decode runs many short phases (each channel's bands, then each wavelet
// level's rows), so its workers are made once and wait between phases.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dng::vc5 {

class TaskPool {
public:
    // threads - 1 workers beside the calling thread (at most 31, fewer when
    // the system refuses more); 0 or 1: the calling thread alone.
    explicit TaskPool(unsigned threads);
    // Stops the workers and joins them.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs task(i) for every i in [0, n), taken in increasing order, on the
    // calling thread and the workers, and returns when all are done. When
    // tasks throw, the exception of the lowest failing i is rethrown: the
    // one a single thread, running them in order, stops at. Later tasks may
    // not run.
    void run(size_t n, const std::function<void(size_t)>& task);

private:
    void work_loop();
    void take_tasks();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // The current phase, set under mutex_ before the workers are woken.
    const std::function<void(size_t)>* task_ = nullptr;
    size_t count_ = 0;
    uint64_t phase_ = 0;
    size_t busy_ = 0;  // workers still in the current phase
    bool stop_ = false;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> failed_{0};  // the lowest failing task so far
    std::exception_ptr error_;       // its exception, under mutex_
    std::vector<std::thread> workers_;
};

}  // namespace dng::vc5
