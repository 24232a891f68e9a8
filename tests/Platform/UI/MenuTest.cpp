/*
 * Tests how a menu item finds the object that acts on it. A fixture opens a window with nested
 * views, and the tests validate and choose items by direct call, key equivalent, pop-up or menu
 * bar. Handlers append to one shared list of calls, which shows who was reached, how often and in
 * what order. In place of a user stand a replaceable pop-up handler that returns an index, and
 * event filters that drive the real Qt pop-up. The main menu, the application delegate and that
 * handler outlast a test, so they are reset after use.
 */
#include "Platform/UI/Menu.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/WindowHost.h"

#include "tests/Platform/UI/Recorder.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace plat;
using namespace plat::test;

namespace {

// A view that handles "toggle_sidebar" and validates it: enabled only while
// `allowed`, and checked while `on`.
class ActionView : public View {
public:
    // The handler writes into the caller's list through a reference, so that list has to outlive
    // the view. A call without a sender is recorded with tag -1.
    ActionView(QString name, QStringList& calls)
        : View(Rect{0, 0, 10, 10}), m_name(std::move(name)), m_calls(calls) {
        add_action(QStringLiteral("toggle_sidebar:"), [this](UserInterfaceItem* sender) {
            m_calls << m_name + " toggle_sidebar tag " + QString::number(sender ? sender->tag() : -1);
        });
    }
    bool acceptsFirstResponder() const override { return true; }
    // Two answers in one call: the check mark is written into the item, while the returned flag
    // decides whether it is enabled. A refused item still gets its state.
    bool validateMenuItem(MenuItem& item) override {
        item.setState(on ? ControlStateValue::On : ControlStateValue::Off);
        return allowed;
    }
    bool allowed = true;
    bool on = false;

private:
    QString m_name;
    QStringList& m_calls;
};

struct MenuFixture : testing::Test {
    // `calls` comes first because `outer` keeps a reference to it, and `menu` comes before the
    // items added to it: members are made in this order. The items end up at index 0, `toggle`,
    // and 1, `orphan`, which the tests rely on.
    QStringList calls;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 200, 100});
    std::shared_ptr<ActionView> outer = std::make_shared<ActionView>(QStringLiteral("outer"), calls);
    std::shared_ptr<View> inner = std::make_shared<View>(Rect{0, 0, 5, 5});
    std::shared_ptr<Menu> menu = std::make_shared<Menu>(QStringLiteral("View"));
    std::shared_ptr<MenuItem> toggle = menu->addItemWithTitle(
        QStringLiteral("Toggle Sidebar"), QStringLiteral("toggle_sidebar:"), QStringLiteral("s"));
    std::shared_ptr<MenuItem> orphan =
        menu->addItemWithTitle(QStringLiteral("Nobody"), QStringLiteral("nobody:"));

    MenuFixture() {
        toggle->setTag(7);
        window->contentView()->addSubview(outer);
        outer->addSubview(inner);
        window->makeKeyAndOrderFront();
    }
    ~MenuFixture() override {
        // The application object outlives each test. A menu or delegate left on it would take part
        // in the next test's key equivalents and actions.
        window->close();
        Application::shared().setMainMenu(nullptr);
        Application::shared().setDelegate(nullptr);
    }
};

} // namespace

TEST_F(MenuFixture, ValidationEnablesAndChecksItemsForTheResponderThatWouldReceiveThem) {
    window->makeFirstResponder(outer.get());
    outer->on = true;
    menu->update();
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_EQ(toggle->state(), ControlStateValue::On);
    EXPECT_FALSE(orphan->isEnabled()) << "no responder handles the action";

    outer->allowed = false;
    menu->update();
    EXPECT_FALSE(toggle->isEnabled());

    // Without autoenabling the flags are the caller's.
    menu->setAutoenablesItems(false);
    // `outer` still refuses here, and the last update disabled the item. That it stays enabled
    // after another update shows that validation was skipped.
    toggle->setEnabled(true);
    menu->update();
    EXPECT_TRUE(toggle->isEnabled());
}

