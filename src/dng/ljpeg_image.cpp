// Compression 7: every tile or strip is one lossless JPEG stream. Each is
// read, decoded and placed into the image in the order of its offsets; two
// neighbours of the same kind are decoded together. With more than one
// thread (ReadOptions::threads) the chunks, or the restart intervals of a
// single stream, are shared among workers, with the same result.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/ljpeg_scan.hpp"
#include "decode/ljpeg_stream.hpp"
#include "dng/chunk_geometry.hpp"
#include "dng/chunk_table.hpp"
#include "dng/dng_parser.hpp"
#include "dng/frame_copier.hpp"
#include "dng/image_size.hpp"
#include "dng/parallel_decode.hpp"
#include "dng/tags.hpp"
#include "tiff/tag_values.hpp"

namespace dng {
namespace {

// A frame cut by the image's right edge is staged (see Chunk::staged) only
// up to this many samples (8 MiB), so that each worker holds about one
// tile's worth; larger ones decode alone, row by row.
constexpr uint64_t kMaxStagedSamples = uint64_t{1} << 22;

// How much of a chunk outside a window is read to learn its frame's size
// from its headers: a lossless JPEG stream's tables and frame header take a
// few hundred bytes.
constexpr uint64_t kHeaderPeekBytes = 4096;

// The chunk's rows in the image, where it decodes straight into it.
RowDestination image_destination(const ChunkPlacement& p, uint16_t* raw, const ImageGeometry& g) {
    if (!p.in_place) return {};
    return {raw + (p.y0 * g.width + p.x0) * g.samples, static_cast<size_t>(g.width * g.samples)};
}

// A chunk at least this large is read in slices on several threads, when
// there are: a copy from the page cache runs at a few GB/s per core, and
// one stream of 30 MB or more is read before any of it can be decoded.
constexpr uint64_t kSlicedReadBytes = uint64_t{4} << 20;

// Reads `len` bytes at `offset` into dst, in `readers` slices on as many
// threads for a large read. Where any slice fails, the whole read is done
// again on the calling thread, which reports what one read reports.
void read_in_slices(const TiffReader& reader, uint64_t offset, uint8_t* dst, uint64_t len, unsigned readers) {
    if (readers <= 1 || len < kSlicedReadBytes) {
        reader.read_at(offset, dst, len);
        return;
    }
    std::atomic<unsigned> next{0};
    std::atomic<bool> failed{false};
    run_on_threads(readers, [&] {
        const unsigned i = next.fetch_add(1);
        const uint64_t begin = len * i / readers;
        const uint64_t end = len * (i + 1) / readers;
        try {
            reader.read_at(offset + begin, dst + begin, end - begin);
        } catch (...) {
            failed = true;
        }
    });
    // Fewer threads than slices may have been created: the slices not taken
    // count as failed too.
    if (failed || next.load() < readers) reader.read_at(offset, dst, len);
}

// One chunk's bytes, its stream's headers and its placement.
struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    LjpegStream stream;
    FrameShape frame;
    ChunkPlacement placement;

    // Room for n bytes; every byte is then written by the read.
    uint8_t* reserve(size_t n) {
        if (n > capacity) {
            bytes.reset();
            bytes = std::make_unique_for_overwrite<uint8_t[]>(n);
            capacity = n;
        }
        return bytes.get();
    }

    // Decoded whole rows at a time into staging and copied into place: a
    // frame whose pixels are image pixels but which the image's right edge
    // cuts, so that it can still be decoded together with a neighbour.
    std::unique_ptr<uint16_t[]> staging;
    size_t staging_capacity = 0;

    bool staged() const {
        return placement.in_place && placement.clipped_across && placement.region.rows != 0 &&
               frame.width * frame.components * placement.region.rows <= kMaxStagedSamples;
    }

    // Decodable together with a neighbour: decoded in place, every column
    // of the frame's rows, the bottom rows cut at most; or staged.
    bool pairable() const {
        return placement.region.rows != 0 && ((placement.in_place && !placement.clipped_across) || staged());
    }

