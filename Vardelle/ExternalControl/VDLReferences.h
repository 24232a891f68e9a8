#pragma once

#include <QString>

#include <memory>

class KLPColorName;

// Turns the texts with which clients name things into the program's records;
// a text that names nothing is refused with a VDLCommandError.

// The note colour whose code or displayed name is `text` (trimmed, any
// case); the first in the colour list's order wins.
std::shared_ptr<const KLPColorName> color_named(const QString& text, const QString& cmd);
