// Keyed archives, decoded with every class a note's text may hold: whatever
// decodes is archived again, and that archive decodes to one that archives
// the same (objects compare by identity, so their archives are compared).
#include "FuzzDriver.h"

#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/ParagraphStyle.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "tests/Platform/Foundation/TestSupport.h"

#include <cstdio>
#include <cstdlib>

QList<QByteArray> larkspan_fuzz_seeds() {
    using plat::Value;
    auto text = std::make_shared<plat::TextStorage>(QStringLiteral("Title\nsome bold and linked text"));
    text->addAttribute(plat::AttributeKey::Font,
                       Value(std::make_shared<plat::FontObject>(plat::Font::bold_system(17))), {0, 5});
    text->addAttribute(plat::AttributeKey::ForegroundColor,
                       Value(std::make_shared<plat::ColorObject>(plat::Color::srgb(0.2, 0.4, 0.6))), {11, 4});
    text->addAttribute(plat::AttributeKey::Link,
                       Value(std::make_shared<plat::UrlObject>(QUrl(QStringLiteral("https://example.com")))),
                       {20, 6});
    text->addAttribute(plat::AttributeKey::ParagraphStyle, Value(std::make_shared<plat::ParagraphStyle>()),
                       {6, 10});
    QList<QByteArray> seeds{
        plat::archived_data(Value(text)).value_or({}),
        plat::archived_data(plat::ValueList{1, "two", plat::Date(1e9), QByteArray("x")}).value_or({})};
    // Regression seeds: a few hundred bytes of shared arrays that once
    // unfolded into 2^24 values, an object holding itself, and a date and a
    // dictionary key the archiver could not write again.
    plist_test::Bplist unfolding;
    std::uint32_t next = unfolding.array({});
    for (int i = 0; i < 24; ++i)
        next = unfolding.array({next, next});
    seeds << unfolding.keyed_archive({}, next);
    plist_test::Bplist cycle;
    const std::uint32_t self = cycle.dict(
        {cycle.string("$class"), cycle.string("string"), cycle.string("runs")},
        {cycle.string("plat.AttributedString"), cycle.string("ab"),
         cycle.array(
             {cycle.dict({cycle.string("length"), cycle.string("attributes")},
                         {cycle.integer(2), cycle.dict({cycle.string("attachment")}, {cycle.uid(1)})})})});
    seeds << cycle.keyed_archive({self}, cycle.uid(1));
    plist_test::Bplist date;
    seeds << date.keyed_archive({}, date.date(-1e11));
    plist_test::Bplist key;
    seeds << key.keyed_archive({}, key.dict({key.string(QByteArray("fo\0und", 6))}, {key.integer(1)}));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(true);
    static const QSet<QString> classes = KLPNotePackage::content_archive_classes();
    plat::Result<plat::Value> value = plat::unarchived_value(fuzz_support::bytes(data, size), classes);
    if (!value)
        return 0;
    (void)value.value().description();
    // What was read can be written again: a note that opens can be saved.
    plat::Result<QByteArray> again = plat::archived_data(value.value());
    if (!again) {
        std::fprintf(stderr, "read but can't be written again: %s\n", qPrintable(again.error().description));
        std::abort();
    }
    plat::Result<plat::Value> reread = plat::unarchived_value(again.value(), classes);
    plat::Result<QByteArray> third = reread ? plat::archived_data(reread.value()) : reread.error();
    if (!third || third.value() != again.value()) {
        std::fprintf(stderr, "written, but reads back %s\n",
                     third ? "different" : qPrintable(third.error().description));
        std::abort();
    }
    return 0;
}
