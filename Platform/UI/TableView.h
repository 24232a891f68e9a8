#pragma once

#include "Platform/UI/View.h"

#include <any>
#include <functional>
#include <memory>
#include <set>
#include <vector>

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
    // The object the row shows.
    const std::any& objectValue() const { return m_object_value; }
    void setObjectValue(std::any value) { m_object_value = std::move(value); }

private:
    std::shared_ptr<TextField> m_text_field;
    std::any m_object_value;
};

// The one column a table shows; its identifier names the cells made for it.
class TableColumn {
public:
    explicit TableColumn(QString identifier = {}) : m_identifier(std::move(identifier)) {}
    QString identifier() const { return m_identifier; }
    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    // Whether the column follows the table's width.
    bool resizesWithTable() const { return m_resizes; }
    void setResizesWithTable(bool resizes) { m_resizes = resizes; }

private:
    QString m_identifier;
    QString m_title;
    bool m_editable = true;
    bool m_resizes = true;
};

// How inserted and removed rows come and go. Rows appear and disappear at
// once on this platform; the effect is recorded for the table's owners.
enum class TableViewAnimation : std::uint8_t { None, Fade };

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
    // Scrolls the enclosing scroll view until `row` shows.
    void scrollRowToVisible(int row);

    // --- columns: the table shows the first column at its full width.
    void addTableColumn(const std::shared_ptr<TableColumn>& column) { m_columns.push_back(column); }
    const std::vector<std::shared_ptr<TableColumn>>& tableColumns() const { return m_columns; }
    // The column under a point (table coordinates), or -1.
    int columnAtPoint(Point point) const;

    // --- changes of rows without a reload. Between beginUpdates and
    // endUpdates each call takes rows as they stand after the calls before
    // it; removed rows' cells can be made again with makeViewWithIdentifier.
    // The selection moves with its row and is cleared when its row goes.
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexes(const std::set<int>& rows, TableViewAnimation animation);
    void removeRowsAtIndexes(const std::set<int>& rows, TableViewAnimation animation);
    // Asks the data source again for these rows' views.
    void reloadDataForRowIndexes(const std::set<int>& rows, const std::set<int>& columns);
    // A view that a removed or reloaded row showed, made with that
    // identifier, or null: a cell to reuse.
    std::shared_ptr<View> makeViewWithIdentifier(const QString& identifier);

    bool usesAlternatingRowBackgroundColors() const { return m_alternating; }
    void setUsesAlternatingRowBackgroundColors(bool on);
    // Runs on a double click on a row.
    void setDoubleAction(std::function<void()> action) { m_double_action = std::move(action); }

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
    std::vector<std::shared_ptr<TableColumn>> m_columns;
    std::vector<std::shared_ptr<View>> m_reusable;
    int m_updating = 0;
    bool m_alternating = false;
    std::function<void()> m_double_action;

    std::shared_ptr<View> viewForNewRow(int row);
    void placeRows();
    void retire(const std::shared_ptr<View>& view);
};

} // namespace plat
