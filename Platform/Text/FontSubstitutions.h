#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <span>

namespace plat {

// Font families that documents, themes and default styles name but that are
// not free, each with the installed free families that stand in for it
// (first installed wins). One table for the whole program.
struct FontSubstitution {
    const char* family;       // as documents spell it ("Avenir Next")
    QStringList replacements; // in order of preference
};

std::span<const FontSubstitution> font_substitutions();

// The entry for a family or PostScript name: the longest table family whose
// compact form (lower case, without spaces, hyphens and underscores) begins
// the compact form of `name`. `face_rest` receives what follows the family
// ("AvenirNext-DemiBold" → the "Avenir Next" entry and "demibold").
const FontSubstitution* find_font_substitution(QStringView name, QString* face_rest = nullptr);

} // namespace plat
