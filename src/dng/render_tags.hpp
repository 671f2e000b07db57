// The DNG tags of a camera profile and of the default rendering that a
// development needs beyond the fields of DngImage, kept as stored: numbers,
// opaque bytes (the gain table maps, in the file's byte order) or text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dng {

enum class TagValueKind : uint8_t { numbers, bytes, text };

struct RenderTag {
    const char* name = "";  // snake_case name of the tag, e.g. "profile_tone_curve"
    TagValueKind kind = TagValueKind::numbers;
    std::vector<double> numbers;
    std::vector<uint8_t> bytes;
    std::string text;
};

}  // namespace dng
