/*
 * Builds the Python form of a parsed DngImage; the caller must hold the GIL throughout. to_dict
 * first calls to_array, which passes the sample storage on to take_array, and then converts the
 * other fields through the small helpers above it. Those helpers settle how absence looks in
 * Python: optional tables, matrices and opcode lists become None, while plain lists may come out
 * empty. The image is taken by non-const reference because its samples are moved on, not because
 * its metadata changes.
 */
#include "bindings/common/convert.hpp"

#include <algorithm>
#include <cstring>

#include "bindings/common/array_allocator.hpp"

namespace py = pybind11;

namespace dng::bindings {
namespace {

// The list is created with size() unset slots, so the loop has to fill each of them before the
// list is used. Empty input gives [], not None.
template <typename T>
py::list to_list(const T& values) {
    py::list out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = py::cast(values[i]);
    return out;
}

// Byte lists become lists of ints, not of one-character strings.
py::list byte_list(const std::vector<uint8_t>& values) {
    py::list out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = py::int_(values[i]);
    return out;
}

// Emptiness alone decides: {} gives None, while {0, 0} gives [0, 0], so Python code can tell
// missing values from zeros.
template <typename T>
py::object list_or_none(const std::vector<T>& values) {
    if (values.empty()) return py::none();
    return to_list(values);
}

// The length is passed explicitly, so zero bytes inside the data are kept: {0, 1, 0} gives three
// bytes.
py::object bytes_or_none(const std::vector<uint8_t>& values) {
    if (values.empty()) return py::none();
    return py::bytes(reinterpret_cast<const char*>(values.data()), values.size());
}

// The profile and rendering tags by name: numbers as a float64 array, opaque
// values as bytes, text as str; "byte_order" tells the opaque values' order.
py::dict render_tags_dict(const ExtraMetadata& x) {
    py::dict out;
    // Set before the loop, and assignment by name replaces: if two tags share a name, the later
    // one stays.
    out["byte_order"] = py::str(x.little_endian ? "<" : ">");
    for (const RenderTag& tag : x.render_tags) {
        switch (tag.kind) {
            case TagValueKind::numbers: {
                // The new array is uninitialised until the copy below. A tag without numbers gives
                // a float64 array of shape (0,), not None.
                py::array_t<double> values(static_cast<py::ssize_t>(tag.numbers.size()));
                std::copy(tag.numbers.begin(), tag.numbers.end(), values.mutable_data());
                out[tag.name] = values;
                break;
            }
            case TagValueKind::bytes:
                out[tag.name] = py::bytes(reinterpret_cast<const char*>(tag.bytes.data()), tag.bytes.size());
                break;
            case TagValueKind::text: out[tag.name] = py::str(tag.text); break;
        }
    }
    return out;
}

// The flag decides, not the values: an all-zero matrix with present set still becomes an array.
py::object matrix_or_none(bool present, const std::array<float, 9>& values) {
    if (!present) return py::none();
    return to_matrix(values);
}

}  // namespace

// take_array receives image.raw by reference and takes the samples out of it, so call this once
// per image.
py::array to_array(DngImage& image) { return take_array(image.raw, image.raw_shape()); }

py::array_t<float> to_matrix(const std::array<float, 9>& values) {
    py::array_t<float> out({3, 3});
    // One copy of 36 bytes is enough because a new array is C-contiguous: values[1] lands at [0,
    // 1] and values[3] at [1, 0].
    std::memcpy(out.mutable_data(), values.data(), sizeof(float) * 9);
    return out;
}

py::dict to_dict(DngImage& image, bool extended) {
    py::dict d;
    // Goes in first because a dict keeps insertion order, and "raw" has to lead.
    d["raw"] = to_array(image);
    d["width"] = image.width;
    d["height"] = image.height;
    d["bits_per_sample"] = image.bits_per_sample;
    d["compression"] = image.compression;
    d["photometric_interpretation"] = image.photometric_interpretation;
    d["samples_per_pixel"] = image.samples_per_pixel;
    d["is_tiled"] = image.is_tiled;
    d["tile_width"] = image.tile_width;
    d["tile_length"] = image.tile_length;
    d["cfa_pattern"] = byte_list(image.cfa_pattern);
    d["cfa_repeat_rows"] = image.cfa_repeat_rows;
    d["cfa_repeat_cols"] = image.cfa_repeat_cols;
    d["cfa_layout"] = image.cfa_layout;
    d["black_level"] = to_list(image.black_level);
    d["white_level"] = image.white_level;
    d["white_level_per_sample"] = list_or_none(image.white_level_per_sample);
    d["linearization_table"] = list_or_none(image.linearization_table);
    d["black_level_repeat_rows"] = image.black_level_repeat_rows;
    d["black_level_repeat_cols"] = image.black_level_repeat_cols;
    d["color_matrix_1"] = to_matrix(image.color_matrix_1);
    // Unlike color_matrix_1, which is always converted, this one depends on its flag; its
    // illuminant below goes out either way.
    d["color_matrix_2"] = matrix_or_none(image.has_color_matrix_2, image.color_matrix_2);
    d["calibration_illuminant_1"] = image.calibration_illuminant_1;
    d["calibration_illuminant_2"] = image.calibration_illuminant_2;
    d["forward_matrix_1"] = matrix_or_none(image.has_forward_matrix_1, image.forward_matrix_1);
    d["forward_matrix_2"] = matrix_or_none(image.has_forward_matrix_2, image.forward_matrix_2);
    d["as_shot_neutral"] = to_list(image.as_shot_neutral);
    d["active_area"] = to_list(image.active_area);
    d["has_active_area"] = image.has_active_area;
    d["default_crop_origin"] = to_list(image.default_crop_origin);
    d["default_crop_size"] = to_list(image.default_crop_size);
    d["baseline_exposure"] = image.baseline_exposure;
    d["iso_speed"] = image.iso_speed;
    d["exposure_time"] = image.exposure_time;
    d["f_number"] = image.f_number;
    d["focal_length"] = image.focal_length;
    py::dict noise;
    // Slope and offset are filled in even when "present" is False, so readers must look at the
    // flag first.
    noise["present"] = image.noise_profile.present;
    noise["slope"] = image.noise_profile.slope;
    noise["offset"] = image.noise_profile.offset;
    d["noise_profile"] = noise;
    d["opcode_list_1"] = bytes_or_none(image.opcode_list_1);
    d["opcode_list_2"] = bytes_or_none(image.opcode_list_2);
    d["opcode_list_3"] = bytes_or_none(image.opcode_list_3);
    d["make"] = py::str(image.make);
    d["model"] = py::str(image.model);
    d["unique_camera_model"] = py::str(image.unique_camera_model);
    d["serial_number"] = py::str(image.serial_number);
    // byte_list takes a vector, hence the temporary copy.
    d["dng_version"] = byte_list(std::vector<uint8_t>(image.dng_version.begin(), image.dng_version.end()));
    // The 45 basic keys end here; the extended dict adds eight more after them, leaving the order
    // of the first ones unchanged.
    if (!extended) return d;
    const ExtraMetadata& x = image.extra;
    // An orientation of 0 is reported as 1, the TIFF default; other values pass unchanged, so 6
    // stays 6.
    d["orientation"] = x.orientation == 0 ? 1 : x.orientation;
    d["camera_calibration_1"] = matrix_or_none(x.has_camera_calibration_1, x.camera_calibration_1);
    d["camera_calibration_2"] = matrix_or_none(x.has_camera_calibration_2, x.camera_calibration_2);
    d["analog_balance"] = list_or_none(x.analog_balance);
    d["as_shot_white_xy"] = list_or_none(x.as_shot_white_xy);
    d["baseline_exposure_offset"] = x.baseline_exposure_offset;
    const PixelRect& w = image.window;
    // Origin and size, not two corners: top 10, left 20, height 100, width 200 gives (10, 20, 100,
    // 200). The window of render_colour is (top, left, bottom, right) instead.
    d["raw_region"] = py::make_tuple(w.top, w.left, w.height, w.width);
    d["render_tags"] = render_tags_dict(x);
    return d;
}

}  // namespace dng::bindings
