#include "Platform/Text/FontSubstitutions.h"

#include <vector>

namespace plat {

namespace {

QString compact(QStringView name) {
    QString out;
    out.reserve(name.size());
    for (QChar c : name)
        if (c != u' ' && c != u'-' && c != u'_')
            out.append(c.toLower());
    return out;
}

// Free families from the packages in tools/packages.txt: Lato (a humanist
// sans with nine weights) for the geometric and humanist sans families,
// Liberation (metric-compatible) for the Helvetica/Arial, Times and Courier
// shapes, DejaVu for the remaining mono and serif faces, Comic Neue for the
// handwriting face. DejaVu Sans closes every list as the last resort.
const std::vector<FontSubstitution>& table() {
    static const std::vector<FontSubstitution> rows = {
        {"Avenir", {"Lato", "DejaVu Sans"}},
        {"Avenir Next", {"Lato", "DejaVu Sans"}},
        {"Avenir Next Condensed", {"Lato", "DejaVu Sans"}},
        {"Helvetica", {"Liberation Sans", "DejaVu Sans"}},
        {"Helvetica Neue", {"Liberation Sans", "DejaVu Sans"}},
        {"Arial", {"Liberation Sans", "DejaVu Sans"}},
        {"SF Pro Display", {"Lato", "DejaVu Sans"}},
        {"SF Pro Text", {"Lato", "DejaVu Sans"}},
        {"Barlow Semi Condensed", {"Lato", "DejaVu Sans"}},
        {"Optima", {"Lato", "DejaVu Sans"}},
        {"Futura", {"Lato", "DejaVu Sans"}},
        {"Gill Sans", {"Lato", "DejaVu Sans"}},
        {"Courier", {"Liberation Mono", "DejaVu Sans Mono"}},
        {"Courier New", {"Liberation Mono", "DejaVu Sans Mono"}},
        {"Menlo", {"DejaVu Sans Mono", "Liberation Mono"}},
        {"Monaco", {"DejaVu Sans Mono", "Liberation Mono"}},
        {"SF Mono", {"DejaVu Sans Mono", "Liberation Mono"}},
        {"Space Mono", {"DejaVu Sans Mono", "Liberation Mono"}},
        {"Akkurat Mono", {"DejaVu Sans Mono", "Liberation Mono"}},
        {"Times", {"Liberation Serif", "DejaVu Serif"}},
        {"Times New Roman", {"Liberation Serif", "DejaVu Serif"}},
        {"Georgia", {"DejaVu Serif", "Liberation Serif"}},
        {"Didot", {"Liberation Serif", "DejaVu Serif"}},
        {"Palatino", {"Liberation Serif", "DejaVu Serif"}},
        {"Chalkboard SE", {"Comic Neue", "DejaVu Sans"}},
        {"Marker Felt", {"Comic Neue", "DejaVu Sans"}},
    };
    return rows;
}

} // namespace

std::span<const FontSubstitution> font_substitutions() {
    return table();
}

const FontSubstitution* find_font_substitution(QStringView name, QString* face_rest) {
    const QString key = compact(name);
    const FontSubstitution* best = nullptr;
    qsizetype best_length = 0;
    for (const FontSubstitution& row : table()) {
        const QString family = compact(QString::fromLatin1(row.family));
        if (family.size() > best_length && key.startsWith(family)) {
            best = &row;
            best_length = family.size();
        }
    }
    if (best && face_rest)
        *face_rest = key.mid(best_length);
    return best;
}

} // namespace plat
