/*
 * Checks the JSON form of a note's labels: what decoding accepts, what encoding writes, and when
 * two label pairs count as equal. Decoding is all or nothing, so one bad label rejects the
 * document, while absent members stay distinct from empty ones. Encoding leaves absent members
 * out, and decoding its output and encoding again gives the same bytes. Pairs compare by the JSON
 * label's unique name alone, and the last test uses them as keys of a hash set.
 */
#include "Vardelle/Store/VDLJsonLabel.h"

#include "Platform/Foundation/Json.h"
#include "Vardelle/Store/VDLLabel.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

namespace {

using Labels = QList<std::shared_ptr<VDLJsonLabel>>;

// The one label of a document that must decode.
VDLJsonLabel only_label(const char* json) {
    // A function that returns a value cannot use the ASSERT macros, so a failure is recorded here
    // and a default label is returned, which keeps the caller from reading a missing one.
    auto decoded = VDLJsonNoteLabels::decode(json);
    EXPECT_OK(decoded) << json << ": " << (decoded ? "" : decoded.error().description.toStdString());
    if (!decoded || !decoded.value()->labels || decoded.value()->labels->size() != 1)
        return {};
    return *decoded.value()->labels->first();
}

TEST(VDLJsonLabelTest, DecodesEveryFieldAndLeavesMissingOnesAbsent) {
    // The kind is the one member a label must have, so this is the smallest label that decodes.
    const VDLJsonLabel bare = only_label(R"({"labels":[{"label_typex":0}]})");
    EXPECT_EQ(bare.label_typex, 0);
    // These test for presence, not for value: a hidden of 0 or an empty name would count as
    // present and fail here.
    EXPECT_FALSE(bare.name || bare.unique_name || bare.hidden || bare.image_name || bare.is_color ||
                 bare.code || bare.color);

    const VDLJsonLabel full = only_label(
        R"({"labels":[{"name":"Red","unique_name":"#color#_red","label_typex":1,"hidden":1,
            "image_name":"dot","is_color":true,"code":"red","color":"1.00,0.00,0.00,1.00"}]})");
    EXPECT_EQ(full.name, "Red");
    EXPECT_EQ(full.unique_name, "#color#_red");
    EXPECT_EQ(full.label_typex, 1);
    EXPECT_EQ(full.hidden, 1);
    EXPECT_EQ(full.image_name, "dot");
    EXPECT_EQ(full.is_color, true);
    EXPECT_EQ(full.code, "red");
    EXPECT_EQ(full.color, "1.00,0.00,0.00,1.00");
}

