// Every test of this folder runs with an offscreen QApplication: kit views
// are hosted in real windows and text is measured with real fonts.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment("test_Vardelle_ViewKit"));

} // namespace
