// Resource limits of a parse. A bad file costs an exception, never a crash,
// a hang or gigabytes of memory: what no real file needs is refused before
// the work or the allocation it would cause.
#pragma once

#include <cstdint>

namespace dng::limits {

// SubIFDs read from IFD0 hold at most file size / kSubIfdBytesPerEntry +
// kSubIfdEntrySlack entries in all. An entry takes 12 bytes, so distinct
// IFDs stay far below this; only IFDs that overlap again and again reach it.
inline constexpr uint64_t kSubIfdBytesPerEntry = 3;
inline constexpr uint64_t kSubIfdEntrySlack = 65536;

// A raw image of more than kImageSlackSamples + kSamplesPerFileByte samples
// per byte of its file is refused before its buffer is allocated:
// uncompressed data takes two bytes a sample and lossless JPEG at least one
// bit, so a real file never comes near 16 samples a byte.
inline constexpr uint64_t kSamplesPerFileByte = 16;
inline constexpr uint64_t kImageSlackSamples = uint64_t{1} << 24;

// Sample counts above this cannot be held in any buffer (2^62 samples of
// two bytes is half the 64-bit address space).
inline constexpr uint64_t kMaxSamples = uint64_t{1} << 62;

// Lossless JPEG samples computed in one parse, with or without coded data
// behind them: at most kDecodePerImageSample per sample of the image, plus
// kDecodePerFileByte per byte of the file, plus kDecodeSlack. Data-backed
// decoding of real files stays near one sample per image sample; frames far
// larger than their tiles, or restarts without data, would go on for ever.
inline constexpr uint64_t kDecodePerImageSample = 2;
inline constexpr uint64_t kDecodePerFileByte = 16;
inline constexpr uint64_t kDecodeSlack = uint64_t{1} << 20;

}  // namespace dng::limits
