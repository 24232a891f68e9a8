#pragma once

#include "Platform/Text/AttributedString.h"

#include <memory>

namespace plat {
class Color;
class Font;
class TextView;
} // namespace plat

// The feedback window's texts that the user can select and copy but not
// change (messages, their status and reasons, the notice banner): a text
// view without background or margins, so that its text lies exactly where
// its owner measured it with plat::string_size.
namespace VDLFeedbackSelectableText {

plat::AttributeDictionary attributes(const plat::Font& font, const plat::Color& color);
std::shared_ptr<plat::TextView> make(const plat::AttributedString& text);
// Replaces the text of a view made by make().
void show(plat::TextView& view, const plat::AttributedString& text);

} // namespace VDLFeedbackSelectableText
