// Every test of this folder runs with one application: offscreen, or on the
// X server of DISPLAY for the ".X11." runs.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
    "test_Vardelle_Preferences", OffscreenApplicationEnvironment::Home::Private));

} // namespace
