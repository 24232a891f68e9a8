/*
 * Drives buttons, text fields, pop-up buttons, scroll views and a progress indicator by events and
 * calls, and checks what becomes of them. The fixture holds one window and one target; events go
 * through the shared application to that window, and an action that reaches the target is added to
 * its list as name and tag. Tests compare that list at the end, so the order of clicks and keys
 * matters. Fields in a shown window are tested apart, because a native line editor then takes the
 * keys.
 */
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Text/QtConversions.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/ProgressIndicator.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/WindowHost.h"

#include "tests/Platform/UI/Recorder.h"
#include "tests/Support/EventLoopWait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWindow>

#include <memory>

using namespace plat;
using namespace plat::test;

namespace {

// Receives the actions of the controls under test.
struct Target : Responder {
    QStringList got;
    // The tests set actions with a colon, as in "ok:", while the names here have none; the
    // expected lists rely on the two being matched. An entry reads "ok/1", and -1 stands for an
    // action without a sender. The lambdas hold this object's address, so it must not be copied or
    // moved.
    Target() {
        for (const char* name : {"ok", "cancel", "save", "pick", "field_done", "cancelOperation"})
            add_action(QString::fromLatin1(name), [this, name](UserInterfaceItem* sender) {
                got << QString::fromLatin1(name) + QStringLiteral("/") +
                           QString::number(sender ? sender->tag() : -1);
            });
    }
};

struct ControlsFixture : testing::Test {
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 300, 200});
    std::shared_ptr<Target> target = std::make_shared<Target>();

    // Events are built without a window, so it is set here, on a copy, before the application
    // passes them on.
    void send(const Event& e) { Application::shared().sendEvent(Event(e).setWindow(window.get())); }
    void click(Point p) {
        send(Event::mouseEvent(EventType::LeftMouseDown, p));
        send(Event::mouseEvent(EventType::LeftMouseUp, p));
    }
    void key(int code, const QString& chars, ModifierFlags flags = 0) {
        send(Event::keyEvent(EventType::KeyDown, code, chars, flags));
    }
    ~ControlsFixture() override { window->close(); }
};

} // namespace

TEST_F(ControlsFixture, ButtonsClickTogglesAndKeyEquivalents) {
    auto ok = Button::buttonWithTitle(QStringLiteral("OK"), QStringLiteral("ok:"), target);
    ok->setFrameOrigin({10, 10});
    ok->setTag(1);
    // Return and Escape type these characters, so the two buttons can be pressed from the keyboard
    // without having the focus.
    ok->setKeyEquivalent(QStringLiteral("\r"));
    auto cancel = Button::buttonWithTitle(QStringLiteral("Cancel"), QStringLiteral("cancel:"), target);
    cancel->setFrameOrigin({100, 10});
    cancel->setTag(2);
    cancel->setKeyEquivalent(QStringLiteral("\x1b"));
    auto pin = Button::checkboxWithTitle(QStringLiteral("Pin"), QStringLiteral("pick:"), target);
    pin->setFrameOrigin({10, 50});
    pin->setTag(3);
    for (auto& b : {ok, cancel, pin})
        window->contentView()->addSubview(b);
    EXPECT_GT(cancel->frame().width(), ok->frame().width()) << "widths come from the titles";

    click({15, 15});
    // Pressed inside, released outside: no action.
    send(Event::mouseEvent(EventType::LeftMouseDown, {15, 15}));
    send(Event::mouseEvent(EventType::LeftMouseDragged, {250, 150}));
    EXPECT_FALSE(ok->isHighlighted());
    send(Event::mouseEvent(EventType::LeftMouseUp, {250, 150}));
    click({15, 55});
    EXPECT_EQ(pin->state(), ControlStateValue::On);
    click({15, 55});
    EXPECT_EQ(pin->state(), ControlStateValue::Off);
    key(KeyCode::Return, QStringLiteral("\r"));
    key(KeyCode::Escape, QStringLiteral("\x1b"));
    ok->setEnabled(false);
    click({15, 15});
    key(KeyCode::Return, QStringLiteral("\r"));
    // In order: the first click, the checkbox switched on and then off, Return, and Escape. The
    // release outside adds nothing, nor do the click and the key sent after the button was
    // disabled.
    EXPECT_EQ(target->got, (QStringList{"ok/1", "pick/3", "pick/3", "ok/1", "cancel/2"}));
}

