/*
 * Tests the pasteboard against the real Qt clipboard: items written in this process, the same
 * items rebuilt from the clipboard's bytes, data in the formats other programs use, and refusal of
 * damaged bytes. three_notes builds the items and expect_three_notes checks them, so one set of
 * expectations serves both the direct read and the read through copied bytes. The clipboard is
 * shared by the tests of a process, so a test that uses it first puts its own content there.
 */
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/internal/PasteboardMime.h"

#include "tests/Platform/UI/Recorder.h"
#include "tests/Support/OtherApplication.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWindow>

#include <memory>

using namespace plat;

namespace {

// The second item alone has an image and a property list, so data that ends up on the wrong item
// shows. The order of the set calls matters: expect_three_notes compares the type lists in that
// order.
std::vector<std::shared_ptr<PasteboardItem>> three_notes() {
    std::vector<std::shared_ptr<PasteboardItem>> items;
    for (int i = 1; i <= 3; ++i) {
        auto item = std::make_shared<PasteboardItem>();
        item->setString(QStringLiteral("GUID-%1").arg(i), PasteboardType::NoteGuid);
        item->setString(QStringLiteral("Note %1").arg(i), PasteboardType::String);
        if (i == 2) {
            // The explicit length keeps what follows the embedded zero; without it the array would
            // end after the first 8 bytes. 16 counts the 15 bytes written here and the literal's
            // closing zero.
            item->setData(QByteArray("\x89PNG\r\n\x1a\n\0binary", 16), PasteboardType::PNG);
            item->setPropertyList(ValueMap{{"labels", ValueList{"work", "home"}}, {"pinned", true}},
                                  QStringLiteral("org.larkspan.note-info"));
        }
        items.push_back(item);
    }
    return items;
}

// A failed ASSERT returns from this helper and not from the calling test. The text in how tells
// which of the two routes failed.
void expect_three_notes(const Pasteboard& pb, const char* how) {
    const auto items = pb.pasteboardItems();
    ASSERT_EQ(items.size(), 3u) << how;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->stringForType(PasteboardType::NoteGuid), QStringLiteral("GUID-%1").arg(i + 1))
            << how;
        EXPECT_EQ(items[i]->stringForType(PasteboardType::String), QStringLiteral("Note %1").arg(i + 1))
            << how;
    }
    const QString info = QStringLiteral("org.larkspan.note-info");
    EXPECT_EQ(items[1]->types(),
              (QStringList{PasteboardType::NoteGuid, PasteboardType::String, PasteboardType::PNG, info}))
        << how;
    const auto plist = items[1]->propertyListForType(info);
    ASSERT_TRUE(plist.has_value()) << how;
    EXPECT_EQ(plist->to_dictionary().value("labels").to_array(), (ValueList{"work", "home"})) << how;
    EXPECT_TRUE(plist->to_dictionary().value("pinned").to_bool()) << how;
    // A plain string does not pass for a property list: the answer has no value.
    EXPECT_FALSE(items[0]->propertyListForType(PasteboardType::String).has_value()) << how;
    EXPECT_EQ(items[1]->dataForType(PasteboardType::PNG), QByteArray("\x89PNG\r\n\x1a\n\0binary", 16)) << how;
    EXPECT_FALSE(items[0]->dataForType(PasteboardType::PNG).has_value()) << how;
    // The pasteboard lists each type once, in order of first appearance: item 1 brings the guid
    // and the string, item 2 adds PNG and the note info, item 3 adds nothing new.
    EXPECT_EQ(pb.types(),
              (QStringList{PasteboardType::NoteGuid, PasteboardType::String, PasteboardType::PNG, info}))
        << how;
}

} // namespace

TEST(PasteboardTest, SeveralItemsOfSeveralTypesRoundTrip) {
    auto general = Pasteboard::generalPasteboard();
    const int before = general->changeCount();
    EXPECT_GT(general->clearContents(), before);
    general->writeObjects(three_notes());
    expect_three_notes(*general, "in this process");

    // Another process sees the clipboard's bytes only: our private format
    // brings every item back.
    const QMimeData* published = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(published, nullptr);
    // The clipboard takes ownership of this object in setMimeData, so it is not deleted here. That
    // call also replaces the published data, whose pointer must not be used afterwards; the copy
    // stays readable while the clipboard holds it.
    auto copy = new QMimeData;
    for (const QString& format : published->formats())
        copy->setData(format, published->data(format));
    QGuiApplication::clipboard()->setMimeData(copy);
    expect_three_notes(*general, "through the clipboard's bytes");

    // Other applications read the common formats: the guids one per line,
    // the first image.
    EXPECT_EQ(copy->data(mime_type_for_pasteboard_type(PasteboardType::NoteGuid)),
              QByteArray("GUID-1\nGUID-2\nGUID-3"));
    EXPECT_EQ(copy->data(QStringLiteral("image/png")), QByteArray("\x89PNG\r\n\x1a\n\0binary", 16));
}

