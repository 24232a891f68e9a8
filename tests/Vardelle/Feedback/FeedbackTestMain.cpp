// One application object for the feedback tests: offscreen, or on the X
// server of DISPLAY for the ".X11." runs of the window tests; a profile of
// its own, which a child process started by a test (a second run of the
// program) shares.

#include "Platform/Foundation/UserDefaults.h"

#include "tests/Vardelle/Feedback/FeedbackTestSupport.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

class FeedbackEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fprintf(stderr, "the X11 tests need an X server: set DISPLAY\n");
            std::exit(1);
        }
        if (!qEnvironmentVariableIsSet(feedback_test::ChildVariable)) {
            m_home = std::make_unique<QTemporaryDir>();
            qputenv("LARKSPAN_HOME", m_home->path().toUtf8());
        }
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
        // The defaults file is chosen once, in the profile above.
        (void)plat::UserDefaults::standard().path();
    }
    void TearDown() override {
        m_app.reset();
        m_home.reset();
    }

private:
    int m_argc = 1;
    char m_name[32] = "test_Vardelle_Feedback";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QApplication> m_app;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new FeedbackEnvironment);

} // namespace
