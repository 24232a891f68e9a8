#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class VDLState;
struct KLPSuggestionObject;

// The editor pane's answer to the editor's request for tag completions: the
// library's tag labels, as the selection state's label monitor lists them
// (the sidebar's order), whose lower-cased name contains what was typed
// after the "#". Main thread only.
struct VDLTagLabelSuggestions {
    // None for a text shorter than 2 characters or without a state (the
    // editor then completes from the note's own tags); otherwise the
    // matching labels, each titled and named "#" + the name in lower case,
    // its line the name as stored; an empty list when none matches.
    static std::optional<QList<std::shared_ptr<KLPSuggestionObject>>>
    alternative_suggestion_objects(const QString& text, VDLState* state);
};
