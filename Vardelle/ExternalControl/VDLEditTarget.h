#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <QString>

#include <memory>

namespace plat {
class AttributedString;
class MutableAttributedString;
class TextStorage;
} // namespace plat

// What every edit command reads and changes a note's text through, whether
// the note is open in an editor (VDLLiveEditor) or was opened off screen
// (VDLHeadlessNote). Main thread only.
class VDLEditTarget {
public:
    virtual ~VDLEditTarget() = default;

    // The note's current text.
    virtual std::shared_ptr<plat::TextStorage> text_storage() const = 0;
    // The attributes new plain text gets (the theme's body text).
    virtual plat::ValueMap typing_attributes() const = 0;
    // Replaces the range by `text`; refuses (VDLCommandError) a range
    // outside the text, or what the target does not let change.
    virtual void replace_range(plat::Range range, const plat::AttributedString& text) = 0;
    // Markdown formatted as this note's text.
    virtual plat::MutableAttributedString attributed_from_markdown(const QString& markdown) = 0;
    // The attributes of a #tag named `name` ("#" included) in this note.
    virtual plat::ValueMap tag_attributes(const QString& name) = 0;

    // Checks a replacement before anything changes, so that a command with
    // several replacements does all of them or none; the same refusals as
    // replace_range.
    virtual void check_range(plat::Range range) const = 0;
};

// The refusal for a range outside a text of `length` units.
[[noreturn]] void refuse_range_outside(plat::Range range, qsizetype length);
// Refuses a range that does not lie within a text of `length` units.
void check_range_inside(plat::Range range, qsizetype length);

// The attributes with every block key (paragraph style, list, quote and
// code marks) set to those of the character at `index`, which keep a line's
// kind when pieces of it get new attributes.
plat::ValueMap copy_block_attributes(const plat::AttributedString& text, qsizetype index,
                                     plat::ValueMap attributes);
// The attributes of the character at `index` without the attachment, tag
// and tag-identity keys; `fallback` when the index is outside the text. New
// text that takes the look of the text it replaces never becomes a tag by
// that alone.
plat::ValueMap plain_attributes_at(const plat::AttributedString& text, qsizetype index,
                                   const plat::ValueMap& fallback);