TEST_F(MenuFixture, ChosenItemSendsItsActionToTheFirstResponderThatHandlesIt) {
    // The first responder is a plain view inside the handler: the action
    // travels up to the handler.
    Log log;
    auto plain = std::make_shared<RecordingView>(log, QStringLiteral("plain"), Rect{0, 0, 5, 5}, true);
    inner->addSubview(plain);
    window->makeFirstResponder(plain.get());
    menu->update();
    // Index 0 is `toggle`. It has no target of its own, so the search starts at `plain`, which
    // does not handle the action, and passes `inner` before it reaches `outer`.
    menu->performActionForItemAtIndex(0);
    EXPECT_EQ(calls, (QStringList{"outer toggle_sidebar tag 7"}));

    // A disabled item sends nothing.
    outer->allowed = false;
    menu->update();
    menu->performActionForItemAtIndex(0);
    EXPECT_EQ(calls.size(), 1);
}

TEST_F(MenuFixture, KeyEquivalentsOfTheMainMenuAreValidatedAndSent) {
    auto bar = std::make_shared<Menu>();
    auto view_item = bar->addItemWithTitle(QStringLiteral("View"), {});
    view_item->setSubmenu(menu);
    Application::shared().setMainMenu(bar);
    window->makeFirstResponder(outer.get());

    auto key = [this](const char* chars, ModifierFlags flags) {
        Application::shared().sendEvent(Event::keyEvent(
            EventType::KeyDown, KeyCode::S, QString::fromLatin1(chars), flags, {}, false, window.get()));
    };
    key("s", Command);
    key("s", 0);               // no Command: an ordinary key
    key("S", Command | Shift); // another shortcut
    // No update() comes between this and the key, so the key press itself has to validate the
    // item. Of the four presses only the first may leave a line.
    outer->allowed = false;
    key("s", Command); // refused by validation
    EXPECT_EQ(calls, (QStringList{"outer toggle_sidebar tag 7"}));
}

TEST_F(MenuFixture, ActionsFallBackToTheApplicationDelegateAndExplicitTargets) {
    auto delegate = std::make_shared<Responder>();
    QStringList got;
    // Registered without the colon and sent with it: both spellings name the same action.
    delegate->add_action(QStringLiteral("create_sample_notes"),
                         [&](UserInterfaceItem*) { got << "delegate"; });
    Application::shared().setDelegate(delegate);
    EXPECT_TRUE(Application::shared().sendAction(QStringLiteral("create_sample_notes:"), nullptr, nullptr));
    EXPECT_EQ(got, (QStringList{"delegate"}));

    // An explicit target gets the action even when it is not in the chain;
    // one that does not handle it disables the item.
    auto item = menu->addItemWithTitle(QStringLiteral("Samples"), QStringLiteral("create_sample_notes:"));
    // An explicit target is the only one asked. `outer` lacks the action, so the item is disabled
    // although the application's delegate could have taken it.
    item->setTarget(outer);
    menu->update();
    EXPECT_FALSE(item->isEnabled());
    item->setTarget(delegate);
    menu->update();
    EXPECT_TRUE(item->isEnabled());
}

TEST_F(MenuFixture, PopUpRunsTheDelegateHooksAndTheChosenAction) {
    struct Delegate : MenuDelegate {
        QStringList* calls;
        void menuNeedsUpdate(Menu&) override { *calls << "needsUpdate"; }
        void menuWillOpen(Menu&) override { *calls << "willOpen"; }
        void menuDidClose(Menu&) override { *calls << "didClose"; }
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->calls = &calls;
    menu->setDelegate(delegate);
    window->makeFirstResponder(outer.get());
    Point seen;
    // The handler takes the place of the system's pop-up, which would wait for a user: it gets the
    // menu and the screen point and returns the index of the chosen item. It is static, so it is
    // cleared right after use.
    Menu::setPopUpHandler([&](Menu& m, Point p) {
        seen = p;
        return m.indexOfItem(toggle.get());
    });
    EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, {3, 4}, inner.get()));
    Menu::setPopUpHandler(nullptr);
    // The hooks write into the same list as the action, which makes the order visible: the action
    // is sent only once the menu has closed.
    EXPECT_EQ(calls, (QStringList{"needsUpdate", "willOpen", "didClose", "outer toggle_sidebar tag 7"}));
    EXPECT_EQ(seen, (Point{3, 4})) << "window at the screen origin";
}

