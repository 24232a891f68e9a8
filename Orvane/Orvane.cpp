#include "Orvane/Orvane.h"

namespace orvane {

const char* version() { return LARKSPAN_VERSION; }

} // namespace orvane
