#pragma once

#include <cstdint>

namespace face_fit {

/// A short English text for a face_fit_status code, "unknown status" for other values.
const char* status_text(std::int32_t status);

}  // namespace face_fit
