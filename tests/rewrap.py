"""Move a DNG's IFD0 raw image into a SubIFD without moving any byte.

Many real DNG files (CinemaDNG frames, Magic Lantern, phone and converter
output) keep the raw image in IFD0, while the reader only looks for it in
IFD0's SubIFDs.  `rewrap_ifd0_as_subifd` appends a new IFD0 at the end of
the file: it carries the old IFD0's image-wide metadata entries (camera
identity, colour calibration, Exif pointer, DNG version, noise profile ...)
and a SubIFDs entry that points at the old IFD0, which thereby becomes the
raw image IFD.  The header's first-IFD offset is redirected to the new IFD;
every other byte of the file stays where it was, so values stored at offsets
remain valid for the copied entries too.
"""

from __future__ import annotations

import struct

__all__ = ["IMAGE_STRUCTURE_TAGS", "rewrap_ifd0_as_subifd"]

SUBIFDS = 330
LONG = 4

# Tags that describe one image's pixels (TIFF layout, CFA geometry, levels,
# crop, opcode lists): they stay with the raw image in the old IFD0 and are
# not copied into the new IFD0.
IMAGE_STRUCTURE_TAGS = frozenset(
    {
        254,  # NewSubFileType
        255,  # SubfileType
        256,  # ImageWidth
        257,  # ImageLength
        258,  # BitsPerSample
        259,  # Compression
        262,  # PhotometricInterpretation
        263,  # Threshholding
        266,  # FillOrder
        273,  # StripOffsets
        277,  # SamplesPerPixel
        278,  # RowsPerStrip
        279,  # StripByteCounts
        280,  # MinSampleValue
        281,  # MaxSampleValue
        284,  # PlanarConfiguration
        317,  # Predictor
        322,  # TileWidth
        323,  # TileLength
        324,  # TileOffsets
        325,  # TileByteCounts
        330,  # SubIFDs (replaced by the new entry)
        338,  # ExtraSamples
        339,  # SampleFormat
        340,  # SMinSampleValue
        341,  # SMaxSampleValue
        347,  # JPEGTables
        513,  # JPEGInterchangeFormat
        514,  # JPEGInterchangeFormatLength
        529,  # YCbCrCoefficients
        530,  # YCbCrSubSampling
        531,  # YCbCrPositioning
        532,  # ReferenceBlackWhite
        33421,  # CFARepeatPatternDim
        33422,  # CFAPattern
        50710,  # CFAPlaneColor
        50711,  # CFALayout
        50712,  # LinearizationTable
        50713,  # BlackLevelRepeatDim
        50714,  # BlackLevel
        50715,  # BlackLevelDeltaH
        50716,  # BlackLevelDeltaV
        50717,  # WhiteLevel
        50718,  # DefaultScale
        50719,  # DefaultCropOrigin
        50720,  # DefaultCropSize
        50733,  # BayerGreenSplit
        50738,  # AntiAliasStrength
        50780,  # BestQualityScale
        50829,  # ActiveArea
        50830,  # MaskedAreas
        51008,  # OpcodeList1
        51009,  # OpcodeList2
        51022,  # OpcodeList3
        51125,  # DefaultUserCrop
    }
)


def rewrap_ifd0_as_subifd(data: bytes) -> bytes:
    """Return a copy of the classic TIFF/DNG `data` whose IFD0 is a SubIFD.

    The result is `data` with the header's IFD0 offset changed and a new IFD
    appended (after one pad byte when needed, so that it starts on a word
    boundary).  The new IFD0 holds the old IFD0's entries except the
    image-structure tags, unchanged (12 bytes each, so inline values and
    value offsets are kept), plus SubIFDs (330, LONG, count 1) pointing at
    the old IFD0; entries are sorted by tag and the next-IFD offset is 0.
    """
    data = bytes(data)
    if len(data) < 8:
        raise ValueError("too short for a TIFF header")
    if data[:2] == b"II":
        bo = "<"
    elif data[:2] == b"MM":
        bo = ">"
    else:
        raise ValueError("not a TIFF file (byte-order mark)")
    (magic,) = struct.unpack_from(bo + "H", data, 2)
    if magic != 42:
        raise ValueError(f"not a classic TIFF file (magic {magic})")
    (ifd0,) = struct.unpack_from(bo + "I", data, 4)
    if ifd0 + 2 > len(data):
        raise ValueError("IFD0 lies outside the file")
    (count,) = struct.unpack_from(bo + "H", data, ifd0)
    end = ifd0 + 2 + 12 * count
    if end > len(data):
        raise ValueError("IFD0 entries run past the end of the file")

    entries = []
    for i in range(count):
        raw = data[ifd0 + 2 + 12 * i : ifd0 + 14 + 12 * i]
        (tag,) = struct.unpack_from(bo + "H", raw, 0)
        if tag not in IMAGE_STRUCTURE_TAGS:
            entries.append((tag, raw))
    entries.append((SUBIFDS, struct.pack(bo + "HHII", SUBIFDS, LONG, 1, ifd0)))
    entries.sort(key=lambda e: e[0])  # stable: repeated tags keep file order

    out = bytearray(data)
    if len(out) % 2:
        out += b"\0"
    new_ifd0 = len(out)
    out += struct.pack(bo + "H", len(entries))
    for _, raw in entries:
        out += raw
    out += struct.pack(bo + "I", 0)
    struct.pack_into(bo + "I", out, 4, new_ifd0)
    return bytes(out)
