#pragma once

// Shared by the editing-hook and command-dispatch tests: the body text
// attributes (in the pinned fonts of ThemesTestSupport.h) and ranges as text.

#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"

namespace editor_test {

inline plat::ValueMap body() {
    return {{plat::AttributeKey::Font,
             plat::font_value(plat::FontManager::shared().font_named_or_system("Lato-Regular", 14))}};
}

inline QString range_text(plat::Range r) {
    return plat::format("{%lld, %lld}", {r.location, r.length});
}

} // namespace editor_test