TEST(VDLJsonLabelTest, DecodingIsStrictAboutTypes) {
    struct Row {
        const char* name;
        const char* json;
        bool ok;
        std::function<void(const VDLJsonLabel&)> check;
    };
    // Wraps the members in a document with one label, so "\"label_typex\":0" becomes
    // {"labels":[{"label_typex":0}]}.
    const auto label = [](const char* members) { return QByteArray(R"({"labels":[{)") + members + "}]}"; };
    // Integers are judged by value, not spelling: 1.0 and 1e0 are both 1, but 1.5 is refused. The
    // 32-bit range is exact, so -2147483648 fits while 2147483648, one past the top, does not.
    // Booleans and numbers never stand in for each other. Null counts as absent for an optional
    // member and as an error for label_typex.
    const std::vector<Row> rows = {
        {"hidden null is absent", "\"label_typex\":0,\"hidden\":null", true,
         [](const VDLJsonLabel& l) { EXPECT_FALSE(l.hidden); }},
        {"name null is absent", "\"label_typex\":0,\"name\":null", true,
         [](const VDLJsonLabel& l) { EXPECT_FALSE(l.name); }},
        {"a whole real is an integer", "\"label_typex\":1.0,\"hidden\":1e0", true,
         [](const VDLJsonLabel& l) {
             EXPECT_EQ(l.label_typex, 1);
             EXPECT_EQ(l.hidden, 1);
         }},
        {"lowest 32-bit value", "\"label_typex\":-2147483648", true,
         [](const VDLJsonLabel& l) { EXPECT_EQ(l.label_typex, INT32_MIN); }},
        {"keys differing in case are unknown keys", "\"label_typex\":0,\"Name\":\"x\",\"HIDDEN\":\"y\"", true,
         [](const VDLJsonLabel& l) { EXPECT_FALSE(l.name || l.hidden); }},
        {"unknown keys hold anything", "\"label_typex\":0,\"extra\":{\"a\":[1,null]}", true, {}},
        {"label_typex missing", "\"name\":\"x\"", false, {}},
        {"label_typex null", "\"label_typex\":null", false, {}},
        {"label_typex as a string", "\"label_typex\":\"0\"", false, {}},
        {"label_typex a fraction", "\"label_typex\":1.5", false, {}},
        {"label_typex past 32 bits", "\"label_typex\":2147483648", false, {}},
        {"label_typex a Boolean", "\"label_typex\":true", false, {}},
        {"hidden as a string", "\"label_typex\":0,\"hidden\":\"1\"", false, {}},
        {"name as a number", "\"label_typex\":0,\"name\":3", false, {}},
        {"is_color as a number", "\"label_typex\":0,\"is_color\":1", false, {}},
        {"code as an array", "\"label_typex\":0,\"code\":[]", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto decoded = VDLJsonNoteLabels::decode(label(row.json));
        // Stops the test on a mismatch, because the lines below read either the error or the value
        // and only one of them is there.
        ASSERT_EQ(decoded.ok(), row.ok);
        if (!row.ok) {
            EXPECT_EQ(decoded.error().domain, VDLJsonLabelErrorDomain);
            continue;
        }
        ASSERT_TRUE(decoded.value()->labels);
        ASSERT_EQ(decoded.value()->labels->size(), 1);
        // Rows with an empty function only check that decoding succeeds; calling an empty
        // std::function would throw.
        if (row.check)
            row.check(*decoded.value()->labels->first());
    }
}

TEST(VDLJsonLabelTest, OneFaultFailsTheWholeDocument) {
    const struct {
        const char* name;
        const char* json;
    } rows[] = {
        {"third label lacks its kind", R"({"labels":[{"label_typex":0},{"label_typex":1},{"name":"x"}]})"},
        {"not JSON", R"({"labels":[{"label_typex":0})"},
        {"labels not an array", R"({"labels":{"label_typex":0}})"},
        {"a label not an object", R"({"labels":[{"label_typex":0},7]})"},
        {"document not an object", R"([{"label_typex":0}])"},
        {"a key given twice", R"({"labels":[{"label_typex":0,"label_typex":1}]})"},
    };
    // In the first row two good labels come before the bad one, and the whole decode still fails
    // rather than giving back a shortened list.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(VDLJsonNoteLabels::decode(row.json).ok());
    }
}

TEST(VDLJsonLabelTest, DocumentKeepsOrderAndTellsAbsentFromEmpty) {
    auto three = VDLJsonNoteLabels::decode(
        R"({"labels":[{"label_typex":0,"name":"b"},{"label_typex":0,"name":"a"},{"label_typex":1,"name":"c"}]})");
    ASSERT_OK(three);
    ASSERT_EQ(three.value()->labels->size(), 3);
    EXPECT_EQ(three.value()->labels->at(0)->name, "b");
    EXPECT_EQ(three.value()->labels->at(1)->name, "a");
    EXPECT_EQ(three.value()->labels->at(2)->name, "c");

    // A missing key, a null and a document with only unknown keys all mean that there is no list.
    // An empty array is a list with nothing in it, and the difference survives encoding.
    for (const char* absent : {"{}", R"({"labels":null})", R"({"other":[1]})"}) {
        auto decoded = VDLJsonNoteLabels::decode(absent);
        ASSERT_OK(decoded) << absent;
        EXPECT_FALSE(decoded.value()->labels) << absent;
        EXPECT_EQ(decoded.value()->encode(), "{}") << "an absent list writes no key";
    }
    auto empty = VDLJsonNoteLabels::decode(R"({"labels":[]})");
    ASSERT_OK(empty);
    ASSERT_TRUE(empty.value()->labels);
    EXPECT_TRUE(empty.value()->labels->isEmpty());
    EXPECT_EQ(empty.value()->encode(), R"({"labels":[]})");
}

