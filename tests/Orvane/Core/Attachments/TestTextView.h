#pragma once

// A text view for the command tests: the headless view with a selection,
// an id, an appearance and a count of typing-attribute resets.

#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/TextStorage.h"

class TestTextView : public KLPMarkdownDummyTextView {
public:
    explicit TestTextView(const plat::AttributedString& text = {},
                          QString guid = QStringLiteral("TEXT-VIEW-1"))
        : m_guid(std::move(guid)) {
        setStorage(std::make_shared<plat::TextStorage>(text));
    }

    plat::Range selection{0, 0};
    bool dark = false;
    std::optional<plat::Color> dark_color;
    int typing_resets = 0;
    // Times the view was told that its note changed (klp_didChangeText).
    int text_changes = 0;

    QString klp_guid() override { return m_guid; }
    bool klp_dark_mode() const override { return dark; }
    std::optional<plat::Color> klp_attachment_color_dark_mode() const override { return dark_color; }
    plat::Range klp_selected_range() const override { return selection; }
    void klp_set_selected_range(plat::Range range) override { selection = klp_cap_range(range); }
    plat::Range klp_selected_content() const override { return klp_cap_range(selection); }
    plat::Range klp_selected_line_range() const override {
        return plat::line_range(klp_string(), klp_selected_content());
    }
    void klp_reset_typing_attributes() override { ++typing_resets; }
    void klp_didChangeText() override { ++text_changes; }

private:
    QString m_guid;
};
