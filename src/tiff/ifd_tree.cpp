#include "tiff/ifd_tree.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <unordered_set>
#include <utility>

#include "tiff/tag_values.hpp"

namespace dng {
namespace {

// Entries read in all IFDs: at most file size / kBytesPerEntry +
// kEntrySlack. An entry takes 12 bytes, so distinct IFDs stay far below
// this; only IFDs overlapping one another again and again reach it.
constexpr uint64_t kBytesPerEntry = 3;
constexpr uint64_t kEntrySlack = 65536;
// IFDs walked in all: each takes at least 6 bytes (count and next offset),
// so a real file holds far fewer than file size / kBytesPerIfd + kIfdSlack.
constexpr uint64_t kBytesPerIfd = 6;
constexpr uint64_t kIfdSlack = 64;
// Problem lines kept; a hostile file could otherwise make one per pointer.
constexpr size_t kMaxProblems = 256;

struct Pointer {
    uint16_t tag;
    const char* name;
};

constexpr Pointer kPointers[] = {
    {ifd_pointer::kSubIFDs, "SubIFD"},
    {ifd_pointer::kExif, "Exif"},
    {ifd_pointer::kGps, "GPS"},
    {ifd_pointer::kInterop, "Interop"},
};

class Walker {
public:
    explicit Walker(const TiffReader& reader)
        : reader_(reader),
          entry_budget_(reader.file_size() / kBytesPerEntry + kEntrySlack),
          ifd_budget_(reader.file_size() / kBytesPerIfd + kIfdSlack) {}

    IfdTree walk() {
        walk_chain();
        // Breadth first: tree_.ifds grows while it is scanned.
        for (size_t i = 0; i < tree_.ifds.size(); ++i) add_children(i);
        return std::move(tree_);
    }

private:
    void walk_chain() {
        uint64_t offset = 0;
        try {
            offset = reader_.read_u32_at(4);
        } catch (const std::exception& e) {
            problem(std::string("IFD0 offset: ") + e.what());
            return;
        }
        for (uint64_t i = 0; offset != 0; ++i) {
            const std::string name = "IFD" + std::to_string(i);
            if (!add(name, offset, -1, 0)) return;
            const TiffIfd& ifd = tree_.ifds.back().ifd;
            // The next-IFD field follows the last entry; read_ifd checked it lies in the file.
            offset = reader_.read_u32_at(tree_.ifds.back().offset + 2 + 12ull * ifd.entries.size());
        }
    }

    void add_children(size_t index) {
        // Copied: adding children may move tree_.ifds.
        const std::string parent_name = tree_.ifds[index].name;
        const std::vector<TiffEntry> entries = tree_.ifds[index].ifd.entries;
        const bool is_ifd0 = parent_name == "IFD0";
        const bool is_ifd0_exif = parent_name == "Exif";
        for (const Pointer& pointer : kPointers) {
            for (const TiffEntry& entry : entries) {
                if (entry.tag != pointer.tag) continue;
                std::vector<uint32_t> offsets;
                try {
                    offsets = read_uint_array_by_type(reader_, entry);
                } catch (const std::exception& e) {
                    problem(parent_name + " tag " + std::to_string(entry.tag) + ": " + e.what());
                    continue;
                }
                const bool short_name = (is_ifd0 && pointer.tag != ifd_pointer::kInterop) ||
                                        (is_ifd0_exif && pointer.tag == ifd_pointer::kInterop);
                const std::string prefix = short_name ? "" : parent_name + ".";
                // Only SubIFDs is a list; of an Exif, GPS or Interop pointer
                // with more than one value the first is followed, so that
                // each name stays one IFD's.
                const bool list = pointer.tag == ifd_pointer::kSubIFDs;
                const size_t followed = list ? offsets.size() : std::min<size_t>(offsets.size(), 1);
                for (size_t k = 0; k < followed; ++k) {
                    std::string name = prefix + pointer.name;
                    if (list) name += std::to_string(k);
                    if (offsets[k] == 0) continue;
                    if (!add(name, offsets[k], static_cast<int>(index), pointer.tag)) return;
                }
                break;  // a repeated pointer tag is not followed again
            }
        }
    }

    // Reads the IFD at `offset` as `name`; false once the budget is spent
    // (the walk then stops adding IFDs).
    bool add(const std::string& name, uint64_t offset, int parent, uint16_t via_tag) {
        if (!seen_.insert(offset).second) {
            problem(name + " at offset " + std::to_string(offset) + ": an IFD already read");
            return parent >= 0;  // a loop in the chain ends the chain
        }
        if (tree_.ifds.size() >= ifd_budget_ || entries_read_ > entry_budget_) {
            problem(name + " at offset " + std::to_string(offset) +
                    ": not read, the file's IFDs hold more entries than it has room for");
            return false;
        }
        try {
            IfdNode node;
            node.ifd = reader_.read_ifd(offset);
            node.name = name;
            node.offset = offset;
            node.parent = parent;
            node.via_tag = via_tag;
            entries_read_ += node.ifd.entries.size() + 1;
            tree_.ifds.push_back(std::move(node));
        } catch (const std::exception& e) {
            problem(name + " at offset " + std::to_string(offset) + ": " + e.what());
            return parent >= 0;
        }
        return true;
    }

    void problem(std::string line) {
        if (tree_.problems.size() < kMaxProblems) {
            tree_.problems.push_back(std::move(line));
        } else if (tree_.problems.size() == kMaxProblems) {
            tree_.problems.emplace_back("... more problems not listed");
        }
    }

    const TiffReader& reader_;
    const uint64_t entry_budget_;
    const uint64_t ifd_budget_;
    uint64_t entries_read_ = 0;
    std::unordered_set<uint64_t> seen_;
    IfdTree tree_;
};

}  // namespace

const IfdNode* IfdTree::find(const std::string& name) const {
    for (const IfdNode& node : ifds) {
        if (node.name == name) return &node;
    }
    return nullptr;
}

IfdTree walk_ifds(const TiffReader& reader) { return Walker(reader).walk(); }

}  // namespace dng
