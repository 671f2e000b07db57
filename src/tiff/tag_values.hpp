// Decoding of TIFF tag values in the file's byte order. The readers are
// chosen by the result the caller wants; apart from the *_by_type ones, they
// do not look at the entry's declared type except through value_offset().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiff/tiff_reader.hpp"

namespace dng {

uint16_t read_u16(const TiffReader& reader, const TiffEntry& entry);
uint32_t read_u32(const TiffReader& reader, const TiffEntry& entry);
double read_rational(const TiffReader& reader, const TiffEntry& entry);
double read_srational(const TiffReader& reader, const TiffEntry& entry);

std::vector<uint8_t> read_bytes(const TiffReader& reader, const TiffEntry& entry);
// Bytes up to the first NUL, no character set conversion.
std::string read_string(const TiffReader& reader, const TiffEntry& entry);

std::vector<uint16_t> read_u16_array(const TiffReader& reader, const TiffEntry& entry);
// All `count` values as unsigned 32-bit numbers, whatever the declared type.
std::vector<uint32_t> read_u32_array(const TiffReader& reader, const TiffEntry& entry);
std::vector<double> read_f64_array(const TiffReader& reader, const TiffEntry& entry);
std::vector<double> read_rational_array(const TiffReader& reader, const TiffEntry& entry);
std::vector<double> read_srational_array(const TiffReader& reader, const TiffEntry& entry);

// SHORT entries through the 16-bit reader, any other type through the 32-bit one.
uint32_t read_uint_by_type(const TiffReader& reader, const TiffEntry& entry);
std::vector<uint32_t> read_uint_array_by_type(const TiffReader& reader, const TiffEntry& entry);

}  // namespace dng
