// Work shared among threads created for one call: groups of chunks (or of
// restart intervals) taken in order by plain std::thread workers, joined
// before the call returns, so that no thread outlives it (nothing is left
// running that a fork() could catch half-way).
//
// Results never depend on the thread count. A group either decodes cleanly
// on its own budget or counts as not done; after the join, the groups
// before the first one not done (in group order, with their budgets summed
// in that order) are kept, and the caller decodes the rest on the calling
// thread exactly as one thread would, which reports the failure one thread
// reports.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "decode/ljpeg_scan.hpp"

namespace dng {

// Runs body() on the calling thread and on up to threads - 1 new threads,
// and joins them. body must not throw. Fewer threads run when the system
// refuses to create more.
void run_on_threads(unsigned threads, const std::function<void()>& body);

// The groups decoded cleanly before the first that was not, and the budget
// they spent, summed in group order.
struct ParallelProgress {
    size_t done = 0;
    uint64_t spent = 0;
};

// Decodes groups [0, groups) on `threads` workers. Each worker calls
// make_worker() once and then work(g, budget) for each group g it takes,
// with a budget of `limit` of its own; a group that throws, or whose budget
// takes the sum past `limit`, stops the workers from taking later groups.
//
// The groups are dealt in runs of neighbours, one run per worker, each taken
// in order from its start: workers then decode parts of the image far apart.
// Neighbouring tiles or rows decoded at the same time slow both workers down
// (their rows share pages, and each core's prefetches pull in lines the
// other is writing). A worker done with its run helps with the others'.
template <typename MakeWorker>
ParallelProgress decode_groups(size_t groups, unsigned threads, uint64_t limit, MakeWorker make_worker) {
    std::vector<uint64_t> spent(groups, 0);
    std::vector<uint8_t> clean(groups, 0);  // each written by one worker, read after the join
    const size_t workers = std::max<size_t>(1, std::min<size_t>(threads, groups));
    struct Run {
        std::atomic<size_t> next{0};
        size_t end = 0;
    };
    std::vector<Run> runs(workers);
    for (size_t r = 0; r < workers; ++r) {
        runs[r].next = groups * r / workers;
        runs[r].end = groups * (r + 1) / workers;
    }
    std::atomic<size_t> worker_index{0};
    std::atomic<size_t> stop{groups};  // the lowest group that failed
    std::atomic<uint64_t> total{0};
    auto fail = [&stop](size_t g) {
        size_t s = stop.load();
        while (g < s && !stop.compare_exchange_weak(s, g)) {
        }
    };
    run_on_threads(static_cast<unsigned>(workers), [&] {
        const size_t me = worker_index.fetch_add(1) % workers;
        try {
            auto work = make_worker();
            for (size_t i = 0; i < workers; ++i) {
                Run& run = runs[(me + i) % workers];
                for (;;) {
                    const size_t g = run.next.fetch_add(1);
                    if (g >= run.end || g > stop.load()) break;
                    DecodeBudget budget(limit);
                    try {
                        work(g, budget);
                    } catch (...) {
                        fail(g);
                        continue;
                    }
                    spent[g] = limit - budget.remaining();
                    if (total.fetch_add(spent[g]) + spent[g] > limit) {
                        fail(g);
                        continue;
                    }
                    clean[g] = 1;
                }
            }
        } catch (...) {
            // make_worker() failed: nothing is trusted, the calling thread
            // decodes everything again.
            fail(0);
        }
    });
    ParallelProgress progress;
    for (; progress.done < groups; ++progress.done) {
        const size_t g = progress.done;
        if (clean[g] == 0 || spent[g] > limit - progress.spent) break;
        progress.spent += spent[g];
    }
    return progress;
}

}  // namespace dng
