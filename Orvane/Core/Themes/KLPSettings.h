#pragma once

#include "Orvane/Core/Themes/KLPThemeManager.h"

#include <memory>

class KLPThemeObject;

// The themes the application registers at start-up, and the named presets
// it can build. Each preset call answers a new theme.
class KLPSettings {
public:
    // The default theme alone.
    static KLPThemeList create_themes();

    static std::shared_ptr<KLPThemeObject> debug_theme();
    static std::shared_ptr<KLPThemeObject> monospace_theme();
    static std::shared_ptr<KLPThemeObject> modern_theme();
    static std::shared_ptr<KLPThemeObject> compact_theme();
    static std::shared_ptr<KLPThemeObject> antique_theme();
    static std::shared_ptr<KLPThemeObject> Optima_theme();
    static std::shared_ptr<KLPThemeObject> handwriting_theme();
};
