/*
 * Sizes, places and opens the window of suggestions beside the tag being typed, and answers the
 * editor's key commands. Opening stores the tag's rectangle, fits the window to the rows, hands
 * the list to the view controller and only then marks the window as showing. Later updates reuse
 * the stored rectangle to size and place it again. Return and Tab send the selected tag to the
 * delegate from here; clicks reach the same delegate through the view controller.
 */
#include "Vardelle/Editor/KLPSuggestionWindowController.h"

#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/View.h"
#include "Platform/UI/ViewController.h"
#include "Vardelle/Editor/KLPSuggestionViewController.h"

#include <algorithm>

namespace {

// The window is made this size and resized for its rows before it shows.
constexpr double kInitialSide = 300;
// The list is this much narrower than the editor.
constexpr double kEditorWidthMargin = 48;

} // namespace

KLPSuggestionWindow::KLPSuggestionWindow(plat::Rect content_rect) : KLPPopOverWindow(content_rect) {}

KLPSuggestionWindowController::KLPSuggestionWindowController(
    const std::shared_ptr<KLPSuggestionWindow>& window)
    : KLPPopOverWindowController(window) {}

// The list knows the controller only weakly, so the caller has to hold the returned pointer for
// clicks to reach the delegate.
std::shared_ptr<KLPSuggestionWindowController>
KLPSuggestionWindowController::CreateSuggestionWindowController(
    const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller) {
    auto window = std::make_shared<KLPSuggestionWindow>(plat::Rect{0, 0, kInitialSide, kInitialSide});
    window->setDocument_controller_proxy(document_controller);
    auto controller = std::make_shared<KLPSuggestionWindowController>(window);
    controller->setDocument_controller_proxy(document_controller);

    auto list = std::make_shared<KLPSuggestionViewController>();
    list->setPreferredContentSize(window->frame().size);
    list->setDocument_controller_proxy(document_controller);
    list->setSuggestion_window_controller(controller);
    window->setContentViewController(list);
    return controller;
}

plat::Rect KLPSuggestionWindowController::anchor_rect() const {
    const std::lock_guard lock(m_anchor_mutex);
    return m_anchor_rect;
}

void KLPSuggestionWindowController::setAnchor_rect(plat::Rect rect) {
    const std::lock_guard lock(m_anchor_mutex);
    m_anchor_rect = rect;
}

std::shared_ptr<KLPSuggestionViewController>
KLPSuggestionWindowController::suggestion_view_controller() const {
    return window()
               ? std::dynamic_pointer_cast<KLPSuggestionViewController>(window()->contentViewController())
               : nullptr;
}

// An editor 700 wide gives 652, cut to 560; one of 400 gives 352. Three rows make 114 points, ten
// count as six and make 216, and none still takes the room of one, 46. The text view is known by
// its protocol, so the cast finds a width only if the object is also a view.
plat::Size KLPSuggestionWindowController::window_size(int rows) const {
    double width = min_width;
    const auto document = document_controller_proxy();
    const auto text_view = document ? document->doc_text_view() : nullptr;
    if (const auto* view = dynamic_cast<const plat::View*>(text_view.get()))
        width = std::clamp(view->frame().width() - kEditorWidthMargin, min_width, max_width);
    const int shown = std::min(std::max(rows, 1), max_visible_rows);
    return {width, row_height * shown + 2 * vertical_inset};
}

std::optional<plat::Rect> KLPSuggestionWindowController::visible_screen_frame() const {
    // The screen that holds the middle of the note's window, else the main one.
    if (const auto parent = parent_window()) {
        // The full frame picks the screen, so a middle under the menu bar still counts; the
        // visible frame is what is returned.
        const plat::Point middle = parent->frame().center();
        for (const plat::Screen& screen : plat::Screen::screens())
            if (screen.frame().contains(middle))
                return screen.visibleFrame();
    }
    if (const auto main = plat::Screen::mainScreen())
        return main->visibleFrame();
    return std::nullopt;
}

