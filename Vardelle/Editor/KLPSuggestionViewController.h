#pragma once

#include "Orvane/Core/Views/KLPDocViewController.h"
#include "Platform/UI/TableView.h"

#include <QList>
#include <QString>

#include <memory>

class KLPBaseDocumentInfoProtocol;
class KLPSuggestionWindowController;
class KLPTagObject;
struct KLPSuggestionObject;

namespace plat {
class ScrollView;
}

// One row's text: the suggestion's title in the system font of 15 points,
// its leading "#" in the secondary label colour.
class KLPSuggestionCellView : public plat::TableCellView {
public:
    static constexpr double font_size = 15;
    static constexpr double side_inset = 14;

    explicit KLPSuggestionCellView(plat::Rect frame = {});
    QString class_name() const override { return QStringLiteral("KLPSuggestionCellView"); }

    void populate_tag_name(const QString& text);
    QString label() const { return m_label; }
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    QString m_label;
};

// One row: draws no background, and when selected a rounded grey highlight
// with, for a note that has a colour, a thin bar of that colour at its left.
class KLPSuggestionTableRowView : public plat::View {
public:
    explicit KLPSuggestionTableRowView(plat::Rect frame = {});
    QString class_name() const override { return QStringLiteral("KLPSuggestionTableRowView"); }

    void populate_suggestion(const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document_controller);
    std::shared_ptr<KLPBaseDocumentInfoProtocol> doc() const { return m_doc.lock(); }
    bool is_selected() const { return m_selected; }
    void setSelected(bool selected);
    // The highlight's rectangle, and the colour bar's (empty without a note
    // colour or without a selection).
    plat::Rect selection_rect() const;
    plat::Rect color_bar_rect() const;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;

private:
    std::weak_ptr<KLPBaseDocumentInfoProtocol> m_doc;
    bool m_selected = false;
};

// The list of the suggestion window: rows of 34 points in a rounded,
// bordered background, the first row selected after every load. A click on
// a row picks its tag at once; selections made by the keyboard or by the
// reload pick nothing.
class KLPSuggestionViewController : public KLPPopOverViewController,
                                    public plat::TableViewDataSource,
                                    public plat::TableViewDelegate {
public:
    KLPSuggestionViewController();
    ~KLPSuggestionViewController() override;
    QString class_name() const override { return QStringLiteral("KLPSuggestionViewController"); }

    void load_controller_interface() override;
    void viewWillAppear() override;

    std::shared_ptr<KLPSuggestionWindowController> suggestion_window_controller() const {
        return m_suggestion_window_controller.lock();
    }
    void setSuggestion_window_controller(const std::weak_ptr<KLPSuggestionWindowController>& controller) {
        m_suggestion_window_controller = controller;
    }

    // Replaces the rows; on the next turn of the main queue the table
    // reloads, scrolls to the top and selects the first row.
    void load_suggestion_tags(const QList<std::shared_ptr<KLPSuggestionObject>>& suggestions);
    // The tag of the selected row; none without a selection.
    std::shared_ptr<KLPTagObject> selected_tag() const;
    const QList<std::shared_ptr<KLPSuggestionObject>>& suggestion_tags() const {
        return m_my_suggestion_objects;
    }
    double row_suggestion_height() const override;
    std::shared_ptr<plat::TableView> table_view() const override { return m_my_suggestion_table_view; }
    std::shared_ptr<plat::ScrollView> scroll_view() const { return m_my_suggestion_scroll_view; }
    std::shared_ptr<plat::View> bg_view() const { return m_bg_view; }
    bool is_dark_mode() const;
    void apply_appearance();

    // plat::TableViewDataSource and plat::TableViewDelegate
    int numberOfRowsInTableView(plat::TableView& tableView) override;
    std::shared_ptr<plat::View> tableView_viewForRow(plat::TableView& tableView, int row) override;
    void tableViewSelectionDidChange(plat::TableView& tableView) override;

private:
    void reload_and_select_first_row();

    std::shared_ptr<plat::View> m_bg_view;
    std::shared_ptr<plat::ScrollView> m_my_suggestion_scroll_view;
    std::shared_ptr<plat::TableView> m_my_suggestion_table_view;
    std::weak_ptr<KLPSuggestionWindowController> m_suggestion_window_controller;
    QList<std::shared_ptr<KLPSuggestionObject>> m_my_suggestion_objects;
};
