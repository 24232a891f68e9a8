// Every test of this folder runs with an offscreen QApplication: windows,
// popovers and menus are the real ones, drawn nowhere.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
    "test_Vardelle_Editor", OffscreenApplicationEnvironment::Home::Private));

} // namespace
