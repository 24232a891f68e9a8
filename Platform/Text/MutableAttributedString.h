#pragma once

#include "Platform/Text/AttributedString.h"

#include <span>
#include <utility>

namespace plat {

// What an edit changed, as reported to a text storage.
enum TextStorageEditActions : unsigned {
    TextStorageEditedAttributes = 1,
    TextStorageEditedCharacters = 2,
};

// An attributed string that can change.
//
// Plain text put in by replaceCharactersInRange (and so by the insert and
// append of a plain string) takes the attributes of the first character it
// replaces; when it replaces nothing, those of the character before it, or
// at the start of the text those of the character after it; in an empty text
// none.
//
// Ranges of the changing calls must lie inside the text (a bug otherwise:
// asserted, and cut to the text in release builds).
class MutableAttributedString : public AttributedString {
public:
    MutableAttributedString() = default;
    explicit MutableAttributedString(const QString& string, const AttributeDictionary& attributes = {})
        : AttributedString(string, attributes) {}
    explicit MutableAttributedString(const AttributedString& other) : AttributedString(other) {}
    explicit MutableAttributedString(AttributedString&& other) : AttributedString(std::move(other)) {}
    MutableAttributedString(const MutableAttributedString&) = default;
    MutableAttributedString& operator=(const MutableAttributedString&) = default;
    MutableAttributedString& operator=(const AttributedString& other);

    void replaceCharactersInRange(Range range, const QString& string);
    void replaceCharactersInRange(Range range, const AttributedString& string);
    // The same taking the characters and runs of `string`, which is left
    // empty: its attribute dictionaries move rather than being copied.
    void replaceCharactersInRange(Range range, AttributedString&& string);
    // Replaces the range by `string`, every character of which takes
    // `attributes`: what replacing it by an attributed string of one run
    // does (or, for an empty `string`, by an empty one), without making that
    // string. Runs join equal neighbours as after replaceCharactersInRange
    // and setAttributes. `string` may lie in this text.
    void replaceCharactersInRange(Range range, QStringView string, const AttributeDictionary& attributes);
    // The same with two dictionaries: the first `split` characters of
    // `string` take `head_attributes`, the rest `attributes` (a list line's
    // symbol and its text go in as one edit).
    void replaceCharactersInRange(Range range, QStringView string, Index split,
                                  const AttributeDictionary& head_attributes,
                                  const AttributeDictionary& attributes);
    void insertAttributedString(const AttributedString& string, Index index);
    void appendAttributedString(const AttributedString& string);
    // Appends `string` with `attributes`: what appending an attributed
    // string of one run does, without making that string first.
    void appendString(QStringView string, const AttributeDictionary& attributes);
    void deleteCharactersInRange(Range range);
    // Replaces the whole text and its attributes.
    void setAttributedString(const AttributedString& string);
    // The same with the characters and runs of `string`, which is left
    // empty: nothing is copied.
    void takeAttributedString(AttributedString&& string);

    // Moving between texts. A pass that works through a long text in a
    // window of its own hands the characters back and forth: these move
    // the runs (their attribute dictionaries are not copied, which for a
    // long text means touching nothing but the run table), and copy only
    // the characters.
    //
    // Takes the characters from `index` to the end out of this text and
    // answers them, with their attributes, as a text of their own.
    MutableAttributedString takeTailFromIndex(Index index);
    // The same into `tail`, which must be empty: the tail takes this text's
    // buffers, and this one keeps its head in the room `tail` had (an
    // emptied text keeps its room), so that a pass handing text back and
    // forth copies only what stays here and allocates nothing.
    void moveTailFromIndex(Index index, MutableAttributedString& tail);
    // Moves the first `length` characters of `source` (another text), with
    // their attributes, to the end of this text.
    void appendTakingHeadOf(MutableAttributedString& source, Index length);

    // Replaces every attribute over the range.
    void setAttributes(const AttributeDictionary& attributes, Range range);
    // Sets one attribute (more) over the range, keeping the others. A null
    // value removes the attribute (in addAttributes too).
    void addAttribute(const QString& key, const Value& value, Range range);
    void addAttributes(const AttributeDictionary& attributes, Range range);
    void removeAttribute(const QString& key, Range range);

    // Brackets a batch of changes. Nothing happens here; a text storage
    // reports the batch as one edit when the outermost bracket closes.
    virtual void beginEditing() {}
    virtual void endEditing() {}

    QString class_name() const override { return QStringLiteral("plat.MutableAttributedString"); }

protected:
    // Called after every change with what it changed: `range` is the changed
    // range as it was before the change, `delta` the change in length.
    virtual void edited(unsigned editedMask, Range range, Index delta) {
        (void)editedMask;
        (void)range;
        (void)delta;
    }

private:
    // Replaces the characters of [from, to) by `string` and their runs by
    // `runs` (ends relative to `from`, covering `string`), whose
    // dictionaries it moves from.
    void replace(Range range, QStringView string, std::span<Run> runs, unsigned mask);
    // Replaces the runs over [from, to) by `runs` (ends relative to `from`),
    // which cover `new_length` characters, coalescing around them; their
    // dictionaries are moved from. Called before the characters change: the
    // runs after the gap then follow the new length by themselves.
    void splice_runs(Index from, Index to, Index new_length, std::span<Run> runs);
    class SplicedPieces;
    // Replaces the characters [at, at + removed) by `text` at the text's
    // gap, which then follows them. `text` may lie in this text's buffer.
    void replace_text(Index at, Index removed, QStringView text);
    // Cuts the characters to the first `keep`, wherever the gap stands.
    void truncate_text(Index keep);
    // Takes out the first `count` characters.
    void remove_text_head(Index count);
    // Makes the text's gap at least `needed` characters wide.
    void widen_text_gap(Index needed);
    // Moves the gap of the run table to just before run `to`.
    void move_gap(std::size_t to);
    // Makes the gap at least `needed` slots wide.
    void widen_gap(std::size_t needed);
    // The runs for `length` characters of `attributes` (which differ from
    // run `i`'s) put in place of `range`, which lies inside run `i`: the run
    // is split in place, before the characters change. Answers false
    // (having changed nothing) where the new characters take the whole run
    // or join a neighbour, which the general splice handles.
    bool split_run(std::size_t i, Range range, Index length, const AttributeDictionary& attributes);
    // Rewrites the attributes of every run over `range` with `change`.
    template <class Change> void change_attributes(Range range, Change change);
    Range checked(Range range) const;
};

} // namespace plat
