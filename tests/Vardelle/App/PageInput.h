#pragma once

// What a person does to the program's menus and to the web pages of a
// note's blocks, through the real windows: a menu command chosen, a page
// asked a question, a click into a page and typing there as the system
// delivers them.

#include "tests/Vardelle/App/LaunchedAppFixture.h"

#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/WindowHost.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/Editor/KLPCreateLockViewController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace page_input {

using app_test::run_events_until;

// Chooses `title` in the main menu's `menu`, as a click does.
inline void choose(const QString& menu, const QString& title) {
    const auto item = plat::Application::shared().mainMenu()->itemWithTitle(menu);
    ASSERT_TRUE(item && item->submenu()) << menu.toStdString();
    item->submenu()->update();
    const auto command = item->submenu()->itemWithTitle(title);
    ASSERT_TRUE(command) << title.toStdString();
    ASSERT_TRUE(command->isEnabled()) << title.toStdString();
    item->submenu()->performActionForItemAtIndex(item->submenu()->indexOfItem(command.get()));
    plat::MainQueue::shared().pump();
}

template <class T> std::shared_ptr<T> first_attachment(plat::TextStorage& storage) {
    std::shared_ptr<T> found;
    storage.enumerateAttribute(plat::AttributeKey::Attachment, {0, storage.length()}, 0,
                               [&](const plat::Value& value, plat::Range, bool& stop) {
                                   if ((found = value.to_object_as<T>()))
                                       stop = true;
                               });
    return found;
}

// A page's answer to an expression.
inline plat::Value call(plat::WebView& page, const QString& expression) {
    bool done = false;
    plat::Value result;
    page.evaluateJavaScript(expression, [&](const plat::Value& value, const std::optional<plat::Error>&) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(run_events_until([&] { return done; })) << expression.toStdString();
    return result;
}

// A click into `page` at `at` (page coordinates), as the system sends it to
// the page's widget: spontaneous, since only such a click moves the focus.
inline void click_page(plat::Window& window, plat::View& page, QPoint at) {
    QWidget* canvas = static_cast<plat::WindowHost*>(plat::host_widget(window))->canvas();
    const plat::Point origin = page.convertPoint_toView({0, 0}, nullptr);
    const QPoint in_canvas = QPoint(int(origin.x), int(origin.y)) + at;
    QWidget* target = nullptr;
    for (QWidget* widget : canvas->findChildren<QWidget*>())
        if (widget->inherits("QWebEngineView") && widget->geometry().contains(in_canvas))
            target = widget->focusProxy() ? widget->focusProxy() : widget;
    ASSERT_TRUE(target) << "no page widget there";
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(canvas, in_canvas));
    plat::MainQueue::shared().pump();
}

// Keys as the system hands them to the window.
inline void type_into_window(plat::Window& window, const QString& text) {
    QWindow* handle = plat::host_widget(window)->windowHandle();
    for (QChar c : text) {
        const int code = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(handle, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(handle, &release);
    }
    plat::MainQueue::shared().pump();
}

// A click into the first body cell of a table's page, and `text` typed there.
inline void fill_first_cell(plat::Window& window, plat::WebView& page, const QString& text) {
    const plat::ValueList box =
        call(page,
             QStringLiteral("(function(){var r=document.querySelector('.editor_table_cell')"
                            ".getBoundingClientRect();return [r.left+r.width/2, r.top+r.height/2];})()"))
            .to_array();
    ASSERT_EQ(box.size(), 2) << "the page shows no cell";
    click_page(window, page, QPoint(box.value(0).to_int(), box.value(1).to_int()));
    type_into_window(window, text);
}

// Chooses `title` in `menu` of the menu bar of `window` itself, as a click
// on that bar does (the window need not have the keys before).
inline void choose_in_menu_bar(plat::Window& window, const QString& menu, const QString& title) {
    QMenuBar* bar = plat::host_widget(window)->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(bar) << "the window has no menu bar";
    QMenu* opened = nullptr;
    for (QAction* top : bar->actions())
        if (top->menu() && top->text() == menu)
            opened = top->menu();
    ASSERT_TRUE(opened) << menu.toStdString();
    emit opened->aboutToShow();
    QAction* command = nullptr;
    for (QAction* action : opened->actions())
        if (action->text() == title)
            command = action;
    ASSERT_TRUE(command && command->isEnabled()) << title.toStdString();
    command->trigger();
    emit opened->aboutToHide();
    plat::MainQueue::shared().pump();
}

// File ▸ Password Protect chosen in the menu bar of `window`, and
// `password` set in the sheet that asks for it over that window.
inline void password_protect_in(plat::Window& window, const QString& password) {
    choose_in_menu_bar(window, QStringLiteral("File"), QStringLiteral("Password Protect"));
    const auto sheet = window.attachedSheet();
    ASSERT_TRUE(sheet) << "no password sheet over the window";
    const auto create =
        std::dynamic_pointer_cast<KLPCreateLockViewController>(sheet->contentViewController());
    ASSERT_TRUE(create);
    create->pswd_field()->setStringValue(password);
    create->confirm_pswd_field()->setStringValue(password);
    sheet->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::Return,
                                           QStringLiteral("\r"), 0, QStringLiteral("\r"), false,
                                           sheet.get()));
    plat::MainQueue::shared().pump();
    ASSERT_FALSE(window.attachedSheet()) << "the sheet stayed";
}

