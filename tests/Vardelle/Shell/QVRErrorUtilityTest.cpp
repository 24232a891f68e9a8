/*
 * Checks how an error becomes an alert: which text it shows, which window it belongs to and when
 * it appears. A modal handler takes the place of the real dialog, notes the two texts of each
 * alert and answers at once, so no test waits for a click. Reported errors pass through the main
 * queue, so a test has to pump it before it looks at what was shown.
 */
#include "Vardelle/Shell/QVRErrorUtility.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Store/StoreError.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Shell/QVRConfig.h"

#include <gtest/gtest.h>

namespace {

class QVRErrorUtilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        QVRConfig::app_name = QStringLiteral("Vardelle");
        // Answers with the first button, as if the user had confirmed.
        plat::Alert::setModalHandler([this](const plat::Alert& alert) {
            shown << (alert.messageText() + " | " + alert.informativeText());
            return plat::ModalResponse::FirstButton;
        });
    }
    // The handler captures the fixture, so it must be gone before the fixture is.
    void TearDown() override { plat::Alert::setModalHandler({}); }

    QStringList shown;
};

TEST_F(QVRErrorUtilityTest, ThePresentedErrorCarriesTheApplicationNameAndTheChosenText) {
    const QString store = QString::fromLatin1(plat::StoreErrorDomain);
    // Only code 6 of the store's domain gives way to the text under "Error" in user_info. Code 1
    // has such a text too, but keeps its own description, and so does code 6 when the entry is
    // absent.
    plat::Error wrapped(store, 6, "internal");
    wrapped.user_info.insert("Error", "The disk is full.");
    plat::Error other_code(store, 1, "SQLite said no");
    other_code.user_info.insert("Error", "ignored");
    struct Row {
        const char* name;
        plat::Error error;
        QString expected;
    } rows[] = {
        {"store internal error shows the wrapped one", wrapped, "The disk is full."},
        {"another store code shows its own", other_code, "SQLite said no"},
        {"code 6 without a wrapped error", plat::Error(store, 6, "internal"), "internal"},
        {"an error of another domain", plat::Error("other", 6, "own text"), "own text"},
    };
    for (const Row& row : rows) {
        const plat::Error shown_error = QVRErrorUtility::presentable(row.error);
        EXPECT_EQ(shown_error.description, "Vardelle") << row.name;
        EXPECT_EQ(shown_error.domain, "Vardelle") << row.name;
        // The code survives, while the domain and description are both replaced by the
        // application's name.
        EXPECT_EQ(shown_error.code, row.error.code) << row.name;
        EXPECT_EQ(shown_error.recovery_suggestion, row.expected) << row.name;
    }
}

TEST_F(QVRErrorUtilityTest, TheAlertGoesToTheMostFittingWindow) {
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 200, 100});
    auto other = std::make_shared<plat::Window>(plat::Rect{0, 0, 200, 100});
    // It has a view, but the view is in no window, so the choice falls to the second argument, or
    // to null when that is missing too.
    auto closed_pane = std::make_shared<plat::ViewController>();
    closed_pane->setView(std::make_shared<plat::View>());
    auto shown_pane = std::make_shared<plat::ViewController>();
    window->setContentViewController(shown_pane);

    EXPECT_EQ(QVRErrorUtility::presentation_window(closed_pane, nullptr), nullptr) << "application-wide";
    EXPECT_EQ(QVRErrorUtility::presentation_window(closed_pane, other), other.get());
    // The pane's own window wins although another one is offered.
    EXPECT_EQ(QVRErrorUtility::presentation_window(shown_pane, other), window.get())
        << "the pane's own window";
    EXPECT_EQ(QVRErrorUtility::presentation_window(nullptr, nullptr), nullptr);
}

TEST_F(QVRErrorUtilityTest, ReportShowsOneAlertPerCallLaterInOrder) {
    QVRErrorUtility::report(plat::Error("d", 1, "first"));
    // Given a window, unlike the first, yet it waits for the queue and keeps its place in line.
    QVRErrorUtility::report(plat::Error("d", 2, "second"), {}, std::make_shared<plat::Window>(plat::Rect{}));
    EXPECT_TRUE(shown.isEmpty()) << "nothing before the main queue turns";
    plat::MainQueue::shared().pump();
    EXPECT_EQ(shown, (QStringList{"Vardelle | first", "Vardelle | second"}));
}

} // namespace
