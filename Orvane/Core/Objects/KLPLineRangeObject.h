#pragma once

#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <QString>

#include <memory>

namespace plat {
class AttributedString;
}

// A line being sorted: its text lower-cased and trimmed (the sort key), the
// line with its attributes, and where it stood.
struct KLPLineRangeObject {
    QString line;
    std::shared_ptr<plat::AttributedString> attr_line;
    plat::Range line_range{0, 0};
};

// Any object with a range.
struct KLPObjectWithRange {
    plat::Value obj;
    plat::Range range{0, 0};
};
