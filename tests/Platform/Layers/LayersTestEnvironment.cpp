// Drawing needs fonts and host views need windows: every test of this folder
// runs with an offscreen QApplication, as the program does without a display.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment("test_Platform_Layers"));

} // namespace
