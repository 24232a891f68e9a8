// The share window's tests run with an application: offscreen, or on the X
// server of DISPLAY for their ".X11." copies.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
    "test_Vardelle_Sync_ShareWindow", OffscreenApplicationEnvironment::Home::Private));

} // namespace
