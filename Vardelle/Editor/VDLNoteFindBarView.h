#pragma once

#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Range.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/View.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VDLNoteFindBarView;

namespace plat {
class Button;
class Menu;
class MenuItem;
class TextView;
} // namespace plat

// Told when the user closes the bar (Escape or Done).
class VDLNoteFindBarViewProtocol {
public:
    virtual ~VDLNoteFindBarViewProtocol() = default;
    virtual void find_bar_did_close(VDLNoteFindBarView& bar) = 0;
};

// How the search text is matched; the bar reads them from the user
// defaults afresh for every search.
struct VDLFindOptions {
    bool case_sensitive = false;
    bool whole_word = false;
    bool regular_expression = false;
};

// The search field: tells its owner when it takes the keyboard focus.
class VDLNoteFindTextField : public plat::TextField {
public:
    using plat::TextField::TextField;
    QString class_name() const override { return QStringLiteral("VDLNoteFindTextField"); }
    std::function<void(bool)> focus_handler;
    bool becomeFirstResponder() override;
};

// The rounded group around the search field: the magnifier, the options
// button, the field and its clear button. Its outline is the accent colour
// while the field has the focus.
class VDLNoteFindFieldView : public plat::View {
public:
    explicit VDLNoteFindFieldView(plat::Rect frame = {});
    QString class_name() const override { return QStringLiteral("VDLNoteFindFieldView"); }
    // Builds the subviews; `bar` is the target of the buttons.
    void build(const std::shared_ptr<plat::Responder>& bar);

    bool editing() const { return m_editing; }
    void setEditing(bool editing);
    const std::shared_ptr<plat::TextField>& icon_view() const { return m_icon_view; }
    const std::shared_ptr<plat::Button>& options_button() const { return m_options_button; }
    const std::shared_ptr<VDLNoteFindTextField>& text_field() const { return m_text_field; }
    const std::shared_ptr<plat::Button>& clear_button() const { return m_clear_button; }

    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    void layout() override;
    void resetCursorRects() override;

private:
    bool m_editing = false;
    std::shared_ptr<plat::TextField> m_icon_view;
    std::shared_ptr<plat::Button> m_options_button;
    std::shared_ptr<VDLNoteFindTextField> m_text_field;
    std::shared_ptr<plat::Button> m_clear_button;
};

// The strip laid over the top of a note's editor while the user finds text
// in it. Every match is highlighted as the user types (the current one more
// strongly), the editor scrolls to the current match and a counter shows
// "n of m"; Return, Shift-Return and the chevrons step through the matches
// with wrap-around. Highlights are temporary attributes of the text view's
// layout manager: they never reach the note's text, its undo history or its
// file.
//
// Made with make(); main thread only.
class VDLNoteFindBarView : public plat::View, public plat::TextFieldDelegate {
public:
    static inline const QString CaseSensitiveKey = QStringLiteral("LarkspanFindCaseSensitive");
    static inline const QString WholeWordKey = QStringLiteral("LarkspanFindWholeWord");
    static inline const QString RegularExpressionKey = QStringLiteral("LarkspanFindRegularExpression");
    // Text edits are followed once per burst, this long after the last.
    static constexpr double text_change_delay_seconds = 0.05;
    // What the replace row adds to the bar's height.
    static constexpr double replace_row_height = 36;

    static std::shared_ptr<VDLNoteFindBarView> make(plat::Rect frame = {});
    explicit VDLNoteFindBarView(plat::Rect frame = {});
    ~VDLNoteFindBarView() override;
    QString class_name() const override { return QStringLiteral("VDLNoteFindBarView"); }

    // The row of the search field, its counter and buttons.
    static double find_row_height() { return 44; }
    // The bar's height now: while replacing, the replace field and its
    // button take a second row, so that in a narrow editor both fields keep
    // room to show their text.
    double bar_height() const {
        return m_replace_mode ? find_row_height() + replace_row_height : find_row_height();
    }

    // Every match of `search` in `text`, in text order, never overlapping
    // and never empty. A pattern that does not compile finds nothing.
    static std::vector<plat::Range> compute_matches(const QString& search, const QString& text,
                                                    VDLFindOptions options);
    // The options as the user defaults hold them now.
    static VDLFindOptions current_options();

