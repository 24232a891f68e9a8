// Every test of this folder runs with an offscreen QApplication: windows,
// sheets and menus are the real ones, drawn nowhere.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
    "test_Vardelle_MainWindow", OffscreenApplicationEnvironment::Home::Private));

} // namespace