// Take a visible frame that ends at y = 900, a tag at y = 800 of height 20 and a window 114 high:
// below the tag it would run from 826 to 940, past the limit of 896, so it goes above and starts
// at 680.
void KLPSuggestionWindowController::place_window(plat::Size size) {
    const plat::Rect anchor = anchor_rect();
    const std::optional<plat::Rect> screen = visible_screen_frame();
    double y = anchor.max_y() + anchor_gap;
    double x = anchor.x() - 10;
    if (screen) {
        if (y + size.height > screen->max_y() - screen_margin)
            y = anchor.y() - anchor_gap - size.height;
        x = std::min(x, screen->max_x() - size.width - screen_margin);
        // The left edge is applied last, so it wins when the window is too wide for both.
        x = std::max(x, screen->x() + screen_margin);
    }
    if (const auto popover = window())
        popover->setFrame({x, y, size.width, size.height}, true);
}

void KLPSuggestionWindowController::show_window_at_rect(
    plat::Rect rect, const QList<std::shared_ptr<KLPSuggestionObject>>& suggestions) {
    if (suggestions.isEmpty()) {
        cancel_monitor();
        return;
    }
    const auto parent = parent_window();
    const auto popover = window();
    if (!parent || !popover)
        return;
    // place_window reads the stored rectangle, so it has to be stored first.
    setAnchor_rect(rect);
    place_window(window_size(int(suggestions.size())));
    // On a first opening the showing flag is still off, so this fills the list without placing the
    // window again.
    load_suggestion_tags(suggestions);
    if (popover->parentWindow() != parent.get())
        parent->addChildWindow(popover, 1);
    popover->orderFront();
    add_monitor();
    setIs_showing(true);
}

// Suggestions that arrive while the window is not showing are dropped.
void KLPSuggestionWindowController::update_suggestions(
    const QList<std::shared_ptr<KLPSuggestionObject>>& suggestions) {
    if (is_showing())
        load_suggestion_tags(suggestions);
}

void KLPSuggestionWindowController::load_suggestion_tags(
    const QList<std::shared_ptr<KLPSuggestionObject>>& suggestions) {
    // The side is chosen afresh: a list that grows from one row to six goes from 46 to 216 points
    // and may move above the tag.
    if (is_showing())
        place_window(window_size(int(suggestions.size())));
    if (const auto list = suggestion_view_controller())
        list->load_suggestion_tags(suggestions);
}

void KLPSuggestionWindowController::choose_selected_tag() {
    const auto list = suggestion_view_controller();
    const std::shared_ptr<KLPTagObject> tag = list ? list->selected_tag() : nullptr;
    if (const auto delegate = suggestion_delegatex(); delegate && tag)
        delegate->suggestion_selected_tag(tag);
}

bool KLPSuggestionWindowController::suggestion_textView_doCommandBySelector(KLPTextViewProtocol&,
                                                                            const QString& command) {
    const QString name = command.endsWith(QLatin1Char(':')) ? command.chopped(1) : command;
    const auto list = suggestion_view_controller();
    // The tag is taken before the window closes. The command counts as handled even with no tag
    // selected, so the editor is not left to insert a newline or a tab.
    if (name == QLatin1String("insertNewline") || name == QLatin1String("insertTab")) {
        choose_selected_tag();
        cancel_monitor();
        return true;
    }
    if (name == QLatin1String("moveUp")) {
        if (list)
            list->select_prev_row();
        return true;
    }
    if (name == QLatin1String("moveDown")) {
        if (list)
            list->select_next_row();
        return true;
    }
    if (name == QLatin1String("moveLeft") || name == QLatin1String("moveRight") ||
        name == QLatin1String("cancel") || name == QLatin1String("cancelOperation")) {
        cancel_monitor();
        return true;
    }
    // Other commands are left to the editor, and the list is not closed here.
    return false;
}
