#include "tests/Support/OffscreenApplication.h"

namespace {
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(
    new OffscreenApplicationEnvironment("test_Vardelle_MainWindow", OffscreenApplicationEnvironment::Home::Private));
}
