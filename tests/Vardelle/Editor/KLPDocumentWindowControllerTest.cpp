/*
 * Tests the window a note gets of its own: how it is wired to its document and controller, where
 * it opens, what closing it does and how its bar drags it. Most tests write a note to disk and
 * open it by URL, because the remembered frame is stored in the user defaults under a key made
 * from the note's guid, and so must be found again by a freshly loaded document. After a close the
 * main queue is pumped before the outcome is checked.
 */
#include "Vardelle/Editor/KLPDocumentWindowController.h"

#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Documents/WindowController.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Screen.h"
#include "Vardelle/Editor/KLPDetachedBarView.h"
#include "Vardelle/Editor/KLPDocumentWindow.h"
#include "tests/Support/FileSizeLimit.h"

#include "DocumentWindowTestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <QFile>

namespace {

using namespace window_test;

// The frame must overlap the visible area of a single screen by at least 40 by 20 points, so that
// a mere sliver at an edge does not count; overlaps with several screens are not added together.
bool on_some_screen(plat::Rect frame) {
    for (const plat::Screen& screen : plat::Screen::screens()) {
        const plat::Rect overlap = screen.visibleFrame().intersected(frame);
        if (overlap.width() >= 40 && overlap.height() >= 20)
            return true;
    }
    return false;
}

using KLPDocumentWindowControllerTest = DocumentWindowTest;

TEST_F(KLPDocumentWindowControllerTest, ANoteOpensInItsOwnWindowAt1100By700CarryingItsController) {
    auto document = open_in_window(write_note("hello"));
    ASSERT_TRUE(document);
    auto window = std::dynamic_pointer_cast<KLPDocumentWindow>(document->window());
    ASSERT_TRUE(window);
    auto controller = std::dynamic_pointer_cast<KLPDocumentWindowController>(document->window_controller());
    ASSERT_TRUE(controller);

    EXPECT_EQ(window->frame().size, (plat::Size{1100, 700}));
    EXPECT_EQ(window->minSize(), (plat::Size{320, 240}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    // Window, controller and document must all refer to one another and to the same document
    // controller, so the checks from here on compare identities rather than contents.
    EXPECT_EQ(window->delegate(), controller.get());
    EXPECT_EQ(document->windowControllers().front(), controller);
    EXPECT_EQ(window->document_controller_proxy(), document->document_controller());
    EXPECT_EQ(controller->document_controller_proxy(), document->document_controller());
    EXPECT_EQ(document->document_controller()->doc_main_window(), window);
    EXPECT_EQ(window->title(), document->displayName()) << "the zguid while there is no name proxy";
    EXPECT_TRUE(document->detached());
    EXPECT_FALSE(document->makeWindowControllers()) << "one window per document";
}

TEST_F(KLPDocumentWindowControllerTest, ANoteReopensAtTheFrameItsWindowWasClosedWith) {
    const QUrl url = write_note("hello");
    auto first = open_in_window(url);
    ASSERT_TRUE(first);
    const plat::Rect centred = first->window()->frame();
    // Differs from the default in both position and size, so a window that merely opened centred
    // again could not pass.
    const plat::Rect moved{centred.x() + 17, centred.y() + 9, 700, 450};
    first->window()->setFrame(moved);
    first->window()->performClose();
    plat::MainQueue::shared().pump();
    // After the close the document may have let go of its window or may still hold a hidden one;
    // either is accepted.
    EXPECT_FALSE(first->window() && first->window()->isVisible());
    EXPECT_TRUE(first->isClosed()) << "the document closes with its own window";

    auto again = open_in_window(url);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->window()->frame(), moved);

    // A second window of the same note opens where the first one stands now.
    const plat::Rect later{moved.x() + 5, moved.y() + 5, 640, 480};
    // This window stays open, so the new frame has to be available to the next one without a close
    // having taken place.
    again->window()->setFrame(later);
    auto second = open_in_window(url);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->window()->frame(), later);

    // Another note keeps its own default.
    auto other = open_in_window(write_note("other"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->window()->frame().size, (plat::Size{1100, 700}));
}

TEST_F(KLPDocumentWindowControllerTest, AFrameSavedOffEveryScreenComesBackOnScreen) {
    ASSERT_FALSE(plat::Screen::screens().empty());
    const QUrl url = write_note("hello");
    plat::Error error;
    // Loaded without a window, just to learn the guid that the frame key is built from. The frame
    // has to be stored before open_in_window runs, since it is applied on opening.
    auto probe = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
    ASSERT_TRUE(probe);
    ASSERT_OK(plat::UserDefaults::standard().set(KLPDocumentWindowController::frame_key(guid_of(probe)),
                                                 QStringLiteral("{{-30000, 25000}, {600, 400}}")));

    auto document = open_in_window(url);
    ASSERT_TRUE(document);
    // Only the position may be corrected: the stored 600 by 400 has to survive while the origin at
    // -30000, 25000 is brought back into view.
    EXPECT_EQ(document->window()->frame().size, (plat::Size{600, 400}));
    EXPECT_TRUE(on_some_screen(document->window()->frame()));
}

TEST_F(KLPDocumentWindowControllerTest, ANoteWithoutDocGuidOpensCentredAndRemembersNothing) {
    auto document = KLPDocument::create();
    // The guid has to be cleared before the window is made, because the autosave key checked below
    // depends on it.
    document->document_controller()->doc_info()->setDoc_guid({});
    ASSERT_TRUE(document->makeWindowControllers());
    opened.push_back(document);
    auto controller = std::dynamic_pointer_cast<KLPDocumentWindowController>(document->window_controller());
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->frame_autosave_key().isEmpty());
    EXPECT_EQ(document->window()->frame().size, (plat::Size{1100, 700}));
    if (const auto screen = plat::Screen::mainScreen()) {
        const plat::Rect visible = screen->visibleFrame();
        // Half of the width left over goes on each side: on a visible area 1920 wide starting at
        // 0, x would be (1920 - 1100) / 2 = 410.
        EXPECT_DOUBLE_EQ(document->window()->frame().x(), visible.x() + (visible.width() - 1100) / 2);
    }
    // Moving the window must not add a key, so the list is taken before the move and compared
    // after it.
    const QStringList before = plat::UserDefaults::standard().persistent_keys();
    document->window()->setFrame({10, 10, 500, 400});
    EXPECT_EQ(plat::UserDefaults::standard().persistent_keys(), before);
}

TEST_F(KLPDocumentWindowControllerTest, ClosingSavesUnsavedChangesAndStaysOpenWhenTheSaveFails) {
    QList<plat::Error> shown;
    // Collects the errors meant for the user, so that the test can require exactly one for the
    // failed save.
    KLPErrorUtilities::set_presenter([&](const plat::Error& error, const void*) { shown.append(error); });
    const QUrl url = write_note("before");
    auto document = open_in_window(url);
    ASSERT_TRUE(document);
    // The bytes on disk before the edit serve twice: their size sets the limit below, and their
    // content must be unchanged after the failed save.
    const QByteArray old = [&] {
        QFile f(url.toLocalFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    // The disk fills up: the window stays open, the file as it was, and the
    // user is told.
    document->document_controller()->doc_assign_text_storage(
        std::make_shared<plat::TextStorage>(QString(40000, QChar('x'))));
    document->document_controller()->doc_updated_content();
    {
        // Leaves 100 bytes beyond the old file, too little for the 40000 new characters. The limit
        // ends with this block, so the save has to be attempted within performClose itself; one
        // put off until the pump would find room and succeed.
        FileSizeLimit disk_full(rlim_t(old.size()) + 100);
        document->window()->performClose();
    }
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(document->window()->isVisible());
    EXPECT_FALSE(document->isClosed());
    EXPECT_EQ(shown.size(), 1);
    QFile file(url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing every byte also rules out a file that the failed save had cut short or partly
    // overwritten.
    EXPECT_EQ(file.readAll(), old);
    file.close();

    // With room again, closing saves first.
    document->window()->performClose();
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(document->isClosed());
    plat::Error error;
    // Loads a second document from disk, since the text held by the first one would not prove that
    // anything was written.
    auto reread = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->document_controller()->doc_text_storage()->string(), QString(40000, QChar('x')));
    KLPErrorUtilities::set_presenter(nullptr);
}

TEST_F(KLPDocumentWindowControllerTest, DraggingTheBarMovesTheWindow) {
    auto document = open_in_window(write_note("hello"));
    ASSERT_TRUE(document);
    auto window = document->window();
    auto bar = KLPDetachedBarView::make({0, 0, 1100, 40});
    window->contentView()->addSubview(bar);
    EXPECT_TRUE(bar->isFlipped());
    EXPECT_TRUE(bar->arrow_cursor());
    const plat::Point start = window->frame().origin;

    using plat::EventType;
    // Pointer positions are relative to the window, and the bar keeps the grabbed point, here
    // {100, 20}, under the pointer. The first drag to {130, 35} moves the window by 30 and 15,
    // which puts that screen point back at {100, 20}.
    window->sendEvent(plat::Event::mouseEvent(EventType::LeftMouseDown, {100, 20}, 0, 1, window.get()));
    window->sendEvent(plat::Event::mouseEvent(EventType::LeftMouseDragged, {130, 35}, 0, 1, window.get()));
    // The window moved under the pointer: the same screen point is now at
    // the old place in the content again.
    window->sendEvent(plat::Event::mouseEvent(EventType::LeftMouseDragged, {110, 20}, 0, 1, window.get()));
    // The release lies 10 points from the grabbed point as well, yet it must not move the window
    // again, or the total would be 50.
    window->sendEvent(plat::Event::mouseEvent(EventType::LeftMouseUp, {110, 20}, 0, 1, window.get()));
    EXPECT_EQ(window->frame().origin, (plat::Point{start.x + 40, start.y + 15}));
    EXPECT_EQ(window->frame().size, (plat::Size{1100, 700}));
}

} // namespace
