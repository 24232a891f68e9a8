#pragma once

#include "Platform/UI/TableView.h"
#include "Platform/UI/TextField.h"

#include <optional>

namespace plat {
class AttributedString;
class Font;
} // namespace plat

// A text field that ignores assignments of nothing (a null string, no font)
// and is never selectable while not editable.
class KLPTextField : public plat::TextField {
public:
    explicit KLPTextField(plat::Rect frame = {}) : plat::TextField(frame) {}
    QString class_name() const override { return QStringLiteral("KLPTextField"); }

    void setStringValue(const QString& value) override;
    void setFont(const std::optional<plat::Font>& font);
    void setEditable(bool editable);
};

// A table cell with one line of text: a KLPTextField, not editable, no
// border or background, tail truncated, "Avenir heavy" at 15 points,
// centred vertically, 20 points high, 20 points from either side.
class KLPGenericTableCellView : public plat::TableCellView {
public:
    explicit KLPGenericTableCellView(plat::Rect frame = {});
    ~KLPGenericTableCellView() override;
    QString class_name() const override { return QStringLiteral("KLPGenericTableCellView"); }

    // Call once the cell is owned by a shared pointer: adds and places the
    // text field (constraints need the view shared).
    static std::shared_ptr<KLPGenericTableCellView> make(plat::Rect frame = {});

    std::shared_ptr<KLPTextField> text_field() const { return m_text_field; }
    std::shared_ptr<plat::TableView> table_view() const { return m_table_view.lock(); }
    // Keeps the table (weakly) and shows the text when there is one.
    void populate_object(const std::optional<plat::AttributedString>& text,
                         const std::shared_ptr<plat::TableView>& table_view);

private:
    std::shared_ptr<KLPTextField> m_text_field;
    std::weak_ptr<plat::TableView> m_table_view;
};
