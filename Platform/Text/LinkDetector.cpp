#include "Platform/Text/LinkDetector.h"

#include "Platform/Text/RegularExpression.h"

#include <QSet>

#include <functional>

namespace plat {

namespace {

// Groups: 1 scheme address, 2 mailto address, 3 e-mail address, 4 www. host,
// 5 bare host. Alternatives are tried in this order at each position.
// Only the scheme, "mailto:" and "www." ignore case. Letters and digits
// are named as sets that already hold both cases, plus U+0345 (a combining
// mark that folds to a Greek letter, so a case-insensitive letter set holds
// it): asking the engine to close these large sets over case took about a
// tenth of a second when the expression was first built.
const RegularExpression& link_pattern() {
    static const RegularExpression pattern = [] {
        const QString alnum = QStringLiteral("\\p{L}\\p{N}\\x{0345}");
        const QString label = QStringLiteral("[") + alnum + QStringLiteral("](?:[") + alnum +
                              QStringLiteral("\\-]*[") + alnum + QStringLiteral("])?");
        const QString host = label + QStringLiteral("(?:\\.") + label + QStringLiteral(")+");
        const QString tail = QStringLiteral("(?::\\d{1,5})?(?:[/?#][^\\s<>\"]*)?");
        const QString p = QStringLiteral("(?<![") + alnum + QStringLiteral("@._%+\\-/])(?:") +
                          QStringLiteral("((?i:[a-z][a-z0-9+.\\-]*://)[^\\s<>\"]+)") +
                          QStringLiteral("|((?i:mailto:)[^\\s<>\"@]+@[^\\s<>\"]+)") +
                          QStringLiteral("|([") + alnum + QStringLiteral("._%+\\-]+@") + host + QStringLiteral(")") +
                          QStringLiteral("|((?i:www\\.)") + host + tail + QStringLiteral(")") +
                          QStringLiteral("|(") + host + tail + QStringLiteral("))");
        return RegularExpression::compile(p).value();
    }();
    return pattern;
}

// Top-level domains that a bare host or an e-mail address may end in.
// Country codes that read as common file extensions (md, py, sh, rs, pl, ps,
// cc, so) are left out on purpose.
bool known_top_level_domain(QStringView tld) {
    static const QSet<QString> known = [] {
        const char* const list[] = {
            "com",    "net",    "org",  "edu",  "gov",    "mil",  "int",   "info",  "biz",  "io",    "co",
            "ai",     "app",    "dev",  "me",   "tv",     "us",   "uk",    "de",    "fr",   "it",    "es",
            "nl",     "be",     "ch",   "at",   "se",     "no",   "dk",    "fi",    "cz",   "ru",    "ua",
            "jp",     "cn",     "kr",   "in",   "au",     "nz",   "ca",    "br",    "mx",   "ar",    "cl",
            "za",     "eu",     "asia", "xyz",  "online", "site", "tech",  "store", "blog", "cloud", "news",
            "shop",   "art",    "page", "club", "design", "ie",   "pt",    "gr",    "hu",   "ro",    "sk",
            "si",     "hr",     "rs",   "bg",   "lt",     "lv",   "ee",    "is",    "lu",   "li",    "tr",
            "il",     "ae",     "sa",   "pk",   "id",     "my",   "sg",    "hk",    "tw",   "th",    "vn",
            "ph",     "ly",     "gl",   "gg",   "to",     "fm",   "mobi",  "name",  "pro",  "aero",  "coop",
            "museum", "travel", "jobs", "tel",  "email",  "link", "social"};
        QSet<QString> set;
        for (const char* t : list)
            set.insert(QString::fromLatin1(t));
        return set;
    }();
    if (tld.startsWith(u"xn--", Qt::CaseInsensitive))
        return tld.size() > 4;
    bool ascii = true;
    for (QChar c : tld) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            if (!c.isLetter() && !c.isMark())
                return false;
        }
    }
    if (!ascii)
        return tld.size() >= 2; // an internationalised top-level domain
    return known.contains(tld.toString().toLower());
}

bool host_has_known_tld(QStringView host) {
    const qsizetype dot = host.lastIndexOf(u'.');
    return dot >= 0 && known_top_level_domain(host.mid(dot + 1));
}

// The link without trailing punctuation and unbalanced closing brackets.
qsizetype trimmed_length(QStringView link) {
    qsizetype end = link.size();
    while (end > 0) {
        const QChar c = link[end - 1];
        if (QStringView(u".,:;!?'\"*_~").contains(c)) {
            --end;
            continue;
        }
        const QChar open = c == u')' ? u'(' : c == u']' ? u'[' : c == u'}' ? u'{' : QChar();
        if (!open.isNull() && link.first(end).count(open) < link.first(end).count(c)) {
            --end;
            continue;
        }
        break;
    }
    return end;
}

QStringView host_of(QStringView address) {
    qsizetype end = 0;
    while (end < address.size() && !QStringView(u":/?#").contains(address[end]))
        ++end;
    return address.first(end);
}

std::optional<DetectedLink> accept(QStringView text, const RegexMatch& m) {
    int group = 1;
    while (group <= 5 && !m.range_at(group).found())
        ++group;
    const Range r = m.range();
    const QStringView found = text.mid(r.location, r.length);
    const qsizetype length = trimmed_length(found);
    const QStringView link = found.first(length);
    DetectedLink out;
    out.range = {r.location, length};
    switch (group) {
    case 1: {
        const qsizetype sep = link.indexOf(u"://");
        if (sep < 0 || sep + 3 >= link.size())
            return std::nullopt;
        out.url = link.toString();
        break;
    }
    case 2:
        if (link.indexOf(u'@') + 1 >= link.size())
            return std::nullopt;
        out.url = link.toString();
        out.kind = DetectedLink::Kind::Email;
        break;
    case 3:
        if (!host_has_known_tld(link.mid(link.indexOf(u'@') + 1)))
            return std::nullopt;
        out.url = QStringLiteral("mailto:") + link.toString();
        out.kind = DetectedLink::Kind::Email;
        break;
    case 4:
    case 5:
        if (!host_has_known_tld(host_of(link)))
            return std::nullopt;
        out.url = QStringLiteral("http://") + link.toString();
        break;
    default:
        return std::nullopt;
    }
    return out;
}

// Walks the candidates in order; a rejected candidate moves the search on by
// one position only, since a shorter link may start inside it.
void for_each_link(QStringView text, Range range, const std::function<bool(DetectedLink&&)>& visit) {
    if (!range.found() || range.location > text.size() || range.length < 0)
        return;
    const Range window = range_capped(range, text.size());
    const RegularExpression& pattern = link_pattern();
    Index position = window.location;
    while (position < window.max()) {
        const auto m = pattern.first_match(text, {position, window.max() - position},
                                           RegularExpression::WithoutAnchoringBounds);
        if (!m)
            return;
        if (auto link = accept(text, *m)) {
            position = link->range.max();
            if (!visit(std::move(*link)))
                return;
        } else {
            position = m->range().location + 1;
        }
    }
}

} // namespace

std::vector<DetectedLink> LinkDetector::links_in(QStringView text, Range range) {
    std::vector<DetectedLink> links;
    for_each_link(text, range, [&links](DetectedLink&& link) {
        links.push_back(std::move(link));
        return true;
    });
    return links;
}

std::optional<DetectedLink> LinkDetector::first_link(QStringView text, Range range) {
    std::optional<DetectedLink> first;
    for_each_link(text, range, [&first](DetectedLink&& link) {
        first = std::move(link);
        return false;
    });
    return first;
}

} // namespace plat
