/*
 * Checks how cloud tokens, records and notifications turn into bytes or maps and back, by encoding
 * a value, decoding it and comparing the two. The decoders answer with an optional, so input they
 * can't read must give an empty result, not a half-filled value. The last case tests the name
 * rule, which involves no encoding.
 */
#include "Platform/Cloud/CloudEncoding.h"

#include "Platform/Cloud/CloudError.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

TEST(CloudEncodingTest, TokensRoundTripAndUnreadableBytesAreNoToken) {
    const CloudChangeToken token(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), 4711);
    EXPECT_EQ(CloudChangeToken::decode(token.encoded()), std::optional(token));

    // Both damaged copies start from a good token, so the one changed byte or the three missing
    // ones must be enough for refusal.
    QByteArray other_version = token.encoded();
    other_version[3] = '\x02';
    QByteArray truncated = token.encoded();
    truncated.chop(3);
    const QByteArray system_fields = cloud_encode_system_fields(CloudRecord("Note", {"N1", {"Notes"}}));
    struct Row {
        const char* name;
        QByteArray bytes;
        bool is_token;
        bool is_system_fields;
    };
    // Each row goes through both decoders, so a token must be refused as system fields and system
    // fields as a token.
    const Row rows[] = {
        {"empty", {}, false, false},
        {"foreign archive", QByteArrayLiteral("bplist00\xd4\x01\x02"), false, false},
        {"another version", other_version, false, false},
        {"truncated", truncated, false, false},
        {"a token", token.encoded(), true, false},
        {"system fields", system_fields, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CloudChangeToken::decode(row.bytes).has_value(), row.is_token);
        EXPECT_EQ(cloud_record_from_system_fields(row.bytes).has_value(), row.is_system_fields);
    }
}

TEST(CloudEncodingTest, SystemFieldsKeepIdentityTagAndShareButNoFields) {
    CloudRecord root("Note", {QStringLiteral("é-note"), {"Notes", "user-ada"}});
    root.set("title", CloudValue(QStringLiteral("secret title")));
    root.system.change_tag = "T42";
    // Halves and quarters are exact in binary floating point, so the comparison below can demand
    // equality and still notice a lost fraction.
    root.system.creation_date = Date(1'700'000'000.5);
    root.system.modification_date = Date(1'700'000'100.25);
    root.system.last_modified_by = "user-ada";
    root.system.share = CloudRecordID{"Share-1", {"Notes", "user-ada"}};

    const QByteArray bytes = cloud_encode_system_fields(root);
    EXPECT_FALSE(bytes.contains("secret title"));
    const auto back = cloud_record_from_system_fields(bytes);
    ASSERT_TRUE(back);
    // Without its fields the copy still holds type, ID and system values, which must come back
    // unchanged.
    CloudRecord expected = root;
    expected.fields.clear();
    EXPECT_EQ(*back, expected);

    CloudRecord share = CloudRecord::make_share(root, "Groceries", "com.larkspan.note");
    share.share->participants.append({"user-ben", CloudParticipantRole::private_user,
                                      CloudSharePermission::read_write, CloudParticipantStatus::accepted});
    share.system.change_tag = "T43";
    const auto share_back = cloud_record_from_system_fields(cloud_encode_system_fields(share));
    ASSERT_TRUE(share_back);
    // The share is compared whole, with nothing cleared first, so its added participant has to
    // survive the encoding too.
    EXPECT_EQ(*share_back, share);
}

TEST(CloudEncodingTest, NotificationPayloadsReadOnlyTheirOwnShape) {
    CloudNotification n;
    n.type = CloudNotification::Type::database;
    n.subscription_id = "larkspan-shared-database";
    const auto back = CloudNotification::from_payload(n.payload());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, CloudNotification::Type::database);
    EXPECT_EQ(back->subscription_id, n.subscription_id);
    EXPECT_FALSE(back->container_id);

    ValueMap wrong_type = n.payload();
    // Each changed payload is a good one with a single entry replaced. A number spelled as text
    // must not pass for a number.
    wrong_type.insert("type", Value(3));
    ValueMap text_type = n.payload();
    text_type.insert("type", Value("4"));
    ValueMap numeric_subscription = n.payload();
    numeric_subscription.insert("subscription", Value(7));
    for (const ValueMap& bad : {ValueMap(), wrong_type, text_type, numeric_subscription})
        EXPECT_FALSE(CloudNotification::from_payload(bad));
}

TEST(CloudEncodingTest, NamesAreBoundedInUtf8Bytes) {
    EXPECT_TRUE(cloud_name_is_valid(QString(255, 'a')));
    EXPECT_FALSE(cloud_name_is_valid(QString(256, 'a')));
    EXPECT_TRUE(cloud_name_is_valid(QString(85, QChar(0x20AC)))); // 3 bytes each: 255
    // 86 characters take 258 bytes, so a limit that counted characters would let this name
    // through.
    EXPECT_FALSE(cloud_name_is_valid(QString(86, QChar(0x20AC))));
    EXPECT_FALSE(cloud_name_is_valid(QString()));
    EXPECT_FALSE(cloud_name_is_valid(QStringLiteral("a") + QChar(0) + "b"));
}

} // namespace
