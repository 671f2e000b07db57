// What a parse may read beyond its narrowest behaviour. The defaults read
// raw images in SubIFDs only, stored as 16-bit uncompressed strips or
// lossless JPEG; everything else is refused with a message naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dng {

// The codecs a parse can hand chunks to instead of decoding them itself.
enum class ExternalCodec : uint8_t {
    jpeg,     // a DCT-based JPEG stream (T.81 baseline or extended sequential)
    jpeg_xl,  // a JPEG XL codestream (ISO/IEC 18181)
};

// One chunk decoded outside the core: `height` rows of `width` pixels of
// `components` samples, interleaved, row by row.
struct ExternalFrame {
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t components = 0;
    std::vector<uint16_t> samples;
};

// Decodes the chunks of codecs the core does not carry. Implementations
// throw std::runtime_error with a message naming what failed or is missing.
class ExternalDecoder {
public:
    virtual ~ExternalDecoder() = default;
    virtual ExternalFrame decode(ExternalCodec codec, const uint8_t* data, size_t size) = 0;
};

// The part of the raw image a read returns (see ReadOptions::crop).
enum class RawCrop : uint8_t {
    none,          // the whole stored image
    active_area,   // ActiveArea (the whole image without the tag)
    default_crop,  // DefaultCropOrigin / DefaultCropSize inside the active area
};

// Pixels [top, top + height) x [left, left + width) in the stored image's
// coordinates, as the caller gave them (checked against the image once its
// size is known).
struct RawRegion {
    int64_t top = 0;
    int64_t left = 0;
    int64_t height = 0;
    int64_t width = 0;
};

struct ReadOptions {
    // When no SubIFD of IFD0 holds a CFA or LinearRaw image, take IFD0's own
    // (raw-in-IFD0 layouts: cinema cameras, phones, converters without a
    // thumbnail).
    bool raw_in_ifd0 = false;
    // Decode every sample encoding the core knows: uncompressed 8- to 16-bit
    // samples (packed ones included) in strips or tiles, floating-point
    // samples, Deflate with its predictors, and DNG's row and column
    // interleaving. Refusals then name the missing feature.
    bool all_encodings = false;
    // Where lossy JPEG and JPEG XL chunks go; null: they are refused.
    ExternalDecoder* external = nullptr;
    // Threads that decode lossless JPEG chunks (tiles, strips, and the
    // restart intervals of a single stream): 1 (or 0) decodes on the calling
    // thread and creates no thread; more creates up to threads - 1 workers
    // for the call, never more than there are pairs of chunks. The result,
    // a failure included, is the same for every count.
    unsigned threads = 1;
    // Also read the tags a development needs beyond the base record
    // (DngImage::extra): Orientation, CameraCalibration1/2, AnalogBalance,
    // AsShotWhiteXY, BaselineExposureOffset. A malformed one is left at its
    // default, never failing the parse.
    bool extra_metadata = false;
    // Failures of one tile or strip name it: a chunk cut off by the end of
    // the file says which bytes it needs and where the file ends ("Strip 0
    // needs bytes 1536 to 3906864, but the file ends at 3000: it is
    // truncated") rather than reporting the failed read of its bytes ("Read
    // failed at offset 1536 len 3905328"); a lossless JPEG chunk whose
    // headers cannot be parsed is named before the reason ("Tile 0: Not a
    // valid JPEG stream (no SOI marker)").
    bool name_failing_chunk = false;
    // The IFD to decode instead of the raw image, by its name in the walk of
    // every IFD (tiff/ifd_tree.hpp: "IFD0", "SubIFD1" ...), whatever its
    // photometric interpretation: previews, masks, depth maps. Empty: the
    // raw image chosen as above.
    std::string image_ifd;
    // Return only a rectangle of the raw image, decoding only the chunks
    // (and, in a single lossless JPEG stream, the rows or restart intervals)
    // it needs; the other samples of the array are those of a whole read.
    // At most one of the two is set; neither: the whole image.
    RawCrop crop = RawCrop::none;
    std::optional<RawRegion> region;
};

}  // namespace dng