    // Where a paired decode writes the frame's rows.
    RowDestination pair_destination(uint16_t* raw, const ImageGeometry& g) {
        if (!staged()) return image_destination(placement, raw, g);
        const size_t n = frame.width * frame.components * placement.region.rows;
        if (n > staging_capacity) {
            staging = std::make_unique_for_overwrite<uint16_t[]>(n);
            staging_capacity = n;
        }
        return {staging.get(), frame.width * frame.components};
    }

    // After a paired decode: a staged frame's rows into place.
    void place_staged(uint16_t* raw, const ImageGeometry& g) const {
        if (!staged()) return;
        const FrameCopier copier(g, placement, frame, raw, PixelRect{0, 0, g.height, g.width});
        const size_t stride = frame.width * frame.components;
        for (uint32_t fy = 0; fy < placement.region.rows; ++fy) copier(fy, staging.get() + fy * stride);
    }
};

// Decodes two neighbouring chunks together (decode_scan_pair), staging
// either where the image's edge cuts it.
void decode_chunk_pair(Chunk& a, Chunk& b, uint16_t* raw, const ImageGeometry& g, DecodeBudget& budget) {
    decode_scan_pair(a.stream, a.pair_destination(raw, g), b.stream, b.pair_destination(raw, g),
                     a.placement.region.rows, budget);
    a.place_staged(raw, g);
    b.place_staged(raw, g);
}

}  // namespace

