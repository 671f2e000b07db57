// DNG's row and column interleaving (RowInterleaveFactor,
// ColumnInterleaveFactor): the stored image groups the rows (columns) into
// `factor` fields, rows 0, f, 2f, ... first, then 1, f + 1, ..., and so on.
#pragma once

#include <cstdint>

#include "dng/sample_storage.hpp"

namespace dng {

// Puts the rows and columns of a stored image back into the sensor's order,
// in place (through one copy of the image).
void undo_interleave(SampleStorage& storage, uint64_t height, uint64_t width, uint64_t samples_per_pixel,
                     uint32_t row_factor, uint32_t column_factor);

}  // namespace dng