// The system's own pop-up, chosen from as a user does: a menu that nothing
// holds shared (a caller's local) pops up and answers like any other,
// instead of aborting the program.
TEST_F(MenuFixture, AMenuHeldByNoSharedPointerPopsUpTheSystemMenu) {
    Menu local(QStringLiteral("Share"));
    local.setAutoenablesItems(false);
    local.addItemWithTitle(QStringLiteral("Copy"), {});
    const auto show = local.addItemWithTitle(QStringLiteral("Show in Folder"), {});
    // Chooses the second entry as soon as the pop-up shows.
    struct Chooser : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            // On the application object the filter sees the events of all widgets, so it picks out
            // a QMenu being shown. The timer of 0 fires once the event loop turns again; with
            // `popup` as its context it is dropped if the menu goes first.
            if (auto* popup = qobject_cast<QMenu*>(watched); popup && event->type() == QEvent::Show)
                QTimer::singleShot(0, popup, [popup] {
                    popup->actions().at(1)->trigger();
                    popup->close();
                });
            return false;
        }
    } chooser;
    qApp->installEventFilter(&chooser);
    EXPECT_EQ(local.popUpMenuChoosingItem(nullptr, {3, 4}, inner.get()), show);
    qApp->removeEventFilter(&chooser);
}

// Titles carry no mnemonics: an ampersand shows as itself ("Read & Write",
// not "Read _Write") in the system's pop-up and in the menu bar.
TEST_F(MenuFixture, AnAmpersandInATitleShowsAsItself) {
    Menu local(QStringLiteral("Permission"));
    local.setAutoenablesItems(false);
    local.addItemWithTitle(QStringLiteral("Read Only"), {});
    local.addItemWithTitle(QStringLiteral("Read & Write"), {});
    // Reads what the pop-up shows, then closes it choosing nothing.
    struct Reader : QObject {
        QStringList shown;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (auto* popup = qobject_cast<QMenu*>(watched); popup && event->type() == QEvent::Show)
                QTimer::singleShot(0, popup, [this, popup] {
                    // iconText() is the action's text without its mnemonic marks: "Read && Write"
                    // comes out as "Read & Write", while a lone ampersand would vanish. The
                    // comparison below thus shows that the title was escaped.
                    for (const QAction* action : popup->actions())
                        shown << action->iconText();
                    popup->close();
                });
            return false;
        }
    } reader;
    qApp->installEventFilter(&reader);
    EXPECT_EQ(local.popUpMenuChoosingItem(nullptr, {3, 4}, inner.get()), nullptr);
    qApp->removeEventFilter(&reader);
    EXPECT_EQ(reader.shown, (QStringList{"Read Only", "Read & Write"}));

    auto bar = std::make_shared<Menu>();
    bar->addItemWithTitle(QStringLiteral("Find & Replace"), {})->setSubmenu(menu);
    Application::shared().setMainMenu(bar);
    auto* menu_bar = window->impl().host->findChild<QMenuBar*>();
    ASSERT_NE(menu_bar, nullptr);
    ASSERT_EQ(menu_bar->actions().size(), 1);
    EXPECT_EQ(menu_bar->actions().first()->iconText(), QStringLiteral("Find & Replace"));
}

TEST_F(MenuFixture, RightClickPopsUpTheViewsContextMenuAtThePointer) {
    auto context = std::make_shared<Menu>();
    auto item = context->addItemWithTitle(QStringLiteral("Toggle"), QStringLiteral("toggle_sidebar:"));
    item->setTag(4);
    outer->setMenu(context);
    window->makeFirstResponder(outer.get());
    std::optional<Event> during;
    Point at;
    Menu::setPopUpHandler([&](Menu& m, Point p) {
        // Copied, since the event is current only while it is being handled: after sendEvent() the
        // pointer is null again, as the last check shows.
        if (const Event* e = Application::shared().currentEvent())
            during = *e;
        at = p;
        return &m == context.get() ? 0 : -1;
    });
    // The point lies in `inner`, which has no menu of its own, so the one of `outer` around it is
    // used.
    Application::shared().sendEvent(Event::mouseEvent(EventType::RightMouseDown, {3, 4}, 0, 1, window.get()));
    Menu::setPopUpHandler(nullptr);
    EXPECT_EQ(calls, (QStringList{"outer toggle_sidebar tag 4"}));
    EXPECT_EQ(at, (Point{3, 4}));
    ASSERT_TRUE(during.has_value()) << "the right click is the current event while the menu shows";
    EXPECT_EQ(during->type(), EventType::RightMouseDown);
    EXPECT_EQ(Application::shared().currentEvent(), nullptr);
}

