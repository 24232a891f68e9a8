/*
 * Checks the byte layout of a record's fields and the step that turns a stored row into a record.
 * The first case compares encoded bytes with a layout written out by hand, then decodes them; the
 * second passes encoded fields through a row. In both, shortened bytes must give a failure.
 */
#include "Platform/Cloud/internal/CloudFieldCodec.h"

#include <gtest/gtest.h>

using namespace plat;
using namespace plat::cloud_internal;

namespace {

// PostgreSQL keeps assets beside the fields, which hold only each asset's
// size: the other form of the same encoding.
TEST(CloudFieldCodec, AssetFieldsOfTheSizeFormHoldTheirSizeAlone) {
    // The size written is 0x0102 from the encoder's second argument; the asset's own size of 1 and
    // its path don't reach the bytes.
    const QMap<QString, CloudValue> fields{
        {"a", CloudAsset{QStringLiteral("/tmp/ignored"), 1}}, {"n", qint64(5)}, {"t", QStringLiteral("x")}};
    const QByteArray written = encode_fields(fields, QMap<QString, qint64>{{"a", 0x0102}});
    // The explicit length keeps the zero bytes, where a C string would end: 2 to start, 11 each
    // for a and n, 5 for t. The literal breaks before a, which would otherwise be read as another
    // hex digit of the escape.
    const QByteArray form("\x01\x03"
                          "\x02"
                          "a\x05\0\0\0\0\0\0\x01\x02"
                          "\x02n\x01\0\0\0\0\0\0\0\x05"
                          "\x02t\0\x02x",
                          2 + 11 + 11 + 5);
    EXPECT_EQ(written.toHex(' '), form.toHex(' '));

    QMap<QString, CloudValue> read;
    QMap<QString, QByteArray> assets;
    ASSERT_TRUE(decode_fields(written, AssetForm::size, read, assets));
    EXPECT_EQ(read.value("a"), CloudValue(CloudAsset{QString(), 0x0102}));
    EXPECT_EQ(read.value("n"), CloudValue(qint64(5)));
    EXPECT_TRUE(assets.isEmpty());
    // A field cut short fails the whole record.
    for (const qsizetype cut : {qsizetype(5), qsizetype(12), written.size() - 1}) {
        // A cut at 5 leaves none of the asset's eight size bytes, 12 leaves seven, and 28 loses
        // the final x.
        SCOPED_TRACE(cut);
        QMap<QString, CloudValue> partial;
        EXPECT_FALSE(decode_fields(written.left(cut), AssetForm::size, partial, assets));
    }
}

TEST(CloudFieldCodec, ARowBecomesTheRecordOfItsZoneOrItsOwnError) {
    const CloudZoneID zone{"Notes", "bob"};
    const QByteArray fields =
        encode_fields({{"title", QStringLiteral("Hello")}}, QMap<QString, QByteArray>{});
    RecordRow row;
    row.name = "n1";
    row.type = "Note";
    row.change_tag = "T3";
    row.created = 10;
    row.modified = 20;
    row.modified_by = "alice";
    row.fields = fields;
    row.share_name = QStringLiteral("s1");
    QMap<QString, QByteArray> assets;
    FieldKeys keys;
    const auto record = record_of_row(row, zone, AssetForm::bytes, assets, &keys);
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record.value().record_id, (CloudRecordID{"n1", zone}));
    EXPECT_EQ(record.value().record_type, "Note");
    EXPECT_EQ(record.value().system.last_modified_by, "alice");
    EXPECT_EQ(record.value().system.modification_date, Date(20));
    ASSERT_TRUE(record.value().system.share.has_value());
    // The row gives just the share's name; the zone is the one passed in for the record.
    EXPECT_EQ(*record.value().system.share, (CloudRecordID{"s1", zone}));
    EXPECT_EQ(record.value().fields.value("title"), CloudValue(QStringLiteral("Hello")));

    // Fields that don't read fail this record alone, with an error of its own.
    const QByteArray damaged = fields.left(fields.size() - 2);
    // The rest of the row stays as it was, so the error must come from the fields.
    row.fields = damaged;
    const auto unreadable = record_of_row(row, zone, AssetForm::bytes, assets, &keys);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_TRUE(unreadable.error().has_code(CloudErrorCode::internal_error));
}

} // namespace
