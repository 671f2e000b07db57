// TIFF, TIFF/EP, Exif and DNG tag numbers used by the parser.
#pragma once

#include <cstdint>

namespace dng::tag {

inline constexpr uint16_t kNewSubFileType = 254;
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
inline constexpr uint16_t kBitsPerSample = 258;
inline constexpr uint16_t kCompression = 259;
inline constexpr uint16_t kPhotometricInterpretation = 262;
inline constexpr uint16_t kMake = 271;
inline constexpr uint16_t kModel = 272;
// decode_uncompressed pairs item i here with item i of kStripByteCounts and stops at the shorter
// of the two lists. Both can be SHORT or LONG, which is why they go through
// read_uint_array_by_type.
inline constexpr uint16_t kStripOffsets = 273;
inline constexpr uint16_t kOrientation = 274;
inline constexpr uint16_t kSamplesPerPixel = 277;
inline constexpr uint16_t kRowsPerStrip = 278;
inline constexpr uint16_t kStripByteCounts = 279;
inline constexpr uint16_t kPredictor = 317;
inline constexpr uint16_t kTileWidth = 322;
inline constexpr uint16_t kTileLength = 323;
inline constexpr uint16_t kTileOffsets = 324;
inline constexpr uint16_t kTileByteCounts = 325;
// The values are offsets of further directories, stored as LONG or as type 13 (kIfd); both are 4
// bytes wide, so the 32-bit readers suit either.
inline constexpr uint16_t kSubIFDs = 330;
inline constexpr uint16_t kSampleFormat = 339;
inline constexpr uint16_t kCFARepeatPatternDim = 33421;
inline constexpr uint16_t kCFAPattern = 33422;
inline constexpr uint16_t kExposureTime = 33434;
inline constexpr uint16_t kFNumber = 33437;
inline constexpr uint16_t kExifIFD = 34665;
inline constexpr uint16_t kISOSpeedRatings = 34855;
inline constexpr uint16_t kFocalLength = 37386;
inline constexpr uint16_t kDNGVersion = 50706;
inline constexpr uint16_t kUniqueCameraModel = 50708;
inline constexpr uint16_t kCFALayout = 50711;
inline constexpr uint16_t kLinearizationTable = 50712;
inline constexpr uint16_t kBlackLevelRepeatDim = 50713;
inline constexpr uint16_t kBlackLevel = 50714;
inline constexpr uint16_t kWhiteLevel = 50717;
inline constexpr uint16_t kDefaultCropOrigin = 50719;
inline constexpr uint16_t kDefaultCropSize = 50720;
// Matrix elements are signed rationals and can be negative; read as unsigned, a numerator of -1
// would become 4294967295.
inline constexpr uint16_t kColorMatrix1 = 50721;
inline constexpr uint16_t kColorMatrix2 = 50722;
inline constexpr uint16_t kCameraCalibration1 = 50723;
inline constexpr uint16_t kCameraCalibration2 = 50724;
inline constexpr uint16_t kAnalogBalance = 50727;
inline constexpr uint16_t kAsShotNeutral = 50728;
inline constexpr uint16_t kAsShotWhiteXY = 50729;
inline constexpr uint16_t kBaselineExposure = 50730;
inline constexpr uint16_t kCameraSerialNumber = 50735;
inline constexpr uint16_t kCalibrationIlluminant1 = 50778;
inline constexpr uint16_t kCalibrationIlluminant2 = 50779;
// Stored as top, left, bottom, right, so the vertical value comes first, whereas
// kDefaultCropOrigin and kDefaultCropSize put the horizontal one first.
inline constexpr uint16_t kActiveArea = 50829;
inline constexpr uint16_t kForwardMatrix1 = 50964;
inline constexpr uint16_t kForwardMatrix2 = 50965;
// The contents of the opcode lists are big-endian whatever the file's byte order, so in a
// little-endian file the reader's get_* methods would decode them wrongly.
inline constexpr uint16_t kOpcodeList1 = 51008;
inline constexpr uint16_t kOpcodeList2 = 51009;
inline constexpr uint16_t kOpcodeList3 = 51022;
inline constexpr uint16_t kNoiseProfile = 51041;
inline constexpr uint16_t kBaselineExposureOffset = 51109;
inline constexpr uint16_t kRowInterleaveFactor = 50975;
inline constexpr uint16_t kColumnInterleaveFactor = 52547;

// These two are values stored under kPhotometricInterpretation, not tag numbers: compare them with
// that entry's value and do not pass them to find_entry.
inline constexpr uint16_t kPhotometricCFA = 32803;
inline constexpr uint16_t kPhotometricLinearRaw = 34892;

}  // namespace dng::tag
