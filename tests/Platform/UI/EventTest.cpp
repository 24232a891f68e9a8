/*
 * Checks the way from Qt input to the platform's own events at two levels. The first test builds
 * key events straight from Qt key data, with no window, and compares key code, characters and
 * flags against a table. The second sends real Qt mouse, key and resize events to a shown window's
 * host widgets, then reads the outcome from the view's call log and the window model. Its steps
 * build on each other: the click comes before the key press, which goes to the view that the click
 * made first responder.
 */
#include "Platform/UI/Event.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/WindowHost.h"

#include "tests/Platform/UI/Recorder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

using namespace plat;
using namespace plat::test;

TEST(EventKeyTableTest, QtKeysMapToKeyCodesCharactersAndFlags) {
    struct Row {
        const char* name;
        int qt_key;
        Qt::KeyboardModifiers mods;
        // The text Qt reports for the key. Under Ctrl it can be a control character, so Ctrl+K
        // carries 0x0B here while the row still expects "k". A NUL has to be built from QChar(0),
        // because a "\0" literal would give an empty string.
        QString text;
        // Unknown is expected for the digits, the slash and é, so those keys can be told apart
        // only by their characters.
        int code;
        QString characters;
        // Equal to characters in every row. Shift still counts here: Ctrl+Shift+K expects "K", not
        // "k".
        QString ignoring;
        ModifierFlags flags;
    } rows[] = {
        {"j", Qt::Key_J, Qt::NoModifier, "j", KeyCode::J, "j", "j", 0},
        {"Ctrl+K is Command-k", Qt::Key_K, Qt::ControlModifier, "\x0b", KeyCode::K, "k", "k", Command},
        {"Ctrl+Shift+K", Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "\x0b", KeyCode::K, "K", "K",
         Command | Shift},
        {"Alt is Option", Qt::Key_A, Qt::AltModifier, "a", KeyCode::A, "a", "a", Option},
        {"Meta is Control", Qt::Key_A, Qt::MetaModifier, "a", KeyCode::A, "a", "a", Control},
        {"up arrow", Qt::Key_Up, Qt::NoModifier, "", KeyCode::UpArrow, QString(QChar(FunctionKey::UpArrow)),
         QString(QChar(FunctionKey::UpArrow)), Function},
        {"shift+down", Qt::Key_Down, Qt::ShiftModifier, "", KeyCode::DownArrow,
         QString(QChar(FunctionKey::DownArrow)), QString(QChar(FunctionKey::DownArrow)), Function | Shift},
        {"page down", Qt::Key_PageDown, Qt::NoModifier, "", KeyCode::PageDown,
         QString(QChar(FunctionKey::PageDown)), QString(QChar(FunctionKey::PageDown)), Function},
        {"return", Qt::Key_Return, Qt::NoModifier, "\r", KeyCode::Return, "\r", "\r", 0},
        {"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", KeyCode::Escape, "\x1b", "\x1b", 0},
        {"space", Qt::Key_Space, Qt::NoModifier, " ", KeyCode::Space, " ", " ", 0},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", KeyCode::Delete, "\x7f", "\x7f", 0},
        {"é keeps its text", Qt::Key_Eacute, Qt::NoModifier, "é", KeyCode::Unknown, "é", "é", 0},
        // With Ctrl the X keyboard types control characters for some digits
        // and punctuation; shortcuts need the key's own character.
        {"Ctrl+2 types NUL", Qt::Key_2, Qt::ControlModifier, QString(QChar(0)), KeyCode::Unknown, "2", "2",
         Command},
        {"Ctrl+3 types Escape", Qt::Key_3, Qt::ControlModifier, "\x1b", KeyCode::Unknown, "3", "3", Command},
        {"Ctrl+8 types DEL", Qt::Key_8, Qt::ControlModifier, "\x7f", KeyCode::Unknown, "8", "8", Command},
        {"Ctrl+/ types 0x1F", Qt::Key_Slash, Qt::ControlModifier, "\x1f", KeyCode::Unknown, "/", "/",
         Command},
        {"Ctrl+1 keeps its digit", Qt::Key_1, Qt::ControlModifier, "1", KeyCode::Unknown, "1", "1", Command},
        {"a digit without modifiers", Qt::Key_4, Qt::NoModifier, "4", KeyCode::Unknown, "4", "4", 0},
    };
    // The row's name goes into each message, since a failed EXPECT lets the loop carry on with the
    // next row.
    for (const auto& row : rows) {
        const Event e = Event::keyEventForQtKey(EventType::KeyDown, row.qt_key, row.mods, row.text);
        EXPECT_EQ(e.keyCode(), row.code) << row.name;
        EXPECT_EQ(e.characters(), row.characters) << row.name;
        EXPECT_EQ(e.charactersIgnoringModifiers(), row.ignoring) << row.name;
        EXPECT_EQ(e.modifierFlags(), row.flags) << row.name;
    }
}

// The same routing as the model tests, entered through the system window.
TEST(EventBridgeTest, QtInputReachesTheViewTree) {
    // Declared before the window and the view, so it is destroyed after them.
    Log log;
    auto window = std::make_shared<Window>(Rect{50, 50, 300, 200});
    window->setShowsMainMenu(false);
    auto target = std::make_shared<RecordingView>(log, QStringLiteral("target"), Rect{100, 50, 80, 40}, true);
    window->contentView()->addSubview(target);
    window->makeKeyAndOrderFront();
    QWidget* canvas = static_cast<WindowHost*>(host_widget(*window))->canvas();
    // An ASSERT, because the positions below hold only if the canvas covers the window's full
    // 300×200 with no menu bar taking space.
    ASSERT_EQ(canvas->size(), QSize(300, 200));

    // In canvas coordinates. The target starts at (100, 50), so the view should see (110 - 100, 60
    // - 50) = (10, 10).
    const QPointF at(110, 60);
    QMouseEvent press(QEvent::MouseButtonPress, at, canvas->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, canvas->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // sendEvent delivers before it returns, so the results can be checked without running the
    // event loop.
    QApplication::sendEvent(canvas, &press);
    QApplication::sendEvent(canvas, &release);
    EXPECT_EQ(target->last_location, (Point{10, 10}));
    EXPECT_EQ(window->firstResponder(), target.get());

    QKeyEvent key(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, QStringLiteral("j"));
    QApplication::sendEvent(canvas, &key);
    // The whole list is compared, so an extra, missing or reordered call fails too.
    EXPECT_EQ(log.calls, (QStringList{"target.mouseDown", "target.mouseUp", "target.keyDown"}));

    // The user resizing the system window resizes the model.
    window->impl().host->resize(400, 250);
    EXPECT_EQ(window->frame().size, (Size{400, 250}));
    EXPECT_EQ(window->contentView()->frame().size, (Size{400, 250}));
    window->close();
    // The host is read after close(), so closing has to hide it and leave it in existence.
    EXPECT_FALSE(window->impl().host->isVisible());
}
