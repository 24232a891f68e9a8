/*
 * Shows Menu models as Qt menus, as a popup or in a menu bar. The Qt entries are rebuilt from the
 * model: a popup's before it is shown, a submenu's each time it is about to open, after willOpen
 * has let the model change. A chosen item comes back through a Choose callback, which for a popup
 * records it as the return value and for the bar performs its action.
 */
#include "Platform/UI/internal/MenuBridge.h"

#include "Platform/UI/Menu.h"
#include "Platform/UI/internal/QtBridge.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>

#include <functional>

namespace plat {

namespace {

using Choose = std::function<void(const std::shared_ptr<MenuItem>&)>;

// A title as Qt shows it: titles carry no mnemonics, so an ampersand is
// doubled to show as itself ("Read & Write", never "Read _Write").
QString qt_text(QString title) {
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// An attributed title takes precedence over the plain one; its runs are joined and their styling
// is lost.
QString display_title(const MenuItem& item) {
    if (item.attributedTitle().empty())
        return qt_text(item.title());
    QString text;
    for (const auto& run : item.attributedTitle())
        text += run.text;
    return qt_text(text);
}

// The key sequence shown for a key equivalent, with the modifiers mapped by
// the one table of Event.cpp.
QKeySequence shortcut_for(const MenuItem& item) {
    const QString key = item.keyEquivalent();
    if (key.isEmpty())
        return {};
    ModifierFlags flags = item.keyEquivalentModifierMask();
    int qt_key = 0;
    if (key == QLatin1String("\r"))
        qt_key = Qt::Key_Return;
    else if (key == QLatin1String("\x1b"))
        qt_key = Qt::Key_Escape;
    else if (key.size() == 1 && key.at(0).isLetter() && key.at(0).unicode() < 128) {
        // Letters are counted from A: "c" is 2 past "a" and gives Key_C. "C" gives the same key
        // with Shift added.
        qt_key = Qt::Key_A + (key.at(0).toLower().unicode() - u'a');
        if (key.at(0).isUpper())
            flags |= Shift;
    } else {
        // Other keys are read by Qt from their text, such as "F5". Only the key of the first
        // combination is used, as the modifiers come from the item; text that Qt can't read shows
        // no shortcut.
        const QKeySequence parsed = QKeySequence::fromString(key);
        if (parsed.isEmpty())
            return {};
        qt_key = parsed[0].key();
    }
    const auto mods = Qt::KeyboardModifiers(qt_modifiers_from_flags(flags));
    return QKeySequence(QKeyCombination(mods, Qt::Key(qt_key)));
}

// Declared ahead because add_item and populate call each other, one level of submenu at a time.
void populate(QMenu* qmenu, const Menu& menu, const Choose& choose);

void add_item(QMenu* qmenu, const std::shared_ptr<MenuItem>& item, const Choose& choose) {
    if (item->isHidden())
        return;
    if (item->isSeparatorItem()) {
        qmenu->addSeparator();
        return;
    }
    if (auto sub = item->submenu()) {
        QMenu* child = qmenu->addMenu(display_title(*item));
        child->setEnabled(item->isEnabled());
        // willOpen must come before populate, or the menu would show the items from before the
        // update. The lambda holds the submenu's model, which therefore lives as long as the
        // connection.
        QObject::connect(child, &QMenu::aboutToShow, child, [child, sub, choose] {
            sub->willOpen();
            populate(child, *sub, choose);
        });
        QObject::connect(child, &QMenu::aboutToHide, child, [sub] { sub->didClose(); });
        // Qt shows a submenu only when it has actions.
        child->addAction(QString())->setVisible(false);
        return;
    }
    QString text = display_title(*item);
    const QKeySequence shortcut = shortcut_for(*item);
    QAction* action = qmenu->addAction(text);
    if (!shortcut.isEmpty()) {
        // Shown only: key equivalents are matched by the model
        // (Window::sendEvent), so Qt must not trigger them too.
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    action->setEnabled(item->isEnabled());
    action->setToolTip(item->toolTip());
    if (!item->image().is_null())
        action->setIcon(QIcon(QPixmap::fromImage(item->image().qimage())));
    // A Qt action is either checked or not, so a mixed state is shown as checked with a dash
    // before the title: "Bold" becomes "– Bold".
    if (item->state() != ControlStateValue::Off) {
        action->setCheckable(true);
        action->setChecked(true);
        if (item->state() == ControlStateValue::Mixed)
            action->setText(QStringLiteral("– ") + text);
    }
    // The Qt action does not keep the model's item alive. If the item is gone when the action is
    // triggered, nothing is chosen.
    std::weak_ptr<MenuItem> weak = item;
    QObject::connect(action, &QAction::triggered, action, [weak, choose] {
        if (auto chosen = weak.lock())
            choose(chosen);
    });
}

void populate(QMenu* qmenu, const Menu& menu, const Choose& choose) {
    // Old entries go first, so a menu opened twice doesn't list its items twice.
    qmenu->clear();
    for (auto& item : menu.items())
        add_item(qmenu, item, choose);
}

} // namespace

std::shared_ptr<MenuItem> exec_system_menu(Menu& menu, const MenuItem* positioned_item, Point screen, View*) {
    if (!qt_gui_available())
        return nullptr;
    // Set by the callback while exec runs, which returns once the menu has closed. It stays null
    // when the menu is dismissed without a choice, the same answer as without a GUI.
    std::shared_ptr<MenuItem> chosen;
    QMenu qmenu;
    populate(&qmenu, menu, [&chosen](const std::shared_ptr<MenuItem>& item) { chosen = item; });
    QAction* at = nullptr;
    if (positioned_item) {
        const int index = menu.indexOfItem(positioned_item);
        if (index >= 0 && index < qmenu.actions().size())
            at = qmenu.actions().at(index);
    }
    // With an action given, Qt places the menu so that this action lies at the point; with null,
    // the menu's corner goes there.
    qmenu.exec(QPoint(int(screen.x), int(screen.y)), at);
    return chosen;
}

// Replaces the whole bar; a null main menu leaves it empty. `activate` may be empty, and otherwise
// runs both before a menu opens and before a chosen item acts.
void fill_menu_bar(QMenuBar& bar, const std::shared_ptr<Menu>& main_menu,
                   const std::function<void()>& activate) {
    bar.clear();
    if (!main_menu)
        return;
    const Choose perform = [activate](const std::shared_ptr<MenuItem>& item) {
        if (activate)
            activate();
        // The owner is looked up when the item is chosen, so an item from a nested submenu acts
        // through the menu it belongs to. An item without a menu does nothing.
        if (Menu* owner = item->menu())
            owner->performActionForItemAtIndex(owner->indexOfItem(item.get()));
    };
    for (auto& top : main_menu->items()) {
        auto sub = top->submenu();
        // Top-level items without a submenu have no place in the bar and are left out.
        if (!sub || top->isHidden())
            continue;
        // The item's own title is used first, and the submenu's title when that is empty.
        QMenu* qmenu = bar.addMenu(qt_text(top->title().isEmpty() ? sub->title() : top->title()));
        QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [qmenu, sub, perform, activate] {
            if (activate)
                activate();
            sub->willOpen();
            populate(qmenu, *sub, perform);
        });
        QObject::connect(qmenu, &QMenu::aboutToHide, qmenu, [sub] { sub->didClose(); });
        // A hidden placeholder, as in add_item, so that Qt opens the menu; populate removes it on
        // the first opening.
        qmenu->addAction(QString())->setVisible(false);
    }
}

} // namespace plat
