// Every test of this binary runs with an offscreen QApplication: the
// editors' windows are the real ones, drawn nowhere.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment(
    "test_Vardelle_ExternalControl_Notes", OffscreenApplicationEnvironment::Home::Private));

} // namespace
