// The launch opens real windows: every test of this folder runs with the
// program's own event loop object, offscreen and again on an X server.

#include "Platform/UI/EventLoop.h"
#include "Platform/Web/WebView.h"
#include "tests/Support/PrivateKeyring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class AppEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // As the program does before its application object.
        plat::prepare_web_views();
        static int argc = 1;
        static char name[] = "test_Vardelle_App";
        static char* argv[] = {name, nullptr};
        // Named like the program, so that the single-instance lock and socket
        // are the program's.
        m_loop =
            std::make_unique<plat::EventLoop>(argc, argv, QStringLiteral("Larkspan"), QStringLiteral("0"));
        // Before anything connects to a session bus: secrets go to the
        // test's own keyring, never the user's.
        (void)PrivateKeyring::shared();
    }
    void TearDown() override { m_loop.reset(); }

private:
    std::unique_ptr<plat::EventLoop> m_loop;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new AppEnvironment);

} // namespace
