// libFuzzer target: the whole parse of one file, given as the fuzzer's input,
// twice: from a path with the default options, and from memory with every
// option on (raw images in IFD0, every sample encoding, and a stand-in for
// the external codecs whose frame shape comes from the chunk's first bytes).
// Then every image of the file's listing is parsed by name with the same
// options, and its stored stream read as the preview bytes are.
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
#include <new>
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

// Images of one input parsed by name: each parse may read the whole input
// again, so a file listing thousands keeps an input's run short.
constexpr size_t kMaxImagesParsed = 16;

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
    const uint64_t expected = uint64_t{image.width} * image.height * image.sample_stride();
    if ((image.raw ? image.raw->size() : 0) != expected) {
        std::fprintf(stderr, "raw holds %zu samples, expected %llu (%u x %u x %u)\n",
                     image.raw ? image.raw->size() : size_t{0}, static_cast<unsigned long long>(expected), image.width,
                     image.height, image.sample_stride());
        std::abort();
    }
}

template <typename Parse>
void parse_and_check(Parse&& parse) {
    try {
        check(parse());
    } catch (const std::runtime_error&) {
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

// The listing never fails once the header is read; each image then decodes
// or fails as the raw image would, and its stream is read or refused.
void parse_every_image(const dng::ByteSource& source, dng::ReadOptions options) {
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
    for (size_t i = 0; i < images.size() && i < kMaxImagesParsed; ++i) {
        options.image_ifd = images[i].ifd;
        parse_and_check([&] { return dng::parse_dng(source, heap, options); });
    }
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
    parse_and_check([&] { return dng::parse_dng(source, heap, options); });
    parse_every_image(source, options);
    return 0;
}