TEST_F(ControlsFixture, LabelsSizeToTheirTextAndConstraintsUseIt) {
    auto label = TextField::labelWithString(QStringLiteral("Notes"));
    auto longer = TextField::labelWithString(QStringLiteral("Notes and more notes"));
    EXPECT_GT(longer->intrinsicContentSize().width, label->intrinsicContentSize().width);
    EXPECT_EQ(label->frame().size, label->intrinsicContentSize());
    EXPECT_FALSE(label->acceptsFirstResponder());

    // Right-aligned to the content with a margin: the text decides the x.
    auto content = window->contentView();
    content->addSubview(label);
    // Left on, the label's frame would itself be turned into constraints and compete with the two
    // below.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The content is 300 wide, so the right edge lies at 300 - 8 = 292. The width comes from the
    // text, and the left edge is what remains.
    label->rightAnchor().constraintEqualToAnchor(content->rightAnchor(), -8)->setActive(true);
    label->topAnchor().constraintEqualToAnchor(content->topAnchor(), 4)->setActive(true);
    window->layoutIfNeeded();
    EXPECT_EQ(label->frame().max_x(), 292);
    const double before = label->frame().x();
    // The text changes but no constraint does: layout has to take up the new width, and with the
    // right edge held at 292 the label grows to the left.
    label->setStringValue(QStringLiteral("Notes, notes"));
    window->layoutIfNeeded();
    EXPECT_LT(label->frame().x(), before);
    EXPECT_EQ(label->frame().max_x(), 292);
}

namespace {

struct FieldDelegate : TextFieldDelegate {
    QStringList calls;
    bool take_down = false;
    void controlTextDidBeginEditing(TextField&) override { calls << "begin"; }
    void controlTextDidChange(TextField& f) override { calls << "change " + f.stringValue(); }
    void controlTextDidEndEditing(TextField&) override { calls << "end"; }
    // Returning true tells the field that the command is dealt with; false leaves it to the field.
    // Only "moveDown:" can be claimed, and only once take_down is set.
    bool control_textView_doCommandBySelector(TextField&, const QString& command) override {
        calls << "command " + command;
        return take_down && command == QLatin1String("moveDown:");
    }
};

} // namespace

TEST_F(ControlsFixture, EditableFieldsEditSendTheirActionAndPassCommands) {
    auto field = TextField::textFieldWithString(QString());
    field->setFrame({10, 10, 150, 22});
    field->setAction(QStringLiteral("field_done:"));
    field->setTarget(target);
    field->setTag(5);
    auto delegate = std::make_shared<FieldDelegate>();
    field->setDelegate(delegate);
    window->contentView()->addSubview(field);
    // The window's own handler of cancelOperation sits at the end of the chain.
    window->add_action(QStringLiteral("cancelOperation"),
                       [&](UserInterfaceItem*) { target->got << "window cancel"; });

    click({20, 20});
    ASSERT_EQ(window->firstResponder(), field.get());
    key(KeyCode::A, QStringLiteral("a"));
    key(KeyCode::B, QStringLiteral("b"));
    key(KeyCode::Delete, QStringLiteral("\x7f"));
    // The delegate declines the first Down arrow and takes the second. Neither changes the text,
    // so both show only as a command.
    key(KeyCode::DownArrow, QString(QChar(FunctionKey::DownArrow)), Function);
    delegate->take_down = true;
    key(KeyCode::DownArrow, QString(QChar(FunctionKey::DownArrow)), Function);
    key(KeyCode::Return, QStringLiteral("\r"));
    key(KeyCode::Escape, QStringLiteral("\x1b"));
    EXPECT_EQ(field->stringValue(), QStringLiteral("a"));
    // The delegate is asked about a command before the field acts on it: "deleteBackward:" comes
    // before the change to "a", and "insertNewline:" before the end of editing. Plain letters are
    // no commands and lead straight to a change.
    EXPECT_EQ(delegate->calls,
              (QStringList{"begin", "change a", "change ab", "command deleteBackward:", "change a",
                           "command moveDown:", "command moveDown:", "command insertNewline:", "end",
                           "command cancelOperation:"}));
    // Return sent the field's action. Escape was declined by the delegate and went up the
    // responder chain to the window's handler.
    EXPECT_EQ(target->got, (QStringList{"field_done/5", "window cancel"}));

    // Hidden or read-only fields refuse first responder.
    field->setHidden(true);
    EXPECT_FALSE(field->acceptsFirstResponder());
}

