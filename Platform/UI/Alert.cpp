/*
 * Asks the user a question through a QMessageBox and reports the tag of the button chosen. Buttons
 * are collected as Button objects and turned into Qt buttons only when the alert is shown, with a
 * table leading back to their tags. runModal() blocks until the answer is there, while a sheet
 * delivers it to a completion. A process-wide handler can answer in the user's place.
 */
#include "Platform/UI/Alert.h"

#include "Platform/UI/Button.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <memory>

namespace plat {

namespace {

Alert::Handler& handler() {
    static Alert::Handler h;
    return h;
}

std::atomic<bool> g_nobody_to_ask{false};

QMessageBox::Icon icon_for(Alert::Style style) {
    switch (style) {
    case Alert::Style::Warning:
        return QMessageBox::Warning;
    case Alert::Style::Informational:
        return QMessageBox::Information;
    case Alert::Style::Critical:
        return QMessageBox::Critical;
    }
    // Reached only by a value outside the enum. Without a default label the compiler can warn when
    // a new style has no case.
    return QMessageBox::NoIcon;
}

// A message box for the alert; the buttons map back to their tags.
struct Box {
    QMessageBox* box = nullptr;
    std::vector<std::pair<QAbstractButton*, int>> tags;
    int escape_tag = ModalResponse::Abort;

    // When the box was closed without a listed button being clicked, nothing matches and the
    // escape tag is the answer.
    int answer() const {
        QAbstractButton* clicked = box->clickedButton();
        for (const auto& [button, tag] : tags)
            if (button == clicked)
                return tag;
        return escape_tag;
    }
};

Box make_box(const Alert& alert, QWidget* parent) {
    Box b;
    b.box = new QMessageBox(icon_for(alert.alertStyle()), QString(), alert.messageText(),
                            QMessageBox::NoButton, parent);
    b.box->setInformativeText(alert.informativeText());
    if (!alert.icon().is_null())
        b.box->setIconPixmap(QPixmap::fromImage(alert.icon().qimage()));
    const auto& buttons = alert.buttons();
    if (buttons.empty()) {
        // An alert always has a way out: the platform's lone OK.
        QPushButton* ok = b.box->addButton(QObject::tr("OK"), QMessageBox::AcceptRole);
        b.tags.push_back({ok, ModalResponse::FirstButton});
        b.box->setDefaultButton(ok);
        b.escape_tag = ModalResponse::FirstButton;
    }
    // Tags and key equivalents are read now, so changes a caller made after adding a button count.
    // With "Delete" and "Cancel" added in that order, Return gives 1000 and Escape sets escape_tag
    // to 1001.
    for (const auto& button : buttons) {
        QPushButton* qb = b.box->addButton(button->title(), QMessageBox::ActionRole);
        b.tags.push_back({qb, button->tag()});
        if (button->keyEquivalent() == QLatin1String("\r"))
            b.box->setDefaultButton(qb);
        if (button->keyEquivalent() == QLatin1String("\x1b")) {
            b.box->setEscapeButton(qb);
            b.escape_tag = button->tag();
        }
    }
    return b;
}

} // namespace

Alert::Alert() = default;
Alert::~Alert() = default;

std::shared_ptr<Button> Alert::addButtonWithTitle(const QString& title) {
    auto button = Button::buttonWithTitle(title, {});
    // The size is taken before the push, so the first button gets 1000 + 0 and the second 1000 +
    // 1.
    button->setTag(ModalResponse::FirstButton + int(m_buttons.size()));
    // Being first wins over the title: a first button named "Cancel" gets Return, not Escape. The
    // title is compared exactly, including case.
    if (m_buttons.empty())
        button->setKeyEquivalent(QStringLiteral("\r"));
    else if (title == QLatin1String("Cancel"))
        button->setKeyEquivalent(QStringLiteral("\x1b"));
    m_buttons.push_back(button);
    return button;
}

void Alert::setModalHandler(Handler h) {
    handler() = std::move(h);
}

void Alert::setNobodyToAsk(bool nobody) {
    g_nobody_to_ask = nobody;
}

bool Alert::nobodyToAsk() {
    return g_nobody_to_ask;
}

int Alert::runModal() {
    if (g_nobody_to_ask)
        return ModalResponse::Abort;
    if (handler())
        return handler()(*this);
    if (!qt_gui_available())
        return ModalResponse::Abort;
    Box b = make_box(*this, nullptr);
    // The box has no parent to delete it, so this owner does, after answer() has read the clicked
    // button.
    std::unique_ptr<QMessageBox> owner(b.box);
    b.box->exec();
    return b.answer();
}

void Alert::beginSheetModalForWindow(Window* window, std::function<void(int)> completion) {
    if (g_nobody_to_ask || handler() || !qt_gui_available() || !window) {
        const int answer = handler() ? handler()(*this) : runModal();
        if (completion)
            completion(answer);
        return;
    }
    Box b = make_box(*this, host_widget(*window));
    b.box->setWindowModality(Qt::WindowModal);
    // Nothing here owns the sheet after open() returns, so it deletes itself when closed. The
    // lambda holds its own copy of the tag table, because `b` is gone by then.
    b.box->setAttribute(Qt::WA_DeleteOnClose);
    auto shared_box = std::make_shared<Box>(b);
    QObject::connect(b.box, &QMessageBox::finished, b.box, [shared_box, completion](int) {
        if (completion)
            completion(shared_box->answer());
    });
    b.box->open();
}

} // namespace plat
