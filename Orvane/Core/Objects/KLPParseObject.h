#pragma once

#include "Platform/Foundation/Range.h"

#include <QList>

#include <memory>

namespace plat {
class TextStorage;
}

// One line of a line pass over an edit.
struct KLPParseLineObject {
    // The line, line break included.
    plat::Range line_range{0, 0};
    // Position in the pass's list, from 0.
    unsigned index = 0;
    // The edited location lies strictly inside the line.
    bool edited_line = false;
};

// What a line pass works on: the storage's last edit and the lines around it.
struct KLPParseObject {
    std::shared_ptr<plat::TextStorage> text_storage;
    unsigned edited_mask = 0;
    plat::Range edited_range{0, 0};
    plat::Index delta = 0;
    QList<std::shared_ptr<KLPParseLineObject>> line_objects;
};
