// Pictures are drawn with real fonts and the cell is hosted in real
// windows: every test of this folder runs under an offscreen application.

#include "tests/Support/OffscreenApplication.h"

namespace {

const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment("test_Vardelle_NoteList"));

} // namespace
