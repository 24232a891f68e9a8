#pragma once

#include "Platform/UI/View.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace plat {
class Button;
class ScrollView;
class TextField;
class UserInterfaceItem;
} // namespace plat

// The layout every preferences pane follows: titled sections stacked in a
// vertically scrolling column with a 20-point margin, each holding switch
// rows, value rows, button rows and captions (the callout font in the
// secondary colour, under the rows they explain). A pane adds its rows in
// order and keeps the controls it needs to update. Main thread only.
class VDLPreferencesForm : public plat::View {
public:
    static constexpr double margin = 20;

    VDLPreferencesForm();
    ~VDLPreferencesForm() override;
    QString class_name() const override { return QStringLiteral("VDLPreferencesForm"); }

    // A section's heading; the rows after it belong to it.
    void add_section(const QString& title);
    // An on/off switch with its label; `toggled` gets the state it was
    // clicked to.
    std::shared_ptr<plat::Button> add_switch(const QString& title, std::function<void(bool)> toggled);
    // A push button; `clicked` runs on the main thread.
    std::shared_ptr<plat::Button> add_button(const QString& title, std::function<void()> clicked);
    // The label on the left, the value (returned) on the right, secondary.
    // A wrapping value runs over several lines aligned to the trailing edge.
    std::shared_ptr<plat::TextField> add_value_row(const QString& label, bool wrapping = false);
    // A caption wraps at the column's width and grows to show its whole
    // text: an explanation cut short at a narrow window says nothing.
    std::shared_ptr<plat::TextField> add_caption(const QString& text);
    // A view of the pane's own across the column's width, as tall as
    // `height_for_width` answers for that width.
    void add_view(const std::shared_ptr<plat::View>& view, std::function<double(double)> height_for_width);

    // The section headings, in order (tests, accessibility).
    std::vector<QString> section_titles() const;
    // The first switch or button with this title; null when none.
    std::shared_ptr<plat::Button> button_titled(const QString& title) const;

    void layout() override;
    void viewDidChangeFrameSize(plat::Size old_size) override;
    // The column's height for its present width.
    double content_height() const;

private:
    enum class Kind { Section, Switch, Button, Value, Caption, Custom };
    struct Row {
        Kind kind;
        std::shared_ptr<plat::View> main; // heading, control, label, caption or view
        std::shared_ptr<plat::TextField> value;
        bool wrapping = false;
        std::function<double(double)> height_for_width = {};
    };
    QString register_action(std::function<void(plat::UserInterfaceItem*)> handler);
    // Places the rows for `width` and answers the height they take.
    double place_rows(double width, bool apply) const;

    std::shared_ptr<plat::ScrollView> m_scroll;
    std::shared_ptr<plat::View> m_column;
    std::vector<Row> m_rows;
    int m_next_action = 0;
};
