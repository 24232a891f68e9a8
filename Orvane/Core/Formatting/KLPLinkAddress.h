#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Link and image addresses read as URLs, as the Markdown pass links them.
namespace KLPLinkAddress {

// The address as written, as a URL: strictly parsed, else tolerantly
// (spaces and non-ASCII characters are encoded, and shown again as
// written). An address that neither reads makes no URL: changing its
// characters until one does would link somewhere else.
//
// A note holds many addresses on a few sites: an address of the plain form
// "scheme://site/path" (the path of letters, digits, "-", ".", "_", "~"
// and "/" alone) takes the parsed URL of its site, kept from an earlier
// address, with its path set on it; the site's part of a parse costs far
// more than the path's. Exactly the URL the parse makes.
std::optional<QUrl> url(const QString& address);

// The same by parsing the whole address every time: what `url` answers.
std::optional<QUrl> parsed_url(const QString& address);

} // namespace KLPLinkAddress
