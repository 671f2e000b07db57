// Lossy JPEG and JPEG XL chunks decoded by imagecodecs (libjpeg-turbo and
// libjxl), an optional dependency of the dng package.
#pragma once

#include "dng/read_options.hpp"

namespace dng::bindings {

// Calls into Python: the GIL must be held. imagecodecs is imported at the
// first chunk; without it the chunk fails with a message naming the extra
// that installs it.
class ImagecodecsDecoder final : public ExternalDecoder {
public:
    ExternalFrame decode(ExternalCodec codec, const uint8_t* data, size_t size) override;
};

}  // namespace dng::bindings
