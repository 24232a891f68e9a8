#pragma once

#include "Platform/UI/View.h"

#include <memory>

namespace plat {

class TableView;
class TextField;

// A row of a table: a view that shows one object, usually through a text
// field of its own.
class TableCellView : public View {
public:
    explicit TableCellView(Rect frame = {});
    ~TableCellView() override;
    QString class_name() const override { return QStringLiteral("TableCellView"); }

    std::shared_ptr<TextField> textField() const { return m_text_field; }
    void setTextField(const std::shared_ptr<TextField>& field) { m_text_field = field; }

private:
    std::shared_ptr<TextField> m_text_field;
};

// Answers a table's rows.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfRowsInTableView(TableView& tableView) = 0;
    // The view of a row (null: an empty row).
    virtual std::shared_ptr<View> tableView_viewForRow(TableView& tableView, int row) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual void tableViewSelectionDidChange(TableView&) {}
};

// A single-column list of rows of one height, stacked from the top, with at
// most one selected row. A click selects the row under it; reloadData asks
// the data source again. The data source and delegate are held weakly.
class TableView : public View {
public:
    explicit TableView(Rect frame = {});
    ~TableView() override;
    QString class_name() const override { return QStringLiteral("TableView"); }

    TableViewDataSource* dataSource() const { return m_data_source.lock().get(); }
    void setDataSource(const std::shared_ptr<TableViewDataSource>& source) { m_data_source = source; }
    TableViewDelegate* delegate() const { return m_delegate.lock().get(); }
    void setDelegate(const std::shared_ptr<TableViewDelegate>& delegate) { m_delegate = delegate; }

    double rowHeight() const { return m_row_height; }
    void setRowHeight(double height);

    // Asks the data source for the rows and their views again; keeps the
    // selection when its row still exists.
    void reloadData();
    int numberOfRows() const { return m_rows; }
    // The view of a row, or null.
    std::shared_ptr<View> viewAtRow(int row) const;
    Rect rectOfRow(int row) const;
    // The row under a point (table coordinates), or -1.
    int rowAtPoint(Point point) const;

    // -1 when none.
    int selectedRow() const { return m_selected; }
    // Selects exactly `row` (or adds it when extending: one row at most
    // here, so the same); a row out of range clears the selection. Tells the
    // delegate when the selection changed.
    void selectRow(int row, bool byExtendingSelection = false);
    void deselectAll();

    bool acceptsFirstResponder() const override { return true; }
    void mouseDown(const Event& e) override;
    void drawRect(GraphicsContext& context, const Rect& dirty) override;

private:
    std::weak_ptr<TableViewDataSource> m_data_source;
    std::weak_ptr<TableViewDelegate> m_delegate;
    double m_row_height = 22;
    int m_rows = 0;
    int m_selected = -1;
    std::vector<std::shared_ptr<View>> m_row_views;
};

} // namespace plat
