// Windows, layout and drawing need an application object: every test of
// this folder runs with an offscreen one, as the program does without a
// display.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
        "test_Vardelle_Editor", OffscreenApplicationEnvironment::Home::Private));

} // namespace
