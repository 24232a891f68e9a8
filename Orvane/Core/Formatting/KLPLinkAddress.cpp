#include "Orvane/Core/Formatting/KLPLinkAddress.h"

#include <array>
#include <utility>

namespace KLPLinkAddress {

namespace {

bool is_ascii_letter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool is_ascii_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Characters a strict parse keeps as they are in a path, and that end no
// path: no "%" (escapes are decoded or kept by rules of their own), no "?"
// or "#" (a query or fragment follows), no character a parse encodes.
bool is_plain_path_character(char16_t c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~' ||
           c == u'/';
}

// Where the path of a plain address begins ("scheme://site" in front of
// it, the path from the "/" after the site), or -1 when the address is not
// of that form. The site holds no "/", "?", "#", "\" nor "%": its parse,
// and so its URL, depends on it alone.
qsizetype plain_path_start(QStringView address) {
    qsizetype i = 0;
    if (address.isEmpty() || !is_ascii_letter(address[0].unicode()))
        return -1;
    while (i < address.size() &&
           (is_ascii_letter(address[i].unicode()) || is_ascii_digit(address[i].unicode()) ||
            address[i] == u'+' || address[i] == u'-' || address[i] == u'.'))
        ++i;
    if (!address.mid(i).startsWith(u"://"))
        return -1;
    i += 3;
    const qsizetype site = i;
    for (; i < address.size() && address[i] != u'/'; ++i) {
        const char16_t c = address[i].unicode();
        if (c == u'?' || c == u'#' || c == u'\\' || c == u'%' || c <= u' ' || c >= 0x7F)
            return -1;
    }
    if (i == site || i == address.size())
        return -1;
    const qsizetype path = i;
    // "//" would begin the path as a site does.
    if (path + 1 < address.size() && address[path + 1] == u'/')
        return -1;
    for (; i < address.size(); ++i)
        if (!is_plain_path_character(address[i].unicode()))
            return -1;
    return path;
}

// The parsed URLs of the last few sites ("scheme://site", without a path),
// on this thread: the notes of one pass name few sites.
class Sites {
public:
    static Sites& here() {
        thread_local Sites sites;
        return sites;
    }

    // The URL of `site`, parsed strictly; nothing when that is no URL.
    const QUrl* url(QStringView site) {
        for (const auto& [written, url] : m_sites)
            if (written == site)
                return url.isValid() ? &url : nullptr;
        auto& slot = m_sites[m_next];
        m_next = (m_next + 1) % m_sites.size();
        slot.first = site.toString();
        slot.second = QUrl(slot.first, QUrl::StrictMode);
        return slot.second.isValid() ? &slot.second : nullptr;
    }

private:
    std::array<std::pair<QString, QUrl>, 8> m_sites;
    std::size_t m_next = 0;
};

} // namespace

std::optional<QUrl> parsed_url(const QString& address) {
    if (address.isEmpty())
        return std::nullopt;
    for (const QUrl::ParsingMode mode : {QUrl::StrictMode, QUrl::TolerantMode}) {
        const QUrl url(address, mode);
        if (url.isValid() && !url.isEmpty())
            return url;
    }
    return std::nullopt;
}

std::optional<QUrl> url(const QString& address) {
    const QStringView written(address);
    const qsizetype path = plain_path_start(written);
    if (path < 0)
        return parsed_url(address);
    const QUrl* site = Sites::here().url(written.first(path));
    if (!site)
        return parsed_url(address);
    QUrl url = *site;
    // A plain path is what a strict parse accepts: it needs no checking.
    url.setPath(written.mid(path).toString(), QUrl::TolerantMode);
    if (!url.isValid())
        return parsed_url(address);
    return url;
}

} // namespace KLPLinkAddress
