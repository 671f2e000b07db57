// The pixel stages of a development, on float32 images held row by row,
// the samples of a pixel adjacent. Every function splits its rows over a few
// threads and touches no Python object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dng::develop {

// A rectangle of rows [top, bottom) and columns [left, right).
struct Window {
    size_t top = 0;
    size_t left = 0;
    size_t bottom = 0;
    size_t right = 0;
    size_t height() const { return bottom - top; }
    size_t width() const { return right - left; }
};

// Stored samples to scene-linear values in 0..1, over `window` of a
// (height, width, samples) image: LinearizationTable (`table`, empty for
// none; float samples index it rounded and clamped), minus the black level
// of the position (`black` is a rows x cols x samples pattern whose origin is
// the window's top-left corner), divided by white minus black, clipped to
// 0..1; a NaN sample (or a NaN from the levels) gives 0.
struct Levels {
    std::vector<float> table;
    std::vector<float> black;  // black_rows * black_cols * samples values
    size_t black_rows = 1;
    size_t black_cols = 1;
    std::vector<float> white;  // one per sample
};

// Every function here splits its rows over at most `threads` threads (0:
// every CPU the process may use).
template <typename Sample>
void linearize(const Sample* src, size_t width, size_t samples, const Window& window, const Levels& levels, float* out,
               unsigned threads = 0);

// How the colour of a CFA image is read: colours[(y % rows) * cols + x % cols]
// is 0 (red), 1 (green) or 2 (blue) for the pixel at row y, column x.
struct Cfa {
    size_t rows = 0;
    size_t cols = 0;
    std::vector<uint8_t> colours;
};

enum class Encoding : uint8_t { u8, u16, f32 };

// What happens to a camera colour after demosaicing: multiplied by `gains`
// (white balance) and clipped to 1; then, when `use_matrix`, mapped by the
// row-major `matrix` (to linear sRGB, exposure included) and clipped to 0..1
// (NaN to 0);
// then sRGB-encoded into `encoding`.
struct Finish {
    std::array<float, 3> gains{1.0F, 1.0F, 1.0F};
    std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool use_matrix = true;
    bool encode = true;  // false: linear values (the sRGB curve left out)
    Encoding encoding = Encoding::u8;
    unsigned threads = 0;
};

// A (height, width) mosaic, or a (height, width, channels) image of 1 or 3
// channels, to `window`'s pixels of (rows, cols, 3) output (uint8_t,
// uint16_t or float according to finish.encoding). A mosaic is demosaiced
// bilinearly (the weighted mean of the neighbours of each colour in the 3 x 3
// neighbourhood, else the 5 x 5 one), reading neighbours outside the window
// where the image has them.
void render(const float* src, size_t height, size_t width, size_t channels, const Cfa* cfa, const Window& window,
            const Finish& finish, void* out);

// A mosaic's bilinear demosaic, white-balanced by `gains` and clipped to 1
// first: (height, width, 3) float.
void demosaic(const float* mosaic, size_t height, size_t width, const Cfa& cfa, const std::array<float, 3>& gains,
              float* out, unsigned threads = 0);

}  // namespace dng::develop
