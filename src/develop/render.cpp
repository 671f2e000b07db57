#include "develop/render.hpp"

#include <algorithm>
#include <cmath>

#include "develop/parallel_rows.hpp"
#include "develop/quantise.hpp"

namespace dng::develop {
namespace {

// One neighbour of a demosaic: its offset and its weight.
struct Tap {
    int dy;
    int dx;
    // Normalised so that the weights of one phase and colour sum to 1.
    float weight;
};

// For every CFA phase and colour, the taps that estimate that colour there:
// the pixel itself when it has the colour, else the colour's pixels in the
// 3 x 3 neighbourhood weighted 1-2-1 x 1-2-1, else those of the 5 x 5 one.
struct Taps {
    std::vector<Tap> taps;
    // taps[first[i] .. first[i + 1]) belong to phase i / 3, colour i % 3.
    std::vector<size_t> first;
    // MosaicReader skips its bounds checks for pixels at least this far from each edge, so it must
    // not be smaller than the largest offset in taps.
    int margin = 1;  // how far the taps reach

    explicit Taps(const Cfa& cfa) {
        const auto colour_at = [&cfa](size_t y, size_t x) {
            return cfa.colours[(y % cfa.rows) * cfa.cols + (x % cfa.cols)];
        };
        static constexpr float kBilinear[3] = {1.0F, 2.0F, 1.0F};
        const size_t phases = cfa.rows * cfa.cols;
        // Offsets are taken modulo the pattern from a base that keeps them positive.
        const size_t base_y = cfa.rows * 4;
        const size_t base_x = cfa.cols * 4;
        for (size_t phase = 0; phase < phases; ++phase) {
            // The base is a whole number of periods, so it leaves the phase unchanged. In a 2 x 2
            // pattern phase 3 sits at row 8 + 1 = 9, and a tap two rows up reads row 7, which is
            // again pattern row 1.
            const size_t py = base_y + phase / cfa.cols;
            const size_t px = base_x + phase % cfa.cols;
            for (uint8_t c = 0; c < 3; ++c) {
                // Recorded even when no tap follows: a colour not found within the 5 x 5
                // neighbourhood gets an empty range, which the reader turns into 0.
                first.push_back(taps.size());
                if (colour_at(py, px) == c) {
                    taps.push_back({0, 0, 1.0F});
                    continue;
                }
                const size_t start = taps.size();
                // The wider radius is tried only when the narrower one found nothing, so no taps
                // of radius 1 are left over when radius 2 starts. At a Bayer red site the four
                // greens weigh 2 each, sum 8, and end at 0.25.
                for (int radius : {1, 2}) {
                    float sum = 0.0F;
                    for (int dy = -radius; dy <= radius; ++dy) {
                        for (int dx = -radius; dx <= radius; ++dx) {
                            if (colour_at(py + dy, px + dx) != c) continue;
                            const float w = radius == 1 ? kBilinear[dy + 1] * kBilinear[dx + 1] : 1.0F;
                            taps.push_back({dy, dx, w});
                            sum += w;
                        }
                    }
                    if (sum > 0.0F) {
                        for (size_t i = start; i < taps.size(); ++i) taps[i].weight /= sum;
                        margin = std::max(margin, radius);
                        break;
                    }
                }
            }
        }
        // Closing entry, so that first[i + 1] is also valid for the last colour of the last phase.
        first.push_back(taps.size());
    }
};

// x limited to 0..1, NaN taken as 0. Every float that later becomes an
// index or an integer passes through here, so that a NaN or infinite sample
// (which floating-point DNGs and opcodes can produce) stays defined.
inline float unit(float x) { return std::min(std::max(0.0F, x), 1.0F); }

// The sRGB transfer curve sampled at 65536 steps over 0..1, read with
// linear interpolation (within 1e-7 of the curve).
class Curve {
public:
    static constexpr size_t kSteps = 65536;
    explicit Curve(bool encode) : values_(kSteps + 2) {
        for (size_t i = 0; i <= kSteps + 1; ++i) {
            const double x = std::min(1.0, static_cast<double>(i) / kSteps);
            const double y = !encode ? x : x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
            values_[i] = static_cast<float>(y);
        }
    }
    float operator()(float x) const {
        const float scaled = unit(x) * static_cast<float>(kSteps);
        const auto i = static_cast<size_t>(scaled);
        const float frac = scaled - static_cast<float>(i);
        return values_[i] + (values_[i + 1] - values_[i]) * frac;
    }

private:
    std::vector<float> values_;
};

// The white-balanced, clipped camera colour of one pixel of a mosaic.
struct MosaicReader {
    const float* src;
    size_t height;
    size_t width;
    // Held by reference, like the taps: both must outlive the reader.
    const Cfa& cfa;
    const Taps& taps;
    std::array<float, 3> gains;

