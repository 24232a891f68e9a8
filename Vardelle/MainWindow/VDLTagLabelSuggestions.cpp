/*
 * Turns the text typed after a tag sign into a list of suggestions, by filtering the state's label
 * monitor by kind and name.
 */
#include "Vardelle/MainWindow/VDLTagLabelSuggestions.h"

#include "Orvane/Core/Objects/KLPSuggestionObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Store/ListMonitor.h"
#include "Platform/Text/AttributedString.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Store/VDLLabel.h"

std::optional<QList<std::shared_ptr<KLPSuggestionObject>>>
VDLTagLabelSuggestions::alternative_suggestion_objects(const QString& text, VDLState* state) {
    if (text.size() < 2 || !state)
        return std::nullopt;
    QList<std::shared_ptr<KLPSuggestionObject>> suggestions;
    // A missing monitor gives an empty list, not none, so the caller can tell "no matches" from
    // "not handled here".
    const std::shared_ptr<plat::ListMonitor> monitor = state->monitor_label();
    if (!monitor)
        return suggestions;
    // The first character is dropped unchecked. For "#Wo" the query is "wo", which also matches
    // inside a name: "Homework" yields the tag "#homework" with the line "Homework".
    const QString query = text.mid(1).toLower();
    for (const auto& object : monitor->objects()) {
        const auto label = std::dynamic_pointer_cast<VDLLabel>(object);
        if (!label || label->label_typex() != int(label_type::generic))
            continue;
        const QString name = label->name();
        if (name.isEmpty() || !name.toLower().contains(query))
            continue;
        const QString tag_name = QStringLiteral("#") + name.toLower();
        auto suggestion = std::make_shared<KLPSuggestionObject>();
        suggestion->attributed_string = std::make_shared<plat::AttributedString>(tag_name);
        suggestion->tag = std::make_shared<KLPTagObject>();
        suggestion->tag->setName(tag_name);
        suggestion->tag->setLine(name);
        suggestions << suggestion;
    }
    return suggestions;
}