TEST(PasteboardTest, DataFromOtherApplicationsBecomesItems) {
    auto mime = new QMimeData;
    mime->setText(QStringLiteral("plain words"));
    mime->setHtml(QStringLiteral("<b>words</b>"));
    mime->setUrls(
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")), QUrl(QStringLiteral("https://example.org/x"))});
    QGuiApplication::clipboard()->setMimeData(mime);
    auto general = Pasteboard::generalPasteboard();
    const auto items = general->pasteboardItems();
    // The text and the HTML are two forms of one item, and each URL becomes an item of its own: 1
    // + 2 = 3.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->stringForType(PasteboardType::String), QStringLiteral("plain words"));
    EXPECT_EQ(items[0]->stringForType(PasteboardType::HTML), QStringLiteral("<b>words</b>"));
    // The file's URL comes back encoded, the space in "a b.txt" as %20.
    EXPECT_EQ(items[1]->stringForType(PasteboardType::FileURL), QStringLiteral("file:///tmp/a%20b.txt"));
    EXPECT_EQ(items[2]->stringForType(PasteboardType::URL), QStringLiteral("https://example.org/x"));
    EXPECT_FALSE(items[2]->stringForType(PasteboardType::FileURL).has_value());
    // RTF is not on the pasteboard; HTML and String both are, and HTML, earlier in the list asked
    // for, is the answer.
    EXPECT_EQ(
        general->availableTypeFromArray({PasteboardType::RTF, PasteboardType::HTML, PasteboardType::String}),
        PasteboardType::HTML);
}

TEST(PasteboardTest, PromisedDataIsMadeOnceWhenFirstAsked) {
    int made = 0;
    PasteboardItem item;
    item.setString(QStringLiteral("G"), PasteboardType::NoteGuid);
    // The provider counts its calls through a reference, so the counter is declared before the
    // item and outlives it.
    item.setDataProvider(
        [&](const QString& type) {
            ++made;
            return type.toUtf8();
        },
        {PasteboardType::RTF, PasteboardType::Markdown});
    // Promised types are listed after the stored one, and listing them does not call the provider.
    EXPECT_EQ(item.types(),
              (QStringList{PasteboardType::NoteGuid, PasteboardType::RTF, PasteboardType::Markdown}));
    EXPECT_EQ(made, 0);
    EXPECT_EQ(item.dataForType(PasteboardType::Markdown), PasteboardType::Markdown.toUtf8());
    EXPECT_EQ(item.dataForType(PasteboardType::Markdown), PasteboardType::Markdown.toUtf8());
    // Two requests for Markdown cost one call, so the first result is kept; RTF was promised but
    // not asked for, so it was not made.
    EXPECT_EQ(made, 1);
}

TEST(PasteboardTest, TypesMapToMimeTypesAndBack) {
    for (const QString& type :
         {PasteboardType::String, PasteboardType::HTML, PasteboardType::RTF, PasteboardType::PNG,
          PasteboardType::NoteGuid, PasteboardType::EditorText, QStringLiteral("org.example.odd type/x")}) {
        // The last type in the list has a space and a slash, so its MIME name must hide the space
        // and still lead back to the exact type.
        const QString mime = mime_type_for_pasteboard_type(type);
        EXPECT_FALSE(mime.contains(u' ')) << type.toStdString();
        EXPECT_EQ(pasteboard_type_for_mime_type(mime), type) << type.toStdString();
    }
    EXPECT_EQ(pasteboard_type_for_mime_type(QStringLiteral("application/rtf")), PasteboardType::RTF);
}

TEST(PasteboardTest, MalformedPrivateDataIsRefused) {
    const QByteArray good = encode_items(three_notes());
    EXPECT_TRUE(decode_items(good).has_value());
    EXPECT_FALSE(decode_items(good.left(good.size() - 3)).has_value()) << "truncated";
    EXPECT_FALSE(decode_items(QByteArray("garbage")).has_value());
    // With the count in bytes 8 to 11, high byte first, 3 becomes 0x7f0000ff, over two billion
    // items. Decoding must answer with no value.
    QByteArray huge = good;
    huge[11] = char(0xff); // item count's low byte → far more items than the data holds
    huge[8] = char(0x7f);
    EXPECT_FALSE(decode_items(huge).has_value());
}

// A copy this program makes before it has heard that another program
// copied (a copy that follows no input of ours) still takes the clipboard:
// the X server refuses a claim stamped with the time of our last event.
TEST(PasteboardTest, ACopyRightAfterAnotherProgramsTakesTheClipboard) {
    if (!OtherApplication::available())
        GTEST_SKIP() << "another program's clipboard needs an X server";
    // Our last event from the server comes before the other program's copy.
    QWindow window;
    window.show();
    ASSERT_TRUE(OtherApplication::run_events_until([&] { return window.isExposed(); }));
    OtherApplication other;
    ASSERT_TRUE(other.started());
    // Our events must not be processed between this copy and writeObjects below, or we would hear
    // of the other program's claim and the case would no longer be tested.
    ASSERT_TRUE(other.take_clipboard_unheard("text theirs"));

    auto item = std::make_shared<PasteboardItem>();
    item->setString(QStringLiteral("ours"), PasteboardType::String);
    const auto board = Pasteboard::generalPasteboard();
    board->clearContents();
    board->writeObjects({item});
    // The other program does the reading, so the bytes show who holds the clipboard as seen from
    // outside this process.
    EXPECT_EQ(other.read_clipboard(QStringLiteral("text/plain")), QByteArray("ours"));
}