    void read(size_t y, size_t x, float rgb[3]) const {
        const size_t phase = (y % cfa.rows) * cfa.cols + x % cfa.cols;
        // Inside the margin every tap lands in the image, so the fast loop can add its offsets
        // unchecked. With a margin of 1 and a width of 10, columns 1 to 8 qualify.
        const bool inside = y >= static_cast<size_t>(taps.margin) && x >= static_cast<size_t>(taps.margin) &&
                            y + taps.margin < height && x + taps.margin < width;
        for (size_t c = 0; c < 3; ++c) {
            const Tap* begin = taps.taps.data() + taps.first[phase * 3 + c];
            const Tap* end = taps.taps.data() + taps.first[phase * 3 + c + 1];
            const float gain = gains[c];
            float sum = 0.0F;
            if (inside) {
                for (const Tap* t = begin; t != end; ++t) {
                    const float v = src[(y + t->dy) * width + (x + t->dx)] * gain;
                    // Each tap is clipped after its gain and before averaging, so an overexposed
                    // neighbour counts as 1. Values 0.8 and 0.2 with gain 2 average to (1.0 + 0.4)
                    // / 2 = 0.7; clipping the average instead would give 1.0.
                    sum += t->weight * std::min(v, 1.0F);
                }
            } else {
                float weight = 0.0F;
                for (const Tap* t = begin; t != end; ++t) {
                    // Signed, so that a position above or left of the image shows as negative
                    // instead of wrapping to a huge index.
                    const auto yy = static_cast<ptrdiff_t>(y) + t->dy;
                    const auto xx = static_cast<ptrdiff_t>(x) + t->dx;
                    if (yy < 0 || xx < 0 || yy >= static_cast<ptrdiff_t>(height) || xx >= static_cast<ptrdiff_t>(width))
                        continue;
                    const float v = src[static_cast<size_t>(yy) * width + static_cast<size_t>(xx)] * gain;
                    sum += t->weight * std::min(v, 1.0F);
                    weight += t->weight;
                }
                // Dividing by the weight that fell inside the image restores a true average: at a
                // red corner only two of the four green taps count, 0.25 each, and the sum is
                // divided by 0.5.
                sum = weight > 0.0F ? sum / weight : 0.0F;
            }
            rgb[c] = sum;
        }
    }
};

// Whether a 2 x 2 pattern is a Bayer one: the greens on a diagonal, red and
// blue on the other.
bool is_bayer(const Cfa& cfa) {
    if (cfa.rows != 2 || cfa.cols != 2) return false;
    const auto& c = cfa.colours;
    // A sum of 2 with 1 excluded leaves only 0 and 2, in either order.
    const bool main_green = c[0] == 1 && c[3] == 1 && c[1] + c[2] == 2 && c[1] != 1;
    const bool anti_green = c[1] == 1 && c[2] == 1 && c[0] + c[3] == 2 && c[0] != 1;
    return main_green || anti_green;
}

// The bilinear demosaic of a Bayer mosaic at an interior pixel: the same
// weights as the general taps, written out (greens from the four side
// neighbours, the other colour of a red or blue site from the four diagonal
// ones, a green site's red and blue from its row and column neighbours).
struct BayerReader {
    const float* src;
    size_t width;
    const Cfa& cfa;
    std::array<float, 3> gains;