TEST_F(ControlsFixture, TabGoesThroughTheEditableFieldsInReadingOrder) {
    // Added out of order; a hidden field and a label are passed over.
    const auto add = [&](Rect frame, bool editable = true) {
        auto field = TextField::textFieldWithString(QString());
        field->setFrame(frame);
        field->setEditable(editable);
        window->contentView()->addSubview(field);
        return field;
    };
    const auto lower_right = add({160, 60, 100, 22});
    const auto top = add({10, 10, 100, 22});
    const auto lower_left = add({10, 60, 100, 22});
    const auto hidden = add({10, 120, 100, 22});
    hidden->setHidden(true);
    add({10, 150, 100, 22}, false); // a label
    ASSERT_TRUE(window->makeFirstResponder(top.get()));

    // From the top field Tab goes to the row at y 60, left before right, and then back to the top,
    // although the right one was added first.
    std::vector<Responder*> order;
    for (int i = 0; i < 3; ++i) {
        key(KeyCode::Tab, QStringLiteral("\t"));
        order.push_back(window->firstResponder());
    }
    EXPECT_EQ(order, (std::vector<Responder*>{lower_left.get(), lower_right.get(), top.get()}));
    key(KeyCode::Tab, QString(QChar(0x19)), Shift);
    EXPECT_EQ(window->firstResponder(), lower_right.get()) << "Shift+Tab goes back, round the start";
    EXPECT_TRUE(top->stringValue().isEmpty()) << "no tab typed";

    // Alone in its window a field keeps the focus.
    lower_left->removeFromSuperview();
    lower_right->removeFromSuperview();
    // The focus was on a field that has just been removed, so it is set again. The hidden field
    // and the label are still there, but Tab skips them.
    ASSERT_TRUE(window->makeFirstResponder(top.get()));
    key(KeyCode::Tab, QStringLiteral("\t"));
    EXPECT_EQ(window->firstResponder(), top.get());
}

TEST_F(ControlsFixture, ShownFieldsEditInANativeEditorOverTheField) {
    auto field = TextField::textFieldWithString(QStringLiteral("x"));
    field->setFrame({40, 30, 120, 22});
    auto delegate = std::make_shared<FieldDelegate>();
    field->setDelegate(delegate);
    window->setShowsMainMenu(false);
    window->contentView()->addSubview(field);
    // The native editor comes with drawing the field, so the window is shown and painted before
    // the search for it.
    window->makeKeyAndOrderFront();
    window->display();
    auto* editor = window->impl().host->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->geometry(), QRect(40, 30, 120, 22));
    EXPECT_EQ(editor->text(), QStringLiteral("x"));

    window->makeFirstResponder(field.get());
    // The key goes straight to the line editor through Qt, not through the fixture. The letter
    // lands behind the "x", and both the field and its delegate must hear of it.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
    QApplication::sendEvent(editor, &press);
    EXPECT_EQ(field->stringValue(), QStringLiteral("xy"));
    EXPECT_TRUE(delegate->calls.contains(QStringLiteral("change xy")));

    // The editor follows the field.
    field->setFrameOrigin({50, 60});
    window->display();
    EXPECT_EQ(editor->geometry(), QRect(50, 60, 120, 22));
    field->setHidden(true);
    window->display();
    EXPECT_FALSE(editor->isVisible());
}