TEST(VDLJsonLabelTest, EncodesInTableOrderWithoutNulls) {
    // The kind is not optional, so even a default label writes it, with the value 0.
    EXPECT_EQ(VDLJsonLabel().encode(), R"({"label_typex":0})");

    VDLJsonLabel full;
    full.name = QStringLiteral("Ärger \"x\"");
    full.unique_name = QStringLiteral("ärger");
    full.label_typex = -3;
    // Zero here and false below are values, not absences, so both must appear in the output.
    full.hidden = 0;
    full.image_name = QStringLiteral("a/b");
    full.is_color = false;
    full.code = QStringLiteral("red");
    full.color = QStringLiteral("1,0,0,1");
    const QByteArray json = full.encode();
    // The two raw strings join into one line of JSON. Quotes are written as \" and the slash as
    // \/, while the letter Ä stays as it is in UTF-8. The members follow a fixed order that does
    // not depend on the order of assignment above.
    EXPECT_EQ(json, QByteArray(R"({"name":"Ärger \"x\"","unique_name":"ärger","label_typex":-3,"hidden":0,)"
                               R"("image_name":"a\/b","is_color":false,"code":"red","color":"1,0,0,1"})"));
    // It reads back, also through a plain JSON reader.
    ASSERT_OK(plat::json_value(json));
    auto back = VDLJsonLabel::decode(json);
    ASSERT_OK(back);
    // Comparing the second encoding with the first covers all members at once, including the
    // escaped ones.
    EXPECT_EQ(back.value()->encode(), json);

    VDLJsonNoteLabels document;
    // One full and one default label, so the list is tested with members both present and absent.
    document.labels = QList<std::shared_ptr<VDLJsonLabel>>{std::make_shared<VDLJsonLabel>(full),
                                                           std::make_shared<VDLJsonLabel>()};
    auto round = VDLJsonNoteLabels::decode(document.encode());
    ASSERT_OK(round);
    EXPECT_EQ(round.value()->encode(), document.encode());
}

TEST(VDLJsonLabelTest, PairsAreEqualByTheJsonUniqueName) {
    // Builds a pair without a stored label, so that only the unique name varies between pairs.
    auto pair = [](std::optional<QString> unique_name) {
        auto json = std::make_shared<VDLJsonLabel>();
        json->unique_name = std::move(unique_name);
        return std::make_shared<VDLLabelJsonLabelPair>(nullptr, json);
    };
    // The same visible word in two spellings: the first has é as one code point, the second has a
    // plain e followed by a combining accent. A comparison of code units would call them
    // different.
    const QString composed = QStringLiteral("caf\u00e9");
    const QString decomposed = QStringLiteral("cafe\u0301");

    // The stored label takes no part.
    auto a = pair(QStringLiteral("work"));
    auto b = pair(QStringLiteral("work"));
    b->vdl_label = std::make_shared<VDLLabel>();
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(a->hash(), b->hash());

    EXPECT_TRUE(*pair(composed) == *pair(decomposed)) << "canonically equivalent";
    EXPECT_EQ(pair(composed)->hash(), pair(decomposed)->hash());
    EXPECT_FALSE(*pair(QStringLiteral("Work")) == *pair(QStringLiteral("work"))) << "case-sensitive";
    EXPECT_TRUE(*pair(std::nullopt) == *pair(std::nullopt));
    EXPECT_FALSE(*pair(std::nullopt) == *pair(QString(""))) << "absent differs from empty";
    // Equal hashes are allowed for unequal keys; only the reverse, equal keys with different
    // hashes, would break a hash set.
    EXPECT_EQ(pair(std::nullopt)->hash(), pair(QString(""))->hash()) << "...but hashes alike";

    // The keys are shared pointers, which compare by address by default. The Hash and Equal types
    // given here make the set look at the pairs themselves.
    std::unordered_set<VDLLabelJsonLabelPair::Ptr, VDLLabelJsonLabelPair::Hash, VDLLabelJsonLabelPair::Equal>
        set;
    for (const auto& p : {a, b, pair(composed), pair(decomposed), pair(std::nullopt), pair(QString(""))})
        set.insert(p);
    // Six pairs go in. The two named "work" count as one and so do the two spellings of café,
    // while absent and empty stay apart despite their equal hashes, which leaves 4.
    EXPECT_EQ(set.size(), 4u) << "one pair per JSON unique name";
}

} // namespace
