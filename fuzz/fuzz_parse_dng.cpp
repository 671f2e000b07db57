// libFuzzer target: the whole parse of one file, given as the fuzzer's input,
// twice: from a path with the default options, and from memory with every
// option on (raw images in IFD0, every sample encoding, and a stand-in for
// the external codecs whose frame shape comes from the chunk's first bytes).
// Then a third time with a part of the image (a region derived from the
// input's hash, or the active area or default crop): where the whole parse
// succeeded, the part must too, and hold exactly the whole image's samples
// of its rectangle. Last, the file's images are listed, every image's stored
// stream is read as the preview bytes are, and one image (chosen by the
// input's hash, so that each input costs a few parses, not one per image)
// is parsed by name with the whole-image options.
//
// The path parse reads the input written to an anonymous in-memory file,
// through /proc/self/fd. A parse must end in a result or in one of the
// exceptions the modules map to Python errors; a result must hold exactly
// width * height * samples samples.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dng/encoded_image.hpp"
#include "dng/image_list.hpp"
#include "dng/parse_dng.hpp"
#include "dng/read_options.hpp"
#include "tiff/byte_source.hpp"
#include "tiff/ifd_tree.hpp"
#include "tiff/tiff_reader.hpp"

namespace {

int input_fd() {
    static const int fd = [] {
        const int f = memfd_create("dng-fuzz-input", MFD_CLOEXEC);
        if (f < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return f;
    }();
    return fd;
}

void write_input(int fd, const uint8_t* data, size_t size) {
    if (ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
}

// A frame of (1 + b0 % 64) x (1 + b1 % 64) x (1 + b2 % 4) samples, filled
// from the chunk's bytes; chunks of fewer than 3 bytes fail.
class StandInDecoder final : public dng::ExternalDecoder {
public:
    dng::ExternalFrame decode(dng::ExternalCodec, const uint8_t* data, size_t size) override {
        if (size < 3) throw std::runtime_error("stand-in codec: chunk too short");
        dng::ExternalFrame frame;
        frame.width = 1 + data[0] % 64;
        frame.height = 1 + data[1] % 64;
        frame.components = 1 + data[2] % 4;
        frame.samples.resize(frame.width * frame.height * frame.components);
        for (size_t i = 0; i < frame.samples.size(); ++i) frame.samples[i] = data[i % size];
        return frame;
    }
};

void check(const dng::DngImage& image) {
    const uint64_t expected = image.window.width * image.window.height * image.sample_stride();
    if ((image.raw ? image.raw->size() : 0) != expected) {
        std::fprintf(stderr, "raw holds %zu samples, expected %llu (%u x %u x %u)\n",
                     image.raw ? image.raw->size() : size_t{0}, static_cast<unsigned long long>(expected), image.width,
                     image.height, image.sample_stride());
        std::abort();
    }
}

template <typename Parse>
std::optional<dng::DngImage> parse_and_check(Parse&& parse) {
    try {
        dng::DngImage image = parse();
        check(image);
        return image;
    } catch (const std::runtime_error&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const std::invalid_argument&) {  // a region outside the image
    }
    return std::nullopt;
}

// FNV-1a of the input: where the region lies.
uint64_t input_hash(const uint8_t* data, size_t size) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// The region a hash picks inside a width x height image (any rectangle when
// the size is not known).
dng::RawRegion region_of(uint64_t h, uint64_t width, uint64_t height) {
    const uint64_t w = width == 0 ? 64 : width;
    const uint64_t ht = height == 0 ? 64 : height;
    dng::RawRegion r;
    r.top = static_cast<int64_t>((h >> 8) % ht);
    r.left = static_cast<int64_t>((h >> 24) % w);
    r.height = static_cast<int64_t>(1 + (h >> 40) % (ht - static_cast<uint64_t>(r.top)));
    r.width = static_cast<int64_t>(1 + (h >> 52) % (w - static_cast<uint64_t>(r.left)));
    return r;
}

// The part's samples are the whole image's of its rectangle, byte for byte.
void check_part(const dng::DngImage& whole, const dng::DngImage& part) {
    const dng::PixelRect& w = part.window;
    if (w.bottom() > whole.height || w.right() > whole.width || !part.raw || !whole.raw ||
        part.raw->size() != w.height * w.width * part.sample_stride() || part.raw->type() != whole.raw->type()) {
        std::fprintf(stderr, "the part's shape does not match its window\n");
        std::abort();
    }
    const size_t bytes = dng::sample_bytes(part.raw->type()) * part.sample_stride();
    for (uint64_t y = 0; y < w.height; ++y) {
        const uint8_t* a = whole.raw->bytes() + ((w.top + y) * whole.width + w.left) * bytes;
        const uint8_t* b = part.raw->bytes() + y * w.width * bytes;
        if (std::memcmp(a, b, w.width * bytes) != 0) {
            std::fprintf(stderr, "the part's row %llu differs from the whole image's\n",
                         static_cast<unsigned long long>(y));
            std::abort();
        }
    }
}

// The listing never fails once the header is read; each image then decodes
// or fails as the raw image would, and its stream is read or refused.
void parse_an_image(const dng::ByteSource& source, dng::ReadOptions options, uint64_t choice) {
    std::vector<dng::ImageEntry> images;
    try {
        const dng::TiffReader reader(source);
        const dng::IfdTree tree = dng::walk_ifds(reader);
        images = dng::list_images(reader, tree);
        for (const dng::ImageEntry& image : images) {
            try {
                const dng::IfdNode* node = tree.find(image.ifd);
                if (!node) std::abort();  // the listing names IFDs of the walk
                const dng::EncodedStream stream = dng::locate_encoded_image(reader, node->ifd);
                // The listing sums the same byte count.
                if (image.chunks == 1 && stream.count != image.byte_size) std::abort();
                std::vector<uint8_t> bytes(stream.size());
                dng::read_encoded_image(reader, stream, bytes.data());
            } catch (const std::runtime_error&) {
            } catch (const std::bad_alloc&) {
            } catch (const std::length_error&) {
            }
        }
    } catch (const std::runtime_error&) {
        return;  // not TIFF
    }
    dng::HeapSampleAllocator heap;
    if (images.empty()) return;
    options.image_ifd = images[choice % images.size()].ifd;
    parse_and_check([&] { return dng::parse_dng(source, heap, options); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = input_fd();
    write_input(fd, data, size);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    parse_and_check([&] { return dng::parse_dng(path); });

    const dng::MemorySource source(data, size);
    dng::HeapSampleAllocator heap;
    StandInDecoder external;
    dng::ReadOptions options;
    options.raw_in_ifd0 = true;
    options.all_encodings = true;
    options.external = &external;
    const std::optional<dng::DngImage> whole = parse_and_check([&] { return dng::parse_dng(source, heap, options); });

    const uint64_t h = input_hash(data, size);
    switch (h % 4) {
        case 0: options.crop = dng::RawCrop::active_area; break;
        case 1: options.crop = dng::RawCrop::default_crop; break;
        default: options.region = region_of(h, whole ? whole->width : 0, whole ? whole->height : 0); break;
    }
    const std::optional<dng::DngImage> part = parse_and_check([&] { return dng::parse_dng(source, heap, options); });
    // An image without pixels has no region inside it.
    const bool has_pixels = whole && whole->width != 0 && whole->height != 0;
    if (has_pixels && !part) {
        std::fprintf(stderr, "the whole image was read, a part of it was not\n");
        std::abort();
    }
    if (has_pixels) check_part(*whole, *part);
    options.crop = dng::RawCrop::none;
    options.region.reset();
    parse_an_image(source, options, h >> 8);
    return 0;
}
