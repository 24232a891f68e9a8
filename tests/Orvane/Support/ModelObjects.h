#pragma once

#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"

// Model objects as tests need them, each with a new uuid.

inline std::shared_ptr<KLPTagObject> make_tag(const QString& name, std::int64_t count = 0) {
    auto tag = std::make_shared<KLPTagObject>();
    tag->setName(name);
    tag->setCount(count);
    return tag;
}

// A heading of level 1 unless told otherwise (outline types 10 to 15).
inline std::shared_ptr<KLPOutlineObject> make_heading(const QString& name, unsigned outline_type = 10) {
    auto heading = KLPOutlineObject::Object();
    heading->setName(name);
    heading->setOutline_type(outline_type);
    return heading;
}