// What the screen shows of `rect` (the content view's coordinates) of
// `window`: its views and the native widgets over them.
inline QImage on_screen(plat::Window& window, plat::Rect rect) {
    QWidget* canvas = static_cast<plat::WindowHost*>(plat::host_widget(window))->canvas();
    const QPoint at = canvas->mapToGlobal(QPoint(int(rect.x()), int(rect.y())));
    return canvas->screen()
        ->grabWindow(0, at.x(), at.y(), int(rect.width()), int(rect.height()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Neighbouring pixels that differ sharply (by more than a fifth in grey):
// the edges of text and of a table's lines. A picture blurred past
// reading has none. Pixels in `skip` are left out.
inline int sharp_edges(const QImage& image, const QRegion& skip = {}) {
    int edges = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 1; x < image.width(); ++x)
            if (!skip.contains(QPoint(x, y)) && !skip.contains(QPoint(x - 1, y)))
                edges += std::abs(qGray(image.pixel(x, y)) - qGray(image.pixel(x - 1, y))) > 51;
    return edges;
}

// Sharp edges on screen over `view` of `window`, but for where the controls
// of `cover` lie (its password field and its texts are meant to be read).
inline int sharp_edges_under_cover(plat::Window& window, plat::View& view, plat::View& cover) {
    const plat::Rect area = view.convertRect_toView(view.bounds(), nullptr);
    QRegion skip;
    for (const auto& control : cover.subviews()) {
        const plat::Rect at = control->convertRect_toView(control->bounds(), nullptr);
        skip += QRect(int(at.x() - area.x()), int(at.y() - area.y()), int(at.width()), int(at.height()))
                    .adjusted(-4, -4, 4, 4);
    }
    return sharp_edges(on_screen(window, area), skip);
}

// Whether a native widget of a web page shows anything over `page` in its
// window (the canvas draws the views below every such widget).
inline bool page_widget_shows(plat::Window& window, plat::View& page) {
    QWidget* canvas = static_cast<plat::WindowHost*>(plat::host_widget(window))->canvas();
    const plat::Rect frame = page.convertRect_toView(page.bounds(), nullptr);
    const QRect area(int(frame.x()), int(frame.y()), int(frame.width()), int(frame.height()));
    for (QWidget* widget : canvas->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (widget->inherits("QWebEngineView") && widget->isVisible() &&
            widget->geometry().intersects(area) &&
            (widget->mask().isEmpty() ||
             !widget->mask().translated(widget->pos()).intersected(area).isEmpty()))
            return true;
    return false;
}

inline QString cell(const KLPSimpleTableViewTextAttachment& table, int row, int column) {
    const plat::ValueMap json = table.json_table().value_or(plat::ValueMap{});
    return json.value(QStringLiteral("rows")).to_array().value(row).to_array().value(column).to_string();
}

} // namespace page_input
