#pragma once

// Tests that need windows, fonts, layers or an application object run, one
// executable at a time, under a single application: offscreen, as the program
// does without a display, or on the X server of DISPLAY when ctest asks for
// it (QT_QPA_PLATFORM=xcb, the window folders' ".X11." tests). Register it
// once per test executable:
//
//   const auto* const kEnvironment = testing::AddGlobalTestEnvironment(
//       new OffscreenApplicationEnvironment("test_Platform_UI"));
//
// With Home::Private, everything the tests write through the shared style
// settings and user defaults lands in a temporary folder removed at the end.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

class OffscreenApplicationEnvironment : public testing::Environment {
public:
    enum class Home { Shared, Private };

    explicit OffscreenApplicationEnvironment(std::string name, Home home = Home::Shared)
        : m_name(std::move(name)), m_home_kind(home) {}

    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
            // Qt would abort with a bare "could not connect to display".
            std::fprintf(stderr,
                         "%s: the X11 tests need an X server: run tools/test.sh (it starts Xvfb), "
                         "set DISPLAY, or leave them out with ctest -LE x11\n",
                         m_name.c_str());
            std::exit(1);
        }
        if (m_home_kind == Home::Private) {
            m_home = std::make_unique<QTemporaryDir>();
            qputenv("LARKSPAN_HOME", m_home->path().toUtf8());
        }
        // The web engine, loaded with the first page, shares its drawing
        // contexts with the application's: that is set before it exists.
        // (Windows stay composed as before, without the program's GPU road.)
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // QApplication keeps argc and argv: both live as long as this object.
        m_argv[0] = m_name.data();
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override {
        m_app.reset();
        m_home.reset();
    }

private:
    std::string m_name;
    Home m_home_kind;
    int m_argc = 1;
    char* m_argv[2] = {nullptr, nullptr};
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QApplication> m_app;
};
