/*
 * Draws the suggestion list and turns a click on it into a chosen tag. The view controller stores
 * the suggestions at once and posts a reload to the main queue; the table then asks it for the row
 * count and for row views, each a highlight with a text cell on top. Selection changes come back
 * to the controller, which updates the highlights and, for a click, tells the window controller's
 * delegate. The external-selection flag, shared by the reload and the selection callback, marks
 * changes that must choose nothing.
 */
#include "Vardelle/Editor/KLPSuggestionViewController.h"

#include "Orvane/Core/Objects/KLPSuggestionObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/ParagraphLayout.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPMainViewControllerProtocol.h"
#include "Vardelle/Editor/KLPSuggestionWindowController.h"

namespace {

constexpr double kCornerRadius = 10;
constexpr double kSelectionInsetX = 6;
constexpr double kSelectionInsetY = 2;
constexpr double kSelectionRadius = 7;
constexpr double kBarWidth = 3;
constexpr double kBarInset = 7;

// The rounded, bordered background of the list in the colours of the
// view's appearance.
class SuggestionBackgroundView : public plat::View {
public:
    using plat::View::View;
    QString class_name() const override { return QStringLiteral("KLPSuggestionBackgroundView"); }
    void drawRect(plat::GraphicsContext& context, const plat::Rect&) override {
        const plat::BezierPath path = plat::BezierPath::roundedRect(bounds(), kCornerRadius, kCornerRadius);
        context.setFillColor(plat::Color::system(plat::SystemColor::WindowBackground));
        context.fillPath(path);
        context.setLineWidth(1);
        context.setStrokeColor(plat::Color::system(plat::SystemColor::Separator));
        context.strokePath(path);
    }
};

// The table draws no selection of its own: the row views do.
class SuggestionTableView : public plat::TableView {
public:
    using plat::TableView::TableView;
    void drawRect(plat::GraphicsContext&, const plat::Rect&) override {}
};

// The attributed string wins even when the suggestion also has a tag. With neither, the title is
// empty and the cell draws nothing.
QString title_of(const KLPSuggestionObject& suggestion) {
    if (suggestion.attributed_string)
        return suggestion.attributed_string->string();
    return suggestion.tag ? suggestion.tag->name() : QString();
}

} // namespace

// MARK: Cell

KLPSuggestionCellView::KLPSuggestionCellView(plat::Rect frame) : plat::TableCellView(frame) {}

void KLPSuggestionCellView::populate_tag_name(const QString& text) {
    m_label = text;
    setNeedsDisplay(true);
}

void KLPSuggestionCellView::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    if (m_label.isEmpty())
        return;
    const plat::Font font = plat::Font::system(font_size);
    const double line = plat::default_line_height(font);
    plat::Rect text_rect{side_inset, (bounds().height() - line) / 2, bounds().width() - 2 * side_inset, line};
    QString rest = m_label;
    // Only the first character gets the secondary colour: "##a" is drawn as such a "#" followed by
    // "#a" in the label colour. The rest starts where the hash ends, and its width is cut by the
    // same amount so that the right inset stays.
    if (rest.startsWith(QLatin1Char('#'))) {
        const QString hash = QStringLiteral("#");
        context.drawString(hash, text_rect, font, plat::Color::system(plat::SystemColor::SecondaryLabel));
        const double advance = plat::width_of_string(hash, font);
        text_rect.origin.x += advance;
        text_rect.size.width = std::max(0.0, text_rect.size.width - advance);
        rest = rest.mid(1);
    }
    context.drawString(rest, text_rect, font, plat::Color::system(plat::SystemColor::Label));
}

// MARK: Row

KLPSuggestionTableRowView::KLPSuggestionTableRowView(plat::Rect frame) : plat::View(frame) {}

void KLPSuggestionTableRowView::populate_suggestion(
    const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document_controller) {
    m_doc = document_controller;
}

// The controller calls this for every row on a selection change; the early return leaves only the
// rows whose state flips to be redrawn.
void KLPSuggestionTableRowView::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    setNeedsDisplay(true);
}

plat::Rect KLPSuggestionTableRowView::selection_rect() const {
    if (!m_selected)
        return {};
    return bounds().inset(kSelectionInsetX, kSelectionInsetY);
}