    float at(const float* p, uint8_t colour) const { return std::min(*p * gains[colour], 1.0F); }

    // Makes no bounds checks: the pixel needs a neighbour on all four sides, which render_as tests
    // before calling.
    void read(size_t y, size_t x, float rgb[3]) const {
        const uint8_t own = cfa.colours[(y & 1) * 2 + (x & 1)];
        const uint8_t beside = cfa.colours[(y & 1) * 2 + ((x + 1) & 1)];
        const uint8_t below = cfa.colours[((y + 1) & 1) * 2 + (x & 1)];
        const float* p = src + y * width + x;
        rgb[own] = at(p, own);
        // At a green site the row neighbours have one of the remaining colours and the column
        // neighbours the other; which is which depends on the row.
        if (own == 1) {
            rgb[beside] = 0.5F * (at(p - 1, beside) + at(p + 1, beside));
            rgb[below] = 0.5F * (at(p - width, below) + at(p + width, below));
        } else {
            rgb[1] = 0.25F * (at(p - 1, 1) + at(p + 1, 1) + at(p - width, 1) + at(p + width, 1));
            // Swaps red and blue: 0 becomes 2 and 2 becomes 0.
            const auto other = static_cast<uint8_t>(2 - own);
            rgb[other] = 0.25F * (at(p - width - 1, other) + at(p - width + 1, other) + at(p + width - 1, other) +
                                  at(p + width + 1, other));
        }
    }
};

template <typename Out>
void render_as(const float* src, size_t height, size_t width, size_t channels, const Cfa* cfa, const Window& window,
               const Finish& finish, Out* out) {
    const Curve curve(finish.encode);
    const std::array<float, 9>& m = finish.matrix;
    const auto emit = [&](const float rgb[3], Out* dst) {
        float r = rgb[0];
        float g = rgb[1];
        float b = rgb[2];
        if (finish.use_matrix) {
            r = m[0] * rgb[0] + m[1] * rgb[1] + m[2] * rgb[2];
            g = m[3] * rgb[0] + m[4] * rgb[1] + m[5] * rgb[2];
            b = m[6] * rgb[0] + m[7] * rgb[1] + m[8] * rgb[2];
        }
        dst[0] = quantise<Out>(curve(r));
        dst[1] = quantise<Out>(curve(g));
        dst[2] = quantise<Out>(curve(b));
    };
    const size_t out_width = window.width();
    if (cfa != nullptr) {
        const Taps taps(*cfa);
        const MosaicReader reader{src, height, width, *cfa, taps, finish.gains};
        const bool bayer = is_bayer(*cfa);
        const BayerReader fast{src, width, *cfa, finish.gains};
        parallel_rows(window.height(), finish.threads, [&](size_t begin, size_t end) {
            float rgb[3];
            for (size_t row = begin; row < end; ++row) {
                Out* dst = out + row * out_width * 3;
                const size_t y = window.top + row;
                const bool inner_row = bayer && y > 0 && y + 1 < height;
                for (size_t col = 0; col < out_width; ++col, dst += 3) {
                    const size_t x = window.left + col;
                    if (inner_row && x > 0 && x + 1 < width) {
                        fast.read(y, x, rgb);
                    } else {
                        reader.read(y, x, rgb);
                    }
                    emit(rgb, dst);
                }
            }
        });
        return;
    }
    parallel_rows(window.height(), finish.threads, [&](size_t begin, size_t end) {
        float rgb[3];
        for (size_t row = begin; row < end; ++row) {
            Out* dst = out + row * out_width * 3;
            const float* line = src + ((window.top + row) * width + window.left) * channels;
            for (size_t col = 0; col < out_width; ++col, dst += 3, line += channels) {
                for (size_t c = 0; c < 3; ++c) {
                    const size_t k = channels == 1 ? 0 : c;
                    rgb[c] = std::min(line[k] * finish.gains[k], 1.0F);
                }
                emit(rgb, dst);
            }
        }
    });
}

}  // namespace

template <typename Sample>
void linearize(const Sample* src, size_t width, size_t samples, const Window& window, const Levels& levels, float* out,
               unsigned threads) {
    const size_t out_width = window.width();
    const size_t table_last = levels.table.empty() ? 0 : levels.table.size() - 1;
    // Per pattern row: black and 1 / (white - black) of each column phase and
    // sample, so that the inner loop multiplies instead of dividing.
    const size_t phase_count = levels.black_cols * samples;
    std::vector<float> scale(levels.black.size());
    for (size_t i = 0; i < levels.black.size(); ++i) {
        const float range = levels.white[i % samples] - levels.black[i];
        scale[i] = 1.0F / (range > 0.0F ? range : 1.0F);
    }
    parallel_rows(window.height(), threads, [&](size_t begin, size_t end) {
        for (size_t row = begin; row < end; ++row) {
            const Sample* line = src + ((window.top + row) * width + window.left) * samples;
            float* dst = out + row * out_width * samples;
            const size_t pattern_row = (row % levels.black_rows) * phase_count;
            const float* black = levels.black.data() + pattern_row;
            const float* factor = scale.data() + pattern_row;
            const size_t count = out_width * samples;
            if (phase_count == 1 && levels.table.empty()) {  // one black level: a plain loop
                const float b = black[0];
                const float f = factor[0];
                for (size_t i = 0; i < count; ++i) {
                    dst[i] = unit((static_cast<float>(line[i]) - b) * f);
                }
                continue;
            }
            for (size_t i = 0, k = 0; i < count; ++i, k = k + 1 == phase_count ? 0 : k + 1) {
                float v = static_cast<float>(line[i]);
                if (!levels.table.empty()) {
                    // NaN indexes the first entry, like any value below it.
                    const float index = std::min(std::max(0.0F, std::nearbyint(v)), static_cast<float>(table_last));
                    v = levels.table[static_cast<size_t>(index)];
                }
                dst[i] = unit((v - black[k]) * factor[k]);
            }
        }
    });
}

template void linearize<uint16_t>(const uint16_t*, size_t, size_t, const Window&, const Levels&, float*, unsigned);
template void linearize<float>(const float*, size_t, size_t, const Window&, const Levels&, float*, unsigned);

void render(const float* src, size_t height, size_t width, size_t channels, const Cfa* cfa, const Window& window,
            const Finish& finish, void* out) {
    switch (finish.encoding) {
        case Encoding::u8:
            render_as(src, height, width, channels, cfa, window, finish, static_cast<uint8_t*>(out));
            break;
        case Encoding::u16:
            render_as(src, height, width, channels, cfa, window, finish, static_cast<uint16_t*>(out));
            break;
        case Encoding::f32:
            render_as(src, height, width, channels, cfa, window, finish, static_cast<float*>(out));
            break;
    }
}

void demosaic(const float* mosaic, size_t height, size_t width, const Cfa& cfa, const std::array<float, 3>& gains,
              float* out, unsigned threads) {
    const Taps taps(cfa);
    const MosaicReader reader{mosaic, height, width, cfa, taps, gains};
    const bool bayer = is_bayer(cfa);
    const BayerReader fast{mosaic, width, cfa, gains};
    parallel_rows(height, threads, [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y) {
            const bool inner_row = bayer && y > 0 && y + 1 < height;
            float* dst = out + y * width * 3;
            for (size_t x = 0; x < width; ++x, dst += 3) {
                if (inner_row && x > 0 && x + 1 < width) {
                    fast.read(y, x, dst);
                } else {
                    reader.read(y, x, dst);
                }
            }
        }
    });
}

}  // namespace dng::develop