void DngParser::decode_ljpeg_image(const TiffIfd& ifd) {
    const ChunkTable table = read_chunk_table(reader, ifd);
    const bool tiles = table.tiles;
    const std::vector<uint32_t>& offsets = table.offsets;
    const std::vector<uint32_t>& counts = table.counts;

    const ImageGeometry g{image.width, image.height, image.sample_stride()};
    const uint64_t image_samples = checked_sample_count(g.width, g.height, g.samples);
    const size_t n = table.size();

    // Reads and parses chunk k; a large chunk in `readers` slices read at
    // once on threads of their own.
    auto load = [&](size_t k, Chunk& chunk, unsigned readers = 1) {
        require_chunk_bytes(reader, options.name_failing_chunk, tiles, k, offsets[k], counts[k]);
        uint8_t* bytes = chunk.reserve(counts[k]);
        read_in_slices(reader, offsets[k], bytes, counts[k], readers);
        try {
            chunk.stream = parse_ljpeg(bytes, counts[k]);
        } catch (const std::runtime_error& e) {
            if (!options.name_failing_chunk) throw;
            throw std::runtime_error(std::string(tiles ? "Tile " : "Strip ") + std::to_string(k) + ": " + e.what());
        }
        chunk.frame = {static_cast<uint64_t>(chunk.stream.width), static_cast<uint64_t>(chunk.stream.height),
                       static_cast<uint64_t>(chunk.stream.components)};
    };

    // Samples computed without coded data behind them are capped; data-backed
    // decoding never comes near this.
    DecodeBudget budget(ljpeg_decode_budget(image_samples, reader.file_size()));

    // Refuse a declared image that the file cannot back, but only after the
    // chunks have been read and decoded without placing anything, so that a
    // truncated or corrupt file still reports its first real fault.
    if (too_large_for_file(image_samples, reader.file_size())) {
        Chunk chunk;
        for (size_t k = 0; k < n; ++k) {
            load(k, chunk);
            decode_scan(chunk.stream, LjpegRegion{}, budget, [](uint32_t, const uint16_t*) {});
        }
        throw_too_large_for_file(g.width, g.height, g.samples, reader.file_size());
    }
    image.raw = allocator.allocate(image.raw_shape());
    uint16_t* raw = image.raw->data();

    const uint64_t rows_per_strip =
        !tiles && image.tile_width == 0 && image.tile_length == 0 ? read_rows_per_strip(reader, ifd) : 0;
    const ChunkGrid grid = make_chunk_grid(g, image.tile_width, image.tile_length, tiles, rows_per_strip, n);

    auto place = [&](size_t k, Chunk& chunk, uint64_t rows_delivered) {
        chunk.placement = place_chunk(grid, k, chunk.frame, rows_delivered);
    };
    auto destination = [&](const ChunkPlacement& p) { return image_destination(p, raw, g); };
    auto decode_one = [&](const Chunk& chunk, DecodeBudget& chunk_budget) {
        const FrameCopier copier(g, chunk.placement, chunk.frame, raw, image.window);
        decode_scan(
            chunk.stream, chunk.placement.region, chunk_budget,
            [&copier](uint32_t fy, const uint16_t* s) { copier(fy, s); }, destination(chunk.placement));
    };
    // Chunk `next` decodable together with `current`, which is pairable.
    auto pairs_with = [&](const Chunk& current, const Chunk& next) {
        return next.pairable() && current.placement.region.rows == next.placement.region.rows &&
               can_decode_together(current.stream, next.stream) &&
               !placements_overlap(grid, current.placement, next.placement);
    };

    // Chunks [first, n) on the calling thread, from a budget of `limit`, two
    // neighbours of the same kind together. This is the whole decode with
    // one thread, and the rest of it after workers stopped at a failure.
    auto decode_serially = [&](size_t first, uint64_t limit) {
        DecodeBudget serial_budget(limit);
        // `current` is chunk k, read and placed; `next` is read ahead when the
        // two may be decoded together, and becomes `current` when they may not.
        Chunk current, next;
        bool have_current = false;
        uint64_t rows_delivered = 0;
        for (size_t k = first; k < n;) {
            if (!have_current) {
                load(k, current);
                place(k, current, rows_delivered);
            }
            have_current = false;
            rows_delivered = current.placement.next_row;
            if (!current.pairable() || k + 1 >= n) {
                decode_one(current, serial_budget);
                ++k;
                continue;
            }
            // A failure of chunk k + 1 counts only once chunk k has been decoded
            // without one.
            try {
                load(k + 1, next);
                place(k + 1, next, rows_delivered);
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                decode_one(current, serial_budget);
                std::rethrow_exception(failure);
            }
            if (pairs_with(current, next)) {
                decode_chunk_pair(current, next, raw, g, serial_budget);
                rows_delivered = next.placement.next_row;
                k += 2;
                continue;
            }
            decode_one(current, serial_budget);
            std::swap(current, next);
            have_current = true;
            ++k;
        }
    };

    // The restart intervals of one stream, placed as `chunk`, shared among
    // `threads` workers: groups [first_group, end_group) of two segments
    // each, from a splitter of the stream that has not cut yet.
    auto decode_stream_groups = [&](Chunk& chunk, RestartSplitter& splitter, size_t first_group, size_t end_group,
                                    unsigned threads, uint64_t limit) {
        const FrameCopier copier(g, chunk.placement, chunk.frame, raw, image.window);
        const RowSink sink = [&copier](uint32_t fy, const uint16_t* samples) { copier(fy, samples); };
        const RowDestination to = destination(chunk.placement);
        const LjpegRegion& region = chunk.placement.region;
        // Group g is segments 2g and 2g + 1. The stream is cut as the groups
        // are taken, by the workers about to decode them, so that the bytes
        // searched are mostly still in cache; a group past the last segment
        // (intervals that did not end at an RSTn) has nothing to decode.
        std::mutex cutting;
        std::vector<LjpegSegment> segments;
        bool cut_to_end = false;
        auto segments_of = [&](size_t group) {
            // One segment per hold of the lock, so that a worker starting far
            // into the stream does not keep the others waiting while it cuts.
            for (;;) {
                const std::lock_guard<std::mutex> lock(cutting);
                if (segments.size() >= 2 * group + 2 || cut_to_end) {
                    const size_t first = std::min(2 * group, segments.size());
                    const size_t last = std::min(2 * group + 2, segments.size());
                    return std::vector<LjpegSegment>(segments.begin() + static_cast<std::ptrdiff_t>(first),
                                                     segments.begin() + static_cast<std::ptrdiff_t>(last));
                }
                LjpegSegment next;
                if (splitter.next(next)) {
                    segments.push_back(next);
                } else {
                    cut_to_end = true;
                }
            }
        };
        const size_t groups = end_group - first_group;
        const ParallelProgress progress = decode_groups(groups, threads, limit, [&] {
            return [&](size_t group, DecodeBudget& group_budget) {
                decode_segments(chunk.stream, segments_of(first_group + group), region, group_budget, sink, to);
            };
        });
        if (progress.done < groups) {
            // The rest on this thread, from the first group not done.
            DecodeBudget rest(limit - progress.spent);
            for (size_t group = progress.done; group < groups; ++group) {
                decode_segments(chunk.stream, segments_of(first_group + group), region, rest, sink, to);
            }
        }
    };

    // A window of the image (ReadOptions::crop, region): only the chunks
    // whose samples reach it, each decoded down to the window's last row
    // (narrow_to_window), the rows copied through the window.
    const PixelRect& window = image.window;
    auto meets_window = [&](const PixelRect& r) { return window.meets(r.top, r.bottom(), r.left, r.right()); };
    // Whether chunk k may write into the window. Frames reach only right of
    // and below their origin; one whose cell lies above or left of the
    // window reaches it only when it is larger than its cell, which its
    // headers tell. A chunk whose headers cannot be read there is decoded,
    // and fails as a whole read would.
    auto may_reach_window = [&](size_t k, Chunk& probe) {
        const PixelRect cell = chunk_cell(grid, k);
        if (cell.empty() || cell.left >= window.right() || cell.top >= window.bottom()) return false;
        if (meets_window(cell)) return true;
        const uint64_t size = std::min<uint64_t>(counts[k], kHeaderPeekBytes);
        try {
            reader.require_range(offsets[k], size);
            uint8_t* bytes = probe.reserve(size);
            reader.read_at(offsets[k], bytes, size);
            const LjpegStream stream = parse_ljpeg(bytes, size);
            const FrameShape frame{static_cast<uint64_t>(stream.width), static_cast<uint64_t>(stream.height),
                                   static_cast<uint64_t>(stream.components)};
            return meets_window(written_rect(grid, place_chunk(grid, k, frame, 0)));
        } catch (const std::exception&) {
            return true;
        }
    };
    auto decode_in_window = [&](Chunk& chunk, DecodeBudget& chunk_budget) {
        narrow_to_window(chunk.frame, window, chunk.placement);
        decode_one(chunk, chunk_budget);
    };
    auto decode_window = [&](unsigned threads, uint64_t limit) {
        Chunk chunk;
        if (grid.stacked_strips && grid.rows_per_strip == 0 && n > 1) {
            // Each strip goes below the one before: they are read in order
            // down to the first that starts below the window.
            DecodeBudget chain_budget(limit);
            uint64_t rows_delivered = 0;
            for (size_t k = 0; k < n; ++k) {
                load(k, chunk);
                place(k, chunk, rows_delivered);
                if (chunk.placement.y0 >= window.bottom()) return;
                rows_delivered = chunk.placement.next_row;
                if (meets_window(written_rect(grid, chunk.placement))) decode_in_window(chunk, chain_budget);
            }
            return;
        }
        if (n == 1 && threads > 1) {
            // One stream: the restart intervals that hold the window's rows,
            // shared among the workers.
            load(0, chunk, threads);
            place(0, chunk, 0);
            narrow_to_window(chunk.frame, window, chunk.placement);
            RestartSplitter splitter(chunk.stream);
            const LjpegRegion& region = chunk.placement.region;
            const uint64_t rows = splitter.splits() ? chunk.stream.restart_interval / chunk.stream.width : 0;
            if (rows == 0 || splitter.most_segments() <= 2 || region.rows == 0) {
                DecodeBudget stream_budget(limit);
                decode_one(chunk, stream_budget);
                return;
            }
            const uint64_t last_segment = (region.rows - 1) / rows;
            decode_stream_groups(chunk, splitter, region.first_row / rows / 2, last_segment / 2 + 1, threads, limit);
            return;
        }
        std::vector<size_t> wanted;
        for (size_t k = 0; k < n; ++k) {
            if (may_reach_window(k, chunk)) wanted.push_back(k);
        }
        auto decode_wanted = [&](size_t first, uint64_t rest_limit) {
            DecodeBudget rest(rest_limit);
            for (size_t i = first; i < wanted.size(); ++i) {
                load(wanted[i], chunk);
                place(wanted[i], chunk, 0);
                decode_in_window(chunk, rest);
            }
        };
        if (threads == 1 || wanted.size() < 2) {
            decode_wanted(0, limit);
            return;
        }
        // One chunk per group; chunks that stay in their cells write
        // disjoint samples, and one that does not hands the rest to the
        // calling thread (see the whole image's threads below).
        struct OutsideItsCell {};
        const ParallelProgress progress = decode_groups(wanted.size(), threads, limit, [&] {
            return [&, c = Chunk{}](size_t i, DecodeBudget& group_budget) mutable {
                load(wanted[i], c);
                place(wanted[i], c, 0);
                // NOLINTNEXTLINE(hicpp-exception-baseclass)
                if (!stays_in_cell(grid, wanted[i], c.placement)) throw OutsideItsCell{};
                decode_in_window(c, group_budget);
            };
        });
        if (progress.done < wanted.size()) decode_wanted(progress.done, limit - progress.spent);
    };

    const uint64_t limit = budget.remaining();
    unsigned threads = std::max(1u, options.threads);
    if (image.windowed()) {
        decode_window(threads, limit);
        return;
    }
    // Strips stacked without RowsPerStrip are placed below the rows of the
    // strip before: a chain only one thread can follow.
    if (grid.stacked_strips && grid.rows_per_strip == 0 && n > 1) threads = 1;
    if (threads == 1 || n == 0) {
        decode_serially(0, limit);
        return;
    }

    if (n == 1) {
        // One stream: its restart intervals are shared among the workers.
        Chunk chunk;
        load(0, chunk, threads);
        place(0, chunk, 0);
        RestartSplitter splitter(chunk.stream);
        if (splitter.most_segments() <= 2) {
            decode_one(chunk, budget);
            return;
        }
        decode_stream_groups(chunk, splitter, 0, (splitter.most_segments() + 1) / 2, threads, limit);
        return;
    }

    // Chunks two by two: each worker reads, places and decodes chunks 2g and
    // 2g + 1 into buffers of its own. Chunks write disjoint parts of the
    // image as long as each stays in its cell of the grid; one that would
    // not stops the workers, and the calling thread takes over from it, so
    // that later chunks overwrite it in the order one thread would.
    struct OutsideItsCell {};
    auto check_cell = [&](size_t k, const Chunk& chunk) {
        if (!stays_in_cell(grid, k, chunk.placement)) throw OutsideItsCell{};  // NOLINT(hicpp-exception-baseclass)
    };
    const size_t groups = (n + 1) / 2;
    const ParallelProgress progress = decode_groups(groups, threads, limit, [&] {
        return [&, a = Chunk{}, b = Chunk{}](size_t group, DecodeBudget& group_budget) mutable {
            const size_t k = 2 * group;
            load(k, a);
            place(k, a, 0);
            check_cell(k, a);
            if (k + 1 >= n) {
                decode_one(a, group_budget);
                return;
            }
            load(k + 1, b);
            place(k + 1, b, 0);
            check_cell(k + 1, b);
            if (a.pairable() && pairs_with(a, b)) {
                decode_chunk_pair(a, b, raw, g, group_budget);
                return;
            }
            decode_one(a, group_budget);
            decode_one(b, group_budget);
        };
    });
    if (progress.done < groups) decode_serially(2 * progress.done, limit - progress.spent);
}

}  // namespace dng
