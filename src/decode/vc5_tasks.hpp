// Tasks of one VC-5 decode shared among threads created for the call.
#pragma once

#include <cstddef>
#include <functional>

namespace dng::vc5 {

// Runs task(i) for every i in [0, n), taken in increasing order, on the
// calling thread and up to threads - 1 std::threads that are joined before
// it returns (fewer when the system refuses more). When tasks throw, the
// exception of the lowest failing i is rethrown: the one a single thread,
// running them in order, stops at. Later tasks may not run.
void run_tasks(unsigned threads, size_t n, const std::function<void(size_t)>& task);

}  // namespace dng::vc5
