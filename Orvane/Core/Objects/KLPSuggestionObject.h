#pragma once

#include <memory>

namespace plat {
class AttributedString;
}

class KLPTagObject;

// One entry of the tag suggestion list.
struct KLPSuggestionObject {
    // The title shown.
    std::shared_ptr<plat::AttributedString> attributed_string;
    // The suggested tag.
    std::shared_ptr<KLPTagObject> tag;
};
