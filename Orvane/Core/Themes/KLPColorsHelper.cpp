/*
 * Builds a fixed list of eleven named colours on the first request and hands out that same list
 * from then on.
 */
#include "Orvane/Core/Themes/KLPColorsHelper.h"

#include "Orvane/Core/Utils/KLPLocalization.h"

namespace {

// Hues are fractions n/360 computed in single precision.
plat::Color hsb(int degrees, double saturation, double brightness) {
    // For 50 degrees this is about 0.1389, rounded to float and then widened; dividing in double
    // would give slightly different hues.
    return plat::Color::hsb(double(float(degrees) / 360.0f), saturation, brightness);
}

KLPColorNameList make_list() {
    struct Entry {
        const char* code;
        const char* name;
        plat::Color color;
    };
    // The order here is the order of the list. The last two have no saturation, so their hue has
    // no effect and they are greys of 40% and 70% brightness.
    const Entry entries[] = {
        {"yellow", "Yellow", hsb(50, 1, 1)},
        {"red", "Red", plat::Color::named(plat::NamedColor::Red)},
        {"orange", "Orange", hsb(35, 1, 1)},
        {"green", "Green", hsb(130, 1, 0.8)},
        {"blue", "Blue", hsb(210, 1, 1)},
        {"cyan", "Cyan", hsb(190, 1, 1)},
        {"magenta", "Magenta", hsb(307, 1, 1)},
        {"purple", "Purple", hsb(270, 1, 1)},
        {"brown", "Brown", hsb(34, 1, 0.5)},
        {"black", "Black", plat::Color::hsb(0.75, 0, 0.4)},
        {"white", "White", plat::Color::hsb(0.75, 0, 0.7)},
    };
    KLPColorNameList list;
    for (const Entry& e : entries)
        list.push_back(std::make_shared<const KLPColorName>(QString::fromLatin1(e.code),
                                                            KLPLocalizedString(QString::fromLatin1(e.name)), e.color));
    return list;
}

} // namespace

const KLPColorNameList& KLPColorsHelper::util_color_objects() {
    // The names are localised once, at the first call, and do not follow a later change of
    // language.
    static const KLPColorNameList list = make_list();
    return list;
}
