// Every test of this binary runs with an offscreen QApplication: the main
// window and the note windows are the real ones, drawn nowhere.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
    "test_Vardelle_ExternalControl_Window", OffscreenApplicationEnvironment::Home::Private));

} // namespace