// The bar sits on the highlight's left edge: a row of 320 by 34 has its highlight at (6, 2), 308
// by 30, and its bar at (6, 9), 3 by 16. The clamp keeps the height from going negative in a very
// low row.
plat::Rect KLPSuggestionTableRowView::color_bar_rect() const {
    const auto document = doc();
    if (!m_selected || !document || !document->document_color_preference())
        return {};
    const plat::Rect highlight = selection_rect();
    return {highlight.x(), highlight.y() + kBarInset, kBarWidth,
            std::max(0.0, highlight.height() - 2 * kBarInset)};
}

void KLPSuggestionTableRowView::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    if (!m_selected)
        return;
    context.setFillColor(plat::Color::system(plat::SystemColor::Label).with_alpha(0.1));
    context.fillPath(plat::BezierPath::roundedRect(selection_rect(), kSelectionRadius, kSelectionRadius));
    // The bar is drawn after the highlight so that it lies on top. A bar that is not empty means
    // that the note had a colour, which is what allows the dereference below.
    const plat::Rect bar = color_bar_rect();
    const auto document = doc();
    if (bar.empty() || !document)
        return;
    context.setFillColor(*document->document_color_preference());
    context.fillPath(plat::BezierPath::roundedRect(bar, kBarWidth / 2, kBarWidth / 2));
}

// MARK: View controller

KLPSuggestionViewController::KLPSuggestionViewController() = default;
KLPSuggestionViewController::~KLPSuggestionViewController() = default;

// The same constant sizes the window, so the visible rows fill it exactly: six rows take 204
// points, and the window is 216 with its two insets of 6.
double KLPSuggestionViewController::row_suggestion_height() const {
    return KLPSuggestionWindowController::row_height;
}

// Nests the background, the scroll view and the table. The sizes taken here are provisional: the
// resizing masks stretch the views when the window is fitted to its rows. A shared pointer must
// already own the controller, since it hands itself to the table.
void KLPSuggestionViewController::load_controller_interface() {
    const std::shared_ptr<plat::View> root = view();
    root->setWantsLayer(true);
    const plat::Rect bounds = root->bounds();

    m_bg_view = std::make_shared<SuggestionBackgroundView>(bounds);
    m_bg_view->setWantsLayer(true);
    m_bg_view->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    root->addSubview(m_bg_view);

    // The list keeps 6 points clear above and below, inside the rounding.
    const double inset = KLPSuggestionWindowController::vertical_inset;
    m_my_suggestion_scroll_view = std::make_shared<plat::ScrollView>(
        plat::Rect{0, inset, bounds.width(), std::max(0.0, bounds.height() - 2 * inset)});
    m_my_suggestion_scroll_view->setHasVerticalScroller(true);
    m_my_suggestion_scroll_view->setHasHorizontalScroller(false);
    m_my_suggestion_scroll_view->setAutohidesScrollers(true);
    m_my_suggestion_scroll_view->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    m_bg_view->addSubview(m_my_suggestion_scroll_view);

    m_my_suggestion_table_view = std::make_shared<SuggestionTableView>(
        plat::Rect{0, 0, m_my_suggestion_scroll_view->contentSize().width, 0});
    m_my_suggestion_table_view->setAutoresizingMask(plat::ViewWidthSizable);
    m_my_suggestion_table_view->setRowHeight(row_suggestion_height());
    const auto self = std::static_pointer_cast<KLPSuggestionViewController>(shared());
    m_my_suggestion_table_view->setDataSource(std::static_pointer_cast<plat::TableViewDataSource>(self));
    m_my_suggestion_table_view->setDelegate(std::static_pointer_cast<plat::TableViewDelegate>(self));
    m_my_suggestion_scroll_view->setDocumentView(m_my_suggestion_table_view);
}

void KLPSuggestionViewController::viewWillAppear() {
    KLPPopOverViewController::viewWillAppear();
    apply_appearance();
}

// Follows the note's own content view, not the system setting. The answer is light whenever no
// content controller with the appearance role is found.
bool KLPSuggestionViewController::is_dark_mode() const {
    const auto editor = klp_role<KLPDocumentEditorProtocol>(document_controller_proxy());
    const auto main = editor ? editor->doc_main_view_controller() : nullptr;
    const auto content =
        klp_role<KLPContentAppearanceProtocol>(main ? main->main_content_view_controller() : nullptr);
    return content && content->content_dark_mode();
}

