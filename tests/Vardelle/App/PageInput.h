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
#include "Platform/UI/Menu.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/WindowHost.h"
#include "Platform/Web/WebView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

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

inline QString cell(const KLPSimpleTableViewTextAttachment& table, int row, int column) {
    const plat::ValueMap json = table.json_table().value_or(plat::ValueMap{});
    return json.value(QStringLiteral("rows")).to_array().value(row).to_array().value(column).to_string();
}

} // namespace page_input