TEST_F(MenuFixture, TheMainMenuShowsAsAMenuBarThatValidatesAndSends) {
    auto bar = std::make_shared<Menu>();
    bar->addItemWithTitle(QStringLiteral("View"), {})->setSubmenu(menu);
    Application::shared().setMainMenu(bar);
    window->makeFirstResponder(outer.get());
    auto* menu_bar = window->impl().host->findChild<QMenuBar*>();
    ASSERT_NE(menu_bar, nullptr);
    ASSERT_EQ(menu_bar->actions().size(), 1);
    QMenu* view_menu = menu_bar->actions().first()->menu();
    ASSERT_NE(view_menu, nullptr);
    EXPECT_EQ(view_menu->title(), QStringLiteral("View"));

    outer->on = true;
    // Emitting the signal stands for opening without showing a pop-up. The state changed after the
    // bar was made, so opening has to validate again before the actions are read.
    QMetaObject::invokeMethod(view_menu, "aboutToShow"); // as when it opens
    const auto actions = view_menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Toggle Sidebar"));
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_FALSE(actions[1]->isEnabled()) << "nobody handles it";
    actions[0]->trigger();
    EXPECT_EQ(calls, (QStringList{"outer toggle_sidebar tag 7"}));
    // The window's content starts below the bar.
    EXPECT_EQ(window->contentView()->frame().height(), window->frame().height() - menu_bar->height());
}

// Regression: a menu of a window's bar validated and sent its items along
// the chain of whichever window had the keys, not its own.
TEST_F(MenuFixture, AWindowsMenuBarActsOnThatWindow) {
    auto bar = std::make_shared<Menu>();
    bar->addItemWithTitle(QStringLiteral("View"), {})->setSubmenu(menu);
    Application::shared().setMainMenu(bar);
    window->makeFirstResponder(outer.get());
    auto other = std::make_shared<Window>(Rect{220, 0, 200, 100});
    auto other_view = std::make_shared<ActionView>(QStringLiteral("other"), calls);
    other->contentView()->addSubview(other_view);
    other->makeKeyAndOrderFront();
    other->makeFirstResponder(other_view.get());
    // The two windows answer differently now: `outer` refuses and `other_view` allows. One menu
    // serves both bars, so the enabled state tells whose views were asked.
    outer->allowed = false;
    window->makeKeyWindow();
    ASSERT_TRUE(window->isKeyWindow());

    auto* menu_bar = other->impl().host->findChild<QMenuBar*>();
    ASSERT_NE(menu_bar, nullptr);
    QMenu* view_menu = menu_bar->actions().first()->menu();
    QMetaObject::invokeMethod(view_menu, "aboutToShow");
    EXPECT_TRUE(other->isKeyWindow());
    ASSERT_FALSE(view_menu->actions().isEmpty());
    EXPECT_TRUE(view_menu->actions()[0]->isEnabled()) << "validated for the window with the keys";
    // Chosen after the keys went elsewhere while it was open.
    window->makeKeyWindow();
    // The keys are back with `window`, whose view refuses, yet the action must go to the window of
    // the bar it was chosen from.
    view_menu->actions()[0]->trigger();
    EXPECT_EQ(calls, (QStringList{"other toggle_sidebar tag 7"}));
    other->close();
}

// The menu bar's overflow button gets its icon from the style when it is
// drawn, not when the bar is made (reading it loads every image plug-in);
// drawn, it is the style's picture.
TEST_F(MenuFixture, TheMenuBarsOverflowButtonDrawsTheStylesIcon) {
    auto bar = std::make_shared<Menu>();
    bar->addItemWithTitle(QStringLiteral("View"), {})->setSubmenu(menu);
    Application::shared().setMainMenu(bar);
    auto* menu_bar = window->impl().host->findChild<QMenuBar*>();
    ASSERT_NE(menu_bar, nullptr);
    auto* overflow = menu_bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_NE(overflow, nullptr);
    // Asking for a pixmap makes the icon draw itself now, which is when the style's picture has to
    // be fetched.
    const QImage drawn = overflow->icon().pixmap(QSize(16, 16)).toImage();
    ASSERT_FALSE(drawn.isNull());
    // Counts the pixels with any alpha at all. A pixmap may have a size and still be fully
    // transparent, which the null check above does not notice.
    int opaque = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            opaque += qAlpha(drawn.pixel(x, y)) > 0 ? 1 : 0;
    EXPECT_GT(opaque, 4) << "the icon shows nothing";
}
