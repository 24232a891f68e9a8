// Link addresses as URLs: the road that reuses a site's parsed URL must
// make exactly the URL that parsing the whole address makes, whatever the
// addresses before it left in its memory of sites.

#include "Orvane/Core/Formatting/KLPLinkAddress.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

void expect_same_url(const QString& address) {
    SCOPED_TRACE(address.toStdString());
    const std::optional<QUrl> fast = KLPLinkAddress::url(address);
    const std::optional<QUrl> parsed = KLPLinkAddress::parsed_url(address);
    ASSERT_EQ(fast.has_value(), parsed.has_value());
    if (!parsed)
        return;
    EXPECT_EQ(*fast, *parsed);
    EXPECT_EQ(fast->toString(QUrl::FullyEncoded), parsed->toString(QUrl::FullyEncoded));
    EXPECT_EQ(fast->toDisplayString(), parsed->toDisplayString());
    EXPECT_EQ(fast->toString(QUrl::NormalizePathSegments), parsed->toString(QUrl::NormalizePathSegments));
    EXPECT_EQ(fast->host(), parsed->host());
    EXPECT_EQ(fast->path(QUrl::FullyEncoded), parsed->path(QUrl::FullyEncoded));
    EXPECT_EQ(fast->port(), parsed->port());
    EXPECT_EQ(fast->userInfo(), parsed->userInfo());
    EXPECT_EQ(fast->hasQuery(), parsed->hasQuery());
    EXPECT_EQ(fast->hasFragment(), parsed->hasFragment());
}

TEST(LinkAddress, AgreesWithTheWholeParse) {
    // Rows that share a site follow each other, so that most are read
    // through the site an earlier row left; the others must not be.
    const char* const rows[] = {
        // Plain addresses on a few sites, as notes hold them.
        "https://example.com/page/1",
        "https://example.com/page/2",
        "https://example.com/",
        "https://example.com/a-b.c_d~e/f",
        "http://www.example.org/17",
        "http://www.example.org/17/",
        // The same site written otherwise is a site of its own.
        "HTTPS://Example.COM/Page",
        "https://example.com./x",
        "https://example.com:443/x",
        "https://example.com:8080/x",
        "https://user:secret@example.com/x",
        "https://user@example.com/x",
        "https://[::1]/x",
        "https://[::1]:80/x",
        "https://127.0.0.1/x",
        "https://xn--bcher-kva.example/x",
        "ftp://files.example.net/pub/file.tar.gz",
        "svn+ssh://host.example/repo/trunk",
        // Paths the plain road leaves to the parse: escapes, queries,
        // fragments, characters a parse encodes or refuses, segments.
        "https://example.com/a%20b",
        "https://example.com/a%2Fb",
        "https://example.com/a?b=c",
        "https://example.com/a#top",
        "https://example.com/a b",
        "https://example.com/caf\u00e9",
        "https://example.com/a\\b",
        "https://example.com/a/../b",
        "https://example.com/./b",
        "https://example.com//b",
        "https://example.com/a:b",
        "https://example.com/a@b",
        "https://example.com/a(b)",
        "https://example.com/a[b]",
        "https://example.com/a{b}",
        "https://example.com/a|b",
        "https://example.com/a^b",
        "https://example.com/a\"b",
        "https://example.com/a<b>",
        "https://example.com/`b",
        // Sites a parse refuses or reads otherwise.
        "https://exa mple.com/x",
        "https://b\u00fccher.example/x",
        "https://example.com:99999/x",
        "https://example.com:port/x",
        "https://[::1/x",
        "https://ex%41mple.com/x",
        "https://example..com/x",
        "https://-example.com/x",
        "https://exa_mple.com/x",
        "https://@example.com/x",
        "https://:@example.com/x",
        "https:///x",
        "https:/example.com/x",
        "1https://example.com/x",
        "://example.com/x",
        // Addresses without a site.
        "mailto:someone@example.com",
        "file:///home/me/notes.md",
        "assets/picture.png",
        "/relative/path",
        "page",
        "#anchor",
        "",
        " ",
        "https://example.com",
        "https://example.com/x/",
    };
    for (int round = 0; round < 2; ++round)
        for (const char* row : rows)
            expect_same_url(QString::fromUtf8(row));
    // A refused site stays refused, and a site once refused does not spoil
    // a good one that follows.
    expect_same_url(QStringLiteral("https://exa mple.com/y"));
    expect_same_url(QStringLiteral("https://example.com/y"));
}

TEST(LinkAddress, ManySitesInTurn) {
    // More sites than are kept: each comes back after others pushed it
    // out, and is read the same.
    for (int round = 0; round < 3; ++round)
        for (int site = 0; site < 20; ++site)
            expect_same_url(QStringLiteral("https://site%1.example/page/%2").arg(site).arg(round));
}

TEST(LinkAddress, TheUrlsAPlainAddressMakes) {
    const std::optional<QUrl> url = KLPLinkAddress::url(QStringLiteral("https://Example.com/page/7"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), QStringLiteral("https"));
    EXPECT_EQ(url->host(), QStringLiteral("example.com"));
    EXPECT_EQ(url->path(), QStringLiteral("/page/7"));
    EXPECT_EQ(url->toString(), QStringLiteral("https://example.com/page/7"));
    EXPECT_FALSE(KLPLinkAddress::url(QString()));
}

} // namespace
