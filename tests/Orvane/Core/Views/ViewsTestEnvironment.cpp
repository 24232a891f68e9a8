// Views, windows and fonts need an application object: run every test
// of this folder with an offscreen one, as the program does without a display.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
    "test_Orvane_Core_Views", OffscreenApplicationEnvironment::Home::Private));

} // namespace
