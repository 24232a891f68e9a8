#pragma once

#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/Value.h"

#include <QString>

#include <memory>
#include <vector>

namespace plat {

enum class TextTabAlignment : std::uint8_t { Left, Center, Right };

// A tab stop: where it stands (points from the container's leading edge)
// and how text aligns on it.
struct TextTab {
    TextTabAlignment alignment = TextTabAlignment::Left;
    double location = 0;
    friend bool operator==(const TextTab&, const TextTab&) = default;
};

// One level of a list that a paragraph belongs to; the marker format names
// the marker ("{disc}", "{decimal}.", "{check}", ...).
struct TextList {
    QString markerFormat;
    friend bool operator==(const TextList&, const TextList&) = default;
};

// How a paragraph is laid out. Mutable; copies made by copy() keep the
// dynamic class, so subclasses that add no field (the framework tells its
// list, quote and code-block paragraphs apart by class alone) survive
// copying, comparison and archiving. Equal only to a style of the same class
// with equal fields.
//
// A subclass derives through ParagraphStyleSubclass (below), which gives it
// copy(); it overrides class_name() and registers itself in the
// ClassRegistry. One with fields of its own also overrides is_equal and the
// coder calls, each calling its base first.
//
// A style placed in a text's attributes must not change afterwards: change
// a copy and set that.
class ParagraphStyle : public Object, public Coding {
public:
    // 12 left tab stops, 28 points apart, from 28 on.
    static const std::vector<TextTab>& default_tab_stops();

    ParagraphStyle();
    ~ParagraphStyle() override;
    ParagraphStyle(const ParagraphStyle&);
    ParagraphStyle& operator=(const ParagraphStyle&);

    // A new style of the same class with the same fields.
    virtual std::shared_ptr<ParagraphStyle> copy() const;

    double headIndent() const { return m_head_indent; }
    void setHeadIndent(double v) { m_head_indent = v; }
    double firstLineHeadIndent() const { return m_first_line_head_indent; }
    void setFirstLineHeadIndent(double v) { m_first_line_head_indent = v; }
    // The default stops until set.
    const std::vector<TextTab>& tabStops() const { return m_tab_stops; }
    void setTabStops(std::vector<TextTab> v) { m_tab_stops = std::move(v); }
    void addTabStop(TextTab tab);
    // Past the last tab stop, stops every this many points; 0: none.
    double defaultTabInterval() const { return m_default_tab_interval; }
    void setDefaultTabInterval(double v) { m_default_tab_interval = v; }
    // Points added between the lines of the paragraph.
    double lineSpacing() const { return m_line_spacing; }
    void setLineSpacing(double v) { m_line_spacing = v; }
    // Points added after the paragraph.
    double paragraphSpacing() const { return m_paragraph_spacing; }
    void setParagraphSpacing(double v) { m_paragraph_spacing = v; }
    // Outermost list first; empty outside lists.
    const std::vector<TextList>& textLists() const { return m_text_lists; }
    void setTextLists(std::vector<TextList> v) { m_text_lists = std::move(v); }
    // The heading level (1 to 6) rich text gave the paragraph; 0: none.
    int headerLevel() const { return m_header_level; }
    void setHeaderLevel(int v) { m_header_level = v; }

    QString class_name() const override { return QStringLiteral("plat.ParagraphStyle"); }
    bool is_equal(const Object& other) const override;
    QString description() const override;
    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

private:
    double m_head_indent = 0;
    double m_first_line_head_indent = 0;
    std::vector<TextTab> m_tab_stops;
    double m_default_tab_interval = 0;
    double m_line_spacing = 0;
    double m_paragraph_spacing = 0;
    std::vector<TextList> m_text_lists;
    int m_header_level = 0;
};

// Base of a paragraph-style subclass: `class QuoteStyle : public
// ParagraphStyleSubclass<QuoteStyle, BaseStyle>`. Gives copy() for Derived.
template <class Derived, class Base = ParagraphStyle> class ParagraphStyleSubclass : public Base {
public:
    using Base::Base;
    std::shared_ptr<ParagraphStyle> copy() const override {
        return std::make_shared<Derived>(static_cast<const Derived&>(*this));
    }
};

} // namespace plat
