#pragma once

namespace orvane {

// The framework's version, "major.minor.patch".
const char* version();

} // namespace orvane
