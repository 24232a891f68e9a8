// Layout, drawing and views need an application object: run every test
// of this folder with an offscreen one, as the program does without a display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

class LayoutEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The shared style settings and user defaults write under this home.
        qputenv("LARKSPAN_HOME", m_home.path().toUtf8());
        static int argc = 1;
        static char name[] = "test_Orvane_Core_Layout";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    QTemporaryDir m_home;
    std::unique_ptr<QApplication> m_app;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new LayoutEnvironment);

} // namespace
