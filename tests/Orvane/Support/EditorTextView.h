#pragma once

// The headless view dressed as an editor: it has an editor text view (for
// marked text and redrawing) over the same storage, a selection, typing and
// link text attributes it keeps, note and link colours, and changes it can
// refuse. Needs a QGuiApplication.

#include "Orvane/Core/Attachments/KLPBaseTextAttachment.h"
#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Platform/Foundation/TextLines.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/TextView.h"

#include <QStringList>

class EditorTextView : public KLPMarkdownDummyTextView {
public:
    explicit EditorTextView(const plat::AttributedString& text = {}) {
        ns_view->textStorage()->setAttributedString(text);
        setStorage(ns_view->textStorage());
    }

    std::shared_ptr<plat::TextView> ns_view = std::make_shared<plat::TextView>();
    plat::Range selection{0, 0};
    plat::ValueMap typing;
    plat::ValueMap link_attributes;
    std::optional<plat::Color> note_color;
    std::optional<plat::Color> link_color;
    bool refuse_changes = false;
    // "should <location>,<length> <replacement>" and "did change", in order.
    QStringList changes;

    std::shared_ptr<plat::TextView> klp_ns_text_view() const override { return ns_view; }
    plat::Range klp_selected_range() const override { return selection; }
    void klp_set_selected_range(plat::Range range) override { selection = klp_cap_range(range); }
    plat::Range klp_selected_content() const override { return klp_cap_range(selection); }
    plat::Range klp_selected_line_range() const override {
        return plat::line_range(klp_string(), klp_selected_content());
    }
    plat::ValueMap klp_typing_attributes() const override { return typing; }
    void klp_set_typing_attributes(const plat::ValueMap& attributes) override { typing = attributes; }
    void klp_setLinkTextAttributes(const plat::ValueMap& attributes) override {
        link_attributes = attributes;
    }
    std::optional<plat::Color> klp_color_preference() const override { return note_color; }
    std::optional<plat::Color> klp_link_color_preference() const override { return link_color; }
    bool klp_shouldChangeTextInRange(plat::Range range, const QString& replacement) override {
        changes << QStringLiteral("should %1,%2 %3").arg(range.location).arg(range.length).arg(replacement);
        return !refuse_changes;
    }
    void klp_didChangeText() override { changes << QStringLiteral("did change"); }
};

// An attachment that counts what it is told of theme and colour changes.
class CountingAttachment : public KLPBaseTextAttachment {
public:
    int theme_updates = 0;
    int color_updates = 0;
    void klp_updated_theme() override { ++theme_updates; }
    void klp_updated_color() override { ++color_updates; }
};
