// The result of parsing one DNG file: the metadata that is reported to the
// caller and the decoded raw samples.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dng/raw_window.hpp"
#include "dng/render_tags.hpp"
#include "dng/sample_storage.hpp"

namespace dng {

struct NoiseProfileInfo {
    double slope = 0.0;
    double offset = 0.0;
    bool present = false;
};

// Tags read only when ReadOptions::extra_metadata asks for them.
struct ExtraMetadata {
    // TIFF Orientation (1..8) of IFD0, else of the raw IFD; 0 when neither has it.
    uint16_t orientation = 0;
    std::array<float, 9> camera_calibration_1{};
    std::array<float, 9> camera_calibration_2{};
    bool has_camera_calibration_1 = false;
    bool has_camera_calibration_2 = false;
    std::vector<double> analog_balance;    // empty when absent
    std::vector<double> as_shot_white_xy;  // x, y; empty when absent
    double baseline_exposure_offset = 0.0;
    // Profile and rendering tags as stored, in the order of render_tags.cpp's
    // lists (IFD0's, then the raw IFD's); the byte order of the file, which
    // the opaque ones are in.
    std::vector<RenderTag> render_tags;
    bool little_endian = true;
};

struct DngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits_per_sample = 0;
    uint16_t samples_per_pixel = 0;
    uint32_t compression = 0;
    uint16_t photometric_interpretation = 0;
    // Samples in host byte order: row by row, pixel by pixel, the samples of
    // a pixel adjacent. Holds the samples of `window` (the whole image unless
    // ReadOptions asked for a part of it), window.width * window.height *
    // max(samples_per_pixel, 1), once decoded; empty before.
    std::unique_ptr<SampleStorage> raw;
    // The rectangle of the image that `raw` holds; set before decoding.
    PixelRect window;
    bool is_tiled = false;
    uint32_t tile_width = 0;
    uint32_t tile_length = 0;
    uint16_t cfa_repeat_rows = 0;
    uint16_t cfa_repeat_cols = 0;
    std::vector<uint8_t> cfa_pattern;
    uint16_t cfa_layout = 0;
    uint16_t black_level_repeat_rows = 0;
    uint16_t black_level_repeat_cols = 0;
    std::vector<double> black_level;
    uint32_t white_level = 0;
    std::vector<uint32_t> white_level_per_sample;
    std::vector<uint16_t> linearization_table;
    std::array<float, 9> color_matrix_1{};
    std::array<float, 9> color_matrix_2{};
    bool has_color_matrix_2 = false;
    uint16_t calibration_illuminant_1 = 255;
    uint16_t calibration_illuminant_2 = 255;
    std::array<float, 9> forward_matrix_1{};
    std::array<float, 9> forward_matrix_2{};
    bool has_forward_matrix_1 = false;
    bool has_forward_matrix_2 = false;
    std::vector<double> as_shot_neutral;
    std::array<uint32_t, 4> active_area{};
    bool has_active_area = false;
    std::array<double, 2> default_crop_origin{};
    std::array<double, 2> default_crop_size{};
    double baseline_exposure = 0.0;
    double iso_speed = 0.0;
    double exposure_time = 0.0;
    double f_number = 0.0;
    double focal_length = 0.0;
    NoiseProfileInfo noise_profile;
    std::vector<uint8_t> opcode_list_1;
    std::vector<uint8_t> opcode_list_2;
    std::vector<uint8_t> opcode_list_3;
    std::string make;
    std::string model;
    std::string unique_camera_model;
    std::string serial_number;
    std::array<uint8_t, 4> dng_version{};
    ExtraMetadata extra;

    // Samples per pixel as laid out in `raw`: an absent tag counts as 1.
    uint32_t sample_stride() const { return samples_per_pixel == 0 ? 1u : samples_per_pixel; }
    // The shape of `raw`: the window's.
    RawShape raw_shape() const {
        return {static_cast<uint32_t>(window.height), static_cast<uint32_t>(window.width), samples_per_pixel};
    }
    // Whether `raw` holds less than the whole image.
    bool windowed() const { return window != PixelRect{0, 0, height, width}; }
};

}  // namespace dng
