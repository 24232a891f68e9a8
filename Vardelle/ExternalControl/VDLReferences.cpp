#include "Vardelle/ExternalControl/VDLReferences.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLCommandCatalogue.h"

std::shared_ptr<const KLPColorName> color_named(const QString& text, const QString& cmd) {
    const QString key = text.trimmed().toLower();
    for (const auto& colour : KLPColorsHelper::util_color_objects()) {
        if (colour->code().toLower() == key || colour->name().toLower() == key)
            return colour;
    }
    throw VDLCommandError{cmd + QStringLiteral(": \u201C") + text + QStringLiteral("\u201D is not a note colour. The colours are: ") +
                          catalogue_colour_list() + QLatin1Char('.')};
}
