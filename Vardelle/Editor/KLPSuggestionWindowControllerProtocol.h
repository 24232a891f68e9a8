#pragma once

#include <memory>

class KLPTagObject;

// Told the tag the user picked from the suggestion list.
class KLPSuggestionWindowControllerProtocol {
public:
    virtual ~KLPSuggestionWindowControllerProtocol() = default;
    virtual void suggestion_selected_tag(const std::shared_ptr<KLPTagObject>& tag) = 0;
};