// A hidden field (a search field waiting in its bar) costs no native editor
// until it shows: then it gets one when first drawn, or at once when it
// takes the focus before any paint (a search bar opening).
TEST_F(ControlsFixture, HiddenFieldsGetTheirEditorWhenShown) {
    const auto editors = [&] { return window->impl().host->findChildren<QLineEdit*>(); };
    auto bar = std::make_shared<View>(Rect{0, 0, 300, 100});
    bar->setHidden(true);
    auto drawn = TextField::textFieldWithString(QStringLiteral("drawn"));
    drawn->setFrame({10, 10, 120, 22});
    drawn->setFont(Font::system(14));
    bar->addSubview(drawn);
    auto focused = TextField::textFieldWithString(QStringLiteral("focus"));
    focused->setFrame({10, 40, 120, 22});
    bar->addSubview(focused);
    window->setShowsMainMenu(false);
    window->contentView()->addSubview(bar);
    window->makeKeyAndOrderFront();
    // On X the window paints once the server shows it.
    run_events_until([&] { return window->impl().host->windowHandle()->isExposed(); }, 10'000);
    window->display();
    EXPECT_TRUE(editors().isEmpty());
    EXPECT_FALSE(window->makeFirstResponder(focused.get())) << "hidden, it takes no focus";

    // Shown and focused at once: the focused field's editor takes the keys.
    bar->setHidden(false);
    ASSERT_TRUE(window->makeFirstResponder(focused.get()));
    // Only the focused field has an editor at this point: the test has not painted since the bar
    // was shown, so the other field is still without one.
    ASSERT_EQ(editors().size(), 1);
    QLineEdit* focus_editor = editors().front();
    EXPECT_EQ(focus_editor->text(), QStringLiteral("focus"));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
    QApplication::sendEvent(focus_editor, &press);
    EXPECT_EQ(focused->stringValue(), QStringLiteral("focusy"));

    // The other one gets its editor from its first paint and joins the
    // window once that paint is over.
    run_events_until(
        [&] {
            // The count is checked first; otherwise the round paints and returns false, so that
            // the event loop can run before the next look.
            if (editors().size() >= 2)
                return true;
            window->display();
            return false;
        },
        10'000);
    ASSERT_EQ(editors().size(), 2);
    QLineEdit* drawn_editor = editors().front() == focus_editor ? editors().back() : editors().front();
    EXPECT_TRUE(drawn_editor->isVisible());
    EXPECT_TRUE(focus_editor->isVisible());
    EXPECT_EQ(drawn_editor->geometry(), QRect(10, 10, 120, 22));
    EXPECT_EQ(drawn_editor->text(), QStringLiteral("drawn"));
    EXPECT_EQ(drawn_editor->font(), to_qfont(drawn->font()));
}

// Sized once, in the font it shows: a label made with its font measures
// as one whose font was set after it was made.
TEST(TextFieldTest, LabelsMadeWithAFontFitTheirTextInIt) {
    const Font large = Font::system(30);
    auto made_with = TextField::labelWithString(QStringLiteral("Notes"), large);
    auto set_after = TextField::labelWithString(QStringLiteral("Notes"));
    const Size default_size = set_after->frame().size;
    set_after->setFont(large);
    EXPECT_EQ(made_with->font(), large);
    // The frame of one label is compared with the intrinsic size of the other, so the test does
    // not depend on whether setFont() also resizes a frame.
    EXPECT_EQ(made_with->frame().size, set_after->intrinsicContentSize());
    EXPECT_GT(made_with->frame().size.width, default_size.width);
    EXPECT_FALSE(made_with->isEditable());
}

TEST_F(ControlsFixture, PopUpButtonSelectsTheChosenItemAndSendsItsAction) {
    auto popup = std::make_shared<PopUpButton>(Rect{10, 10, 120, 22});
    popup->addItemsWithTitles({QStringLiteral("Markdown"), QStringLiteral("PDF"), QStringLiteral("HTML")});
    popup->addItemWithTitle(QStringLiteral("Markdown")); // moves to the end
    popup->setAction(QStringLiteral("pick:"));
    popup->setTarget(target);
    popup->setTag(9);
    window->contentView()->addSubview(popup);
    // Adding "Markdown" a second time takes the first one out, so the titles stay unique. The
    // selection is then the item now in front, PDF.
    EXPECT_EQ(popup->itemTitles(), (QStringList{"PDF", "HTML", "Markdown"}));
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("PDF"));

    // The handler takes the place of the menu on screen and returns the index of the chosen item,
    // here 1 for HTML; -1 means that nothing was chosen.
    Menu::setPopUpHandler(
        [](Menu& m, Point) { return m.indexOfItem(m.itemWithTitle(QStringLiteral("HTML")).get()); });
    click({20, 20});
    Menu::setPopUpHandler([](Menu&, Point) { return -1; }); // dismissed
    click({20, 20});
    // The handler is set for all menus and not for this one, so it is removed before other tests
    // open a menu.
    Menu::setPopUpHandler(nullptr);
    EXPECT_EQ(popup->titleOfSelectedItem(), QStringLiteral("HTML"));
    EXPECT_EQ(popup->selectedItem()->state(), ControlStateValue::On);
    EXPECT_EQ(target->got, (QStringList{"pick/9"}));
}

TEST(ScrollViewTest, ScrollsWithinTheDocumentAndTellsObservers) {
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 100, 100});
    auto document = std::make_shared<View>(Rect{0, 0, 100, 400});
    scroll->setDocumentView(document);
    int posted = 0;
    // Observes only this scroll view's content view. The callback writes to a local variable, so
    // the observer has to be removed before the test returns.
    const auto token = NotificationCenter::shared().add_observer(
        ViewBoundsDidChangeNotification, [&](const Notification&) { ++posted; },
        Value(scroll->sharedContentView()));

    // Each row goes on from where the one before ended. A notch counts 40 points and a precise
    // delta counts as it is: 0 + 40 = 40, then 40 + 25 = 65. The end is 400 - 100 = 300, where the
    // third row stops. Ten notches back from there would be -100, which stops at 0.
    struct Row {
        const char* name;
        double delta_y;
        bool precise;
        double expected_y;
    } rows[] = {
        {"wheel down one notch", -1, false, 40},
        {"touchpad points", -25, true, 65},
        {"past the end stops there", -1000, true, 300},
        {"back up", 10, false, 0},
    };
    for (const auto& row : rows) {
        scroll->scrollWheel(Event::scrollEvent({50, 50}, 0, row.delta_y, row.precise));
        EXPECT_EQ(scroll->documentVisibleRect().y(), row.expected_y) << row.name;
    }
    EXPECT_EQ(posted, 4);

    // The view moves no further than it must: the rectangle ends at 270, and 270 - 100 = 170
    // brings that edge to the bottom.
    scroll->scrollRectToVisible({0, 250, 10, 20});
    EXPECT_EQ(scroll->documentVisibleRect(), (Rect{0, 170, 100, 100}));
    // The knob: proportional length, at the proportional place.
    const Rect knob = scroll->verticalKnobRect();
    EXPECT_NEAR(knob.height(), 96.0 / 4, 1e-9);
    EXPECT_NEAR(knob.y(), 2 + (96 - 24) * 170.0 / 300, 1e-9);
    // A document that shrinks brings the scroll position back within it.
    document->setFrameSize({100, 150});
    scroll->layoutSubtreeIfNeeded();
    EXPECT_EQ(scroll->documentVisibleRect().y(), 50);
    document->setFrameSize({100, 80});
    scroll->layoutSubtreeIfNeeded();
    EXPECT_EQ(scroll->documentVisibleRect().y(), 0);
    EXPECT_TRUE(scroll->verticalKnobRect().empty());
    NotificationCenter::shared().remove_observer(token);
}

TEST(ProgressIndicatorTest, ValueStaysWithinItsRange) {
    ProgressIndicator bar;
    bar.setIndeterminate(false);
    bar.setMinValue(10);
    bar.setMaxValue(20);
    // The fraction is (15 - 10) / (20 - 10) = 0.5. Adding 100 would give 115 and stops at 20; -5
    // is raised to 10, which is the fraction 0.
    bar.setDoubleValue(15);
    EXPECT_DOUBLE_EQ(bar.fraction(), 0.5);
    bar.incrementBy(100);
    EXPECT_DOUBLE_EQ(bar.doubleValue(), 20);
    bar.setDoubleValue(-5);
    EXPECT_DOUBLE_EQ(bar.fraction(), 0);
    bar.setMaxValue(10);
    EXPECT_DOUBLE_EQ(bar.fraction(), 0) << "an empty range divides by nothing";
}