void KLPSuggestionViewController::apply_appearance() {
    const plat::Appearance appearance = is_dark_mode() ? plat::Appearance::Dark : plat::Appearance::Light;
    if (const auto root = view(); root->window())
        root->window()->setAppearance(appearance);
    view()->setAppearance(appearance);
    if (m_bg_view)
        m_bg_view->setNeedsDisplay(true);
    if (m_my_suggestion_table_view)
        m_my_suggestion_table_view->reloadData();
}

// The list changes now but the table only later, so until then the table's row numbers may not fit
// the list; the methods that index it check the range. The weak pointer lets the controller go
// while a reload waits. After two loads in quick succession, both reloads show the newer list.
void KLPSuggestionViewController::load_suggestion_tags(
    const QList<std::shared_ptr<KLPSuggestionObject>>& suggestions) {
    m_my_suggestion_objects = suggestions;
    const std::weak_ptr<KLPSuggestionViewController> weak =
        std::static_pointer_cast<KLPSuggestionViewController>(shared());
    plat::MainQueue::shared().async([weak] {
        if (const auto controller = weak.lock())
            controller->reload_and_select_first_row();
    });
}

void KLPSuggestionViewController::reload_and_select_first_row() {
    // The result is dropped: the call is there so that the view, and the table built with it,
    // exists before the table is read.
    view();
    const auto table = m_my_suggestion_table_view;
    if (!table)
        return;
    // The old selection belongs to the old rows.
    setExternal_selection(true);
    table->deselectAll();
    // Without a selected row the callback returns before it clears the flag, so it is cleared
    // here. Left set, it would swallow the next click.
    setExternal_selection(false);
    table->reloadData();
    // This has to follow the reload, so that the height comes from the new count: three rows make
    // a table 102 points high.
    table->setFrame(
        {0, 0, m_my_suggestion_scroll_view->contentSize().width, table->rowHeight() * table->numberOfRows()});
    m_my_suggestion_scroll_view->contentView().scrollToPoint({0, 0});
    select_row(0);
}

// The range check covers a table that still shows the old rows: with row 4 selected and a new list
// of two, there is no tag.
std::shared_ptr<KLPTagObject> KLPSuggestionViewController::selected_tag() const {
    const int row = m_my_suggestion_table_view ? m_my_suggestion_table_view->selectedRow() : -1;
    if (row < 0 || row >= m_my_suggestion_objects.size() || !m_my_suggestion_objects[row])
        return nullptr;
    return m_my_suggestion_objects[row]->tag;
}

int KLPSuggestionViewController::numberOfRowsInTableView(plat::TableView&) {
    return int(m_my_suggestion_objects.size());
}

// Makes a fresh row each time, so its selected state has to be set here or a reload would lose the
// highlight. A row outside the list still gets a view, with an empty cell.
std::shared_ptr<plat::View> KLPSuggestionViewController::tableView_viewForRow(plat::TableView& tableView,
                                                                              int row) {
    const plat::Rect frame{0, 0, tableView.bounds().width(), tableView.rowHeight()};
    auto row_view = std::make_shared<KLPSuggestionTableRowView>(frame);
    row_view->populate_suggestion(document_controller_proxy());
    row_view->setSelected(row == tableView.selectedRow());
    auto cell = std::make_shared<KLPSuggestionCellView>(frame);
    cell->setAutoresizingMask(plat::ViewWidthSizable | plat::ViewHeightSizable);
    if (row >= 0 && row < m_my_suggestion_objects.size() && m_my_suggestion_objects[row])
        cell->populate_tag_name(title_of(*m_my_suggestion_objects[row]));
    row_view->addSubview(cell);
    return row_view;
}

void KLPSuggestionViewController::tableViewSelectionDidChange(plat::TableView& tableView) {
    // The highlights are updated before the returns below, because they have to follow selections
    // that choose nothing as well.
    for (int row = 0; row < tableView.numberOfRows(); ++row)
        if (const auto row_view =
                std::dynamic_pointer_cast<KLPSuggestionTableRowView>(tableView.viewAtRow(row)))
            row_view->setSelected(row == tableView.selectedRow());
    const std::shared_ptr<KLPTagObject> tag = selected_tag();
    if (!tag)
        return;
    // The flag covers one selection: it is used up here, so the click after it counts again.
    if (external_selection()) {
        setExternal_selection(false);
        return;
    }
    // A click: the row's tag is the choice.
    const auto window_controller = suggestion_window_controller();
    if (const auto delegate = window_controller ? window_controller->suggestion_delegatex() : nullptr)
        delegate->suggestion_selected_tag(tag);
}
