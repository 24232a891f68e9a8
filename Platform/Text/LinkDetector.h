#pragma once

#include "Platform/Foundation/Range.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace plat {

// A link found in text: where it is, and the address it stands for.
struct DetectedLink {
    enum class Kind { Url, Email };
    Range range; // in UTF-16 units of the searched text
    QString url; // with a scheme: "http://" added to www. and bare hosts, "mailto:" to addresses
    Kind kind = Kind::Url;
    friend bool operator==(const DetectedLink&, const DetectedLink&) = default;
};

// Finds links in plain text: addresses with a scheme ("https://…",
// "mailto:…", any "scheme://…"), hosts beginning with "www.", bare domains
// ("example.com/path") and e-mail addresses. Bare domains and addresses need
// a known top-level domain (or an internationalised one), so "e.g.",
// "file.txt" and "3.14" are not links. Host names may hold any letters
// (internationalised hosts are kept as written). Trailing punctuation
// (".,:;!?'\"*_~") and unbalanced closing brackets are left out of the link.
// A link never starts right after a letter, digit or one of "@._%+-/".
// Thread-safe.
class LinkDetector {
public:
    // The first link that lies inside `range` (capped to the text); the text
    // before the range is seen, so a link is never found in the middle of a word.
    static std::optional<DetectedLink> first_link(QStringView text, Range range);
    static std::vector<DetectedLink> links_in(QStringView text, Range range);
    // What links_in finds, searched with the regular expression that
    // defines the candidates; the searches above are written by hand to
    // find the same, and tests hold them to it.
    static std::vector<DetectedLink> links_by_expression(QStringView text, Range range);
};

} // namespace plat