    void setFind_delegate(const std::weak_ptr<VDLNoteFindBarViewProtocol>& delegate) {
        m_find_delegate = delegate;
    }
    std::shared_ptr<plat::TextView> text_view() const { return m_text_view.lock(); }
    void setText_view(const std::shared_ptr<plat::TextView>& text_view);

    // Starts searching; a text replaces the field's content.
    void activate(const std::optional<QString>& text);
    // Stops searching; the editor's selection becomes the current match.
    void deactivate();
    bool is_active() const { return m_active; }
    bool highlighted() const { return m_highlighted; }
    void find_next();
    void find_previous();

    // Replacing: the replace field and its button show under the search
    // field while replace_mode is on.
    bool replace_mode() const { return m_replace_mode; }
    void setReplace_mode(bool on);
    QString replace_text() const;
    // Every match of the current search replaced by `replacement` (taken
    // literally) as one change of the note: one undo step puts the text
    // back exactly. Answers how many were replaced; 0 when the editor
    // refused the change.
    std::int64_t replace_all(const QString& replacement);
    void replace_all_pressed();

    // Actions of the bar's controls.
    void previous_pressed();
    void next_pressed();
    void close_pressed();
    void clear_pressed();
    void toggle_options_menu();
    void toggle_option(plat::MenuItem& item);

    // The search field's delegate.
    void controlTextDidChange(plat::TextField& field) override;
    void controlTextDidEndEditing(plat::TextField& field) override;
    bool control_textView_doCommandBySelector(plat::TextField& field, const QString& selector) override;

    QString search_text() const;
    const std::vector<plat::Range>& matches() const { return m_matches; }
    std::int64_t current_index() const { return m_current_index; }
    QString counter_text() const;

    const std::shared_ptr<VDLNoteFindFieldView>& field_view() const { return m_field_view; }
    const std::shared_ptr<plat::TextField>& counter_label() const { return m_counter_label; }
    const std::shared_ptr<plat::Button>& prev_button() const { return m_prev_button; }
    const std::shared_ptr<plat::Button>& next_button() const { return m_next_button; }
    const std::shared_ptr<plat::Button>& close_button() const { return m_close_button; }
    const std::shared_ptr<plat::Menu>& options_menu() const { return m_options_menu; }
    const std::shared_ptr<plat::TextField>& replace_field() const { return m_replace_field; }
    const std::shared_ptr<plat::Button>& replace_all_button() const { return m_replace_all_button; }

    // The background swallows clicks: they never reach the editor below.
    void mouseDown(const plat::Event& e) override;
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    void layout() override;
    void resetCursorRects() override;

private:
    void build();
    void layout_replace_row(double width);
    static bool option(const QString& key);
    void update_option_states();
    void start_observing();
    void stop_observing();
    void text_did_change();
    void update_matches(bool reset);
    void apply_highlights();
    void remove_highlights();
    void update_counter();
    void scroll_to_current();
    std::shared_ptr<plat::Button> bar_button(const QString& symbol, const QString& tooltip,
                                             std::function<void()> action);
    void update_clear_button();

    bool m_highlighted = false;
    bool m_active = false;
    std::weak_ptr<plat::TextView> m_text_view;
    std::weak_ptr<VDLNoteFindBarViewProtocol> m_find_delegate;
    std::shared_ptr<VDLNoteFindFieldView> m_field_view;
    std::shared_ptr<plat::TextField> m_counter_label;
    std::shared_ptr<plat::Button> m_prev_button;
    std::shared_ptr<plat::Button> m_next_button;
    std::shared_ptr<plat::Button> m_close_button;
    std::shared_ptr<plat::Menu> m_options_menu;
    std::shared_ptr<plat::TextField> m_replace_field;
    std::shared_ptr<plat::Button> m_replace_all_button;
    bool m_replace_mode = false;
    std::shared_ptr<plat::MenuItem> m_case_item;
    std::shared_ptr<plat::MenuItem> m_word_item;
    std::shared_ptr<plat::MenuItem> m_regex_item;
    std::vector<plat::Range> m_matches;
    std::int64_t m_current_index = -1;
    std::optional<plat::ObserverToken> m_text_change_observer;
    // The range the highlights were put on, so that they come off exactly.
    plat::Range m_highlighted_range{0, 0};
};
