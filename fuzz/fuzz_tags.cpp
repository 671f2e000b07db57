// libFuzzer target: the walk of every IFD and the decoding of every entry
// (src/tiff/tag_tree.hpp) of one file, given as the fuzzer's input, from
// memory.
//
// Only a bad header may throw (a runtime_error). Otherwise every record holds
// either a value of exactly count elements of its type's size or a reason and
// no value; the IFD names are distinct; and the values read in all stay within
// the value budget: the file's size plus its slack, plus the 4 bytes an entry
// holds in itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include "tiff/byte_source.hpp"
#include "tiff/tag_tree.hpp"
#include "tiff/tiff_reader.hpp"

namespace {

// ValueBudget's slack.
constexpr uint64_t kBudgetSlack = 1 << 20;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void check(const dng::TagTree& tree, uint64_t size) {
    std::set<std::string> names;
    uint64_t total = 0;
    uint64_t records = 0;
    for (const dng::IfdRecords& ifd : tree.ifds) {
        if (!names.insert(ifd.name).second) fail("two IFDs named " + ifd.name);
        for (const dng::TagRecord& r : ifd.records) {
            ++records;
            if (r.ok()) {
                if (r.data.size() != uint64_t{dng::type_size(r.type)} * r.count) {
                    fail("tag " + std::to_string(r.tag) + ": " + std::to_string(r.data.size()) + " bytes for " +
                         std::to_string(r.count) + " values of type " + std::to_string(r.type));
                }
            } else if (!r.data.empty()) {
                fail("tag " + std::to_string(r.tag) + ": a value beside the error " + r.error);
            }
            total += r.data.size();
        }
    }
    if (total > size + kBudgetSlack + 4 * records) {
        fail("values of " + std::to_string(total) + " bytes from a file of " + std::to_string(size));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const dng::MemorySource source(data, size);
    try {
        const dng::TiffReader reader(source);
        check(dng::read_tag_tree(reader), size);
    } catch (const std::runtime_error&) {
        // A file that is not TIFF: the header is all that may fail.
    }
    return 0;
}
