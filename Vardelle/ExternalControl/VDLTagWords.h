#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <QString>

#include <functional>
#include <vector>

namespace plat {
class MutableAttributedString;
class AttributedString;
} // namespace plat

// The rules of #tag names shared by the commands that take a tag and the
// off-screen tag styling.

// The tag argument as a tag name: trimmed, leading "#" dropped, lower case.
// Refuses (VDLCommandError) an empty name and one that is not one word.
QString normalized_tag_name(const QString& tag, const QString& cmd);
// The ranges of the words of `text`: runs of characters outside the tag
// separators (control characters, white space, punctuation other than
// "#-_.\"); a surrogate pair never splits a word.
std::vector<plat::Range> tag_words(const QString& text);
// A word that stands for a tag: "#" and more, not "##".
bool is_tag_word(const QString& word);

// Marks the tags of the lines of (location, length) as tags and takes the
// tag look off words that stopped being tags; heading lines hold no tags.
// `tag_attributes` gives the attributes of a tag by its lower-cased text.
void style_tags_in_lines(plat::MutableAttributedString& storage, qsizetype location, qsizetype length,
                         const plat::ValueMap& plain_attributes,
                         const std::function<plat::ValueMap(const QString& name)>& tag_attributes);
