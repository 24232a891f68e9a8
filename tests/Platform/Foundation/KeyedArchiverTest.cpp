#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/PropertyList.h"

#include "TestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

#include <functional>

#include <limits>
#include <random>
#include <span>
#include <vector>

namespace {

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

// A node of an object graph: a name, a list of children and one optional
// peer (which may close a cycle).
class Node : public plat::Object, public plat::Coding {
public:
    QString class_name() const override { return QStringLiteral("TestNode"); }
    void encodeWithCoder(plat::Coder& coder) const override {
        coder.encode_string(QStringLiteral("name"), name);
        coder.encode_array(QStringLiteral("children"), children);
        coder.encode_object(QStringLiteral("peer"), peer);
        coder.encode_value(QStringLiteral("extra"), extra);
    }
    bool initWithCoder(plat::Coder& coder) override {
        name = coder.decode_string(QStringLiteral("name"));
        children = coder.decode_array(QStringLiteral("children"));
        peer = coder.decode_object_as<Node>(QStringLiteral("peer"));
        extra = coder.decode_value(QStringLiteral("extra"));
        return name != QLatin1String("refuse me");
    }
    QString name;
    ValueList children;
    std::shared_ptr<Node> peer;
    Value extra;
};

// Stands in for a model object: codes its dictionary form under "obj" and is
// replaced after decoding by an object that its own factory makes.
class Model : public plat::Object, public plat::Coding {
public:
    QString class_name() const override { return QStringLiteral("TestModel"); }
    void encodeWithCoder(plat::Coder& coder) const override {
        coder.encode_dictionary(QStringLiteral("obj"), form);
    }
    bool initWithCoder(plat::Coder& coder) override {
        form = coder.decode_dictionary(QStringLiteral("obj"));
        return true;
    }
    std::shared_ptr<plat::Object> awakeAfterUsingCoder(plat::Coder&) override {
        auto made = std::make_shared<Model>();
        made->form = form;
        made->from_factory = true;
        return made;
    }
    bool is_equal(const plat::Object& other) const override {
        auto* o = dynamic_cast<const Model*>(&other);
        return o && o->form.value(QStringLiteral("uuid")) == form.value(QStringLiteral("uuid"));
    }
    ValueMap form;
    bool from_factory = false;
};

// Reads the list under "records" field by field ("a", then "b"), keeping what
// it was handed; answers false to stop after `stop_after` records.
class Records : public plat::Object, public plat::Coding {
public:
    QString class_name() const override { return QStringLiteral("TestRecords"); }
    void encodeWithCoder(plat::Coder& coder) const override {
        coder.encode_value(QStringLiteral("records"), records);
        coder.encode_integer(QStringLiteral("stop"), stop_after);
    }
    bool initWithCoder(plat::Coder& coder) override {
        if (coder.contains_value(QStringLiteral("stop")))
            stop_after = coder.decode_integer(QStringLiteral("stop"));
        const QString fields[] = {QStringLiteral("a"), QStringLiteral("b")};
        return coder.decode_records(QStringLiteral("records"), fields, [&](std::span<const Value> values) {
            seen.append(Value(ValueList(values.begin(), values.end())));
            return seen.size() < stop_after;
        });
    }
    Value records;
    ValueList seen;
    qsizetype stop_after = 1000;
};

// Reads the dictionary under "form" field by field ("a", then "b").
class Fields : public plat::Object, public plat::Coding {
public:
    QString class_name() const override { return QStringLiteral("TestFields"); }
    void encodeWithCoder(plat::Coder& coder) const override {
        coder.encode_value(QStringLiteral("form"), form);
    }
    bool initWithCoder(plat::Coder& coder) override {
        const QString fields[] = {QStringLiteral("a"), QStringLiteral("b")};
        Value values[2];
        read = coder.decode_fields(QStringLiteral("form"), fields, values);
        if (read)
            seen = ValueList{values[0], values[1]};
        return !coder.has_failed();
    }
    Value form;
    bool read = false;
    ValueList seen;
};

// Reads "form" field by field in the order "reversed" asks, with field
// texts made at run time: the field lists of successive objects differ.
class OrderedFields : public plat::Object, public plat::Coding {
public:
    QString class_name() const override { return QStringLiteral("TestOrderedFields"); }
    void encodeWithCoder(plat::Coder& coder) const override {
        coder.encode_value(QStringLiteral("form"), form);
        coder.encode_bool(QStringLiteral("reversed"), reversed);
    }
    bool initWithCoder(plat::Coder& coder) override {
        reversed = coder.decode_bool(QStringLiteral("reversed"));
        const std::vector<QString> fields{QString::fromLatin1(reversed ? "b" : "a"),
                                          QString::fromLatin1(reversed ? "a" : "b")};
        Value values[2];
        if (coder.decode_fields(QStringLiteral("form"), fields, values))
            seen = ValueList{values[0], values[1]};
        return !coder.has_failed();
    }
    Value form;
    bool reversed = false;
    ValueList seen;
};

// A decoding coder over one dictionary: the base class's way of reading
// records, to hold the archive's own way against.
class DictionaryCoder final : public plat::Coder {
public:
    explicit DictionaryCoder(ValueMap values) : m_values(std::move(values)) {}
    bool is_decoding() const override { return true; }
    void encode_value(const QString&, const Value&) override {}
    bool contains_value(const QString& key) const override { return m_values.contains(key); }
    Value decode_value(const QString& key) override { return m_values.value(key); }
    void fail_with_error(const plat::Error&) override { m_failed = true; }
    bool has_failed() const override { return m_failed; }

private:
    ValueMap m_values;
    bool m_failed = false;
};

// Registered but not archivable.
class Opaque : public plat::Object {
public:
    QString class_name() const override { return QStringLiteral("TestOpaque"); }
};

class KeyedArchiverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        plat::ClassRegistry::shared().register_class<Node>(QStringLiteral("TestNode"));
        plat::ClassRegistry::shared().register_class<Model>(QStringLiteral("TestModel"));
        plat::ClassRegistry::shared().register_class<Opaque>(QStringLiteral("TestOpaque"));
        plat::ClassRegistry::shared().register_class<Records>(QStringLiteral("TestRecords"));
        plat::ClassRegistry::shared().register_class<Fields>(QStringLiteral("TestFields"));
        plat::ClassRegistry::shared().register_class<OrderedFields>(QStringLiteral("TestOrderedFields"));
    }
    const QSet<QString> allowed{QStringLiteral("TestNode"), QStringLiteral("TestModel"),
                                QStringLiteral("TestRecords"), QStringLiteral("TestFields"),
                                QStringLiteral("TestOrderedFields")};

    std::shared_ptr<Node> node(const QString& name) {
        auto n = std::make_shared<Node>();
        n->name = name;
        return n;
    }
    QByteArray archive(const Value& v) {
        auto data = plat::archived_data(v);
        EXPECT_OK(data) << (data.ok() ? "" : data.error().description.toStdString());
        return data.value_or({});
    }
};

TEST_F(KeyedArchiverTest, PlainValuesRoundTrip) {
    const Value values[] = {
        Value(),
        Value(true),
        Value(-7),
        Value(std::numeric_limits<long long>::min()),
        Value(2.5),
        Value(QString::fromUtf8("日本語 😀 é")),
        Value(QString::fromUtf8("with\0nul", 8)),
        Value(QString(QChar(0xDC00)) + QStringLiteral("lone")),
        Value(QByteArray("\0\xff", 2)),
        Value(plat::Date(978307200.0 - 0.75)),
        Value(ValueMap{{"a", ValueMap{{"b", ValueList{1, Value(), "x"}}}}, {"$dollar key", 1}}),
    };
    for (const Value& v : values) {
        SCOPED_TRACE(v.description().toStdString());
        auto back = plat::unarchived_value(archive(v), {});
        ASSERT_OK(back);
        EXPECT_EQ(back.value(), v);
        EXPECT_EQ(back.value().kind(), v.kind());
    }
}

TEST_F(KeyedArchiverTest, SharedReferencesSurvive) {
    auto root = node(QStringLiteral("root"));
    auto shared = node(QStringLiteral("shared"));
    auto a = node(QStringLiteral("a"));
    a->peer = shared;
    shared->extra = ValueMap{{"when", plat::Date(1e9)}, {"bytes", QByteArray("xyz")}};
    root->children = {Value(shared), Value(a), ValueMap{{"again", Value(shared)}}};

    auto back = plat::unarchived_object<Node>(archive(Value(root)), allowed);
    ASSERT_OK(back);
    auto r = back.value();
    ASSERT_EQ(r->children.size(), 3);
    auto s1 = r->children[0].to_object_as<Node>();
    auto s2 = r->children[2].value(QStringLiteral("again")).to_object_as<Node>();
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1.get(), s2.get());
    EXPECT_EQ(s1->extra, shared->extra);
    auto ra = r->children[1].to_object_as<Node>();
    ASSERT_TRUE(ra && ra->peer);
    EXPECT_EQ(ra->peer.get(), s1.get());
}

// Objects that own each other would never be freed (and describing them
// never ends): cycles are refused on both sides, while shared references,
// as above, stay.
TEST_F(KeyedArchiverTest, CyclesAreRefusedWhenWritingAndReading) {
    auto a = node(QStringLiteral("a"));
    auto b = node(QStringLiteral("b"));
    a->peer = b;
    b->peer = a;
    auto written = plat::archived_data(Value(a));
    b->peer.reset();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, int(plat::KeyedArchiveError::NotArchivable));

    auto self = node(QStringLiteral("self"));
    self->children = {ValueMap{{"me", Value(self)}}};
    EXPECT_FALSE(plat::archived_data(Value(self)).ok());
    self->children.clear();

    // Crafted: a node whose peer is itself, a pair pointing at each other,
    // and a node holding itself in a dictionary of its children.
    auto crafted = [](int shape) {
        plist_test::Bplist p;
        const std::uint32_t cls = p.string("$class"), name = p.string("name"), peer = p.string("peer"),
                            children = p.string("children"), test_node = p.string("TestNode");
        std::vector<std::uint32_t> objects;
        switch (shape) {
        case 0:
            objects = {p.dict({cls, name, peer}, {test_node, p.string("a"), p.uid(1)})};
            break;
        case 1:
            objects = {p.dict({cls, name, peer}, {test_node, p.string("a"), p.uid(2)}),
                       p.dict({cls, name, peer}, {test_node, p.string("b"), p.uid(1)})};
            break;
        default:
            objects = {p.dict({cls, name, children},
                              {test_node, p.string("a"), p.array({p.dict({p.string("me")}, {p.uid(1)})})})};
            break;
        }
        return p.keyed_archive(objects, p.uid(1));
    };
    for (int shape = 0; shape < 3; ++shape) {
        SCOPED_TRACE(shape);
        auto back = plat::unarchived_value(crafted(shape), allowed);
        ASSERT_FALSE(back.ok());
        EXPECT_EQ(back.error().code, int(plat::KeyedArchiveError::Damaged));
        EXPECT_TRUE(back.error().description.contains("contains itself"))
            << back.error().description.toStdString();
    }
}

// Keys the archiver can't write (U+0000, lone surrogates) are refused on
// reading, as dates are: a note holding one could be opened but never saved.
TEST_F(KeyedArchiverTest, DictionaryKeysReadAreKeysThatCanBeWritten) {
    struct Row {
        const char* name;
        std::u16string key;
        bool readable;
    } rows[] = {
        {"plain", u"foreground_color", true},
        {"beyond the basic plane", u"v\u00e4lue \U0001F600", true},
        {"U+0000", std::u16string(u"fo\0ound", 7), false},
        {"lone high surrogate",
         u"a\xD800"
         u"b",
         false},
        {"lone low surrogate", u"\xDC00", false},
        {"high surrogate at the end", u"a\xD83D", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        plist_test::Bplist p;
        auto read = plat::unarchived_value(p.keyed_archive({}, p.dict({p.utf16(r.key)}, {p.integer(1)})), {});
        if (!r.readable) {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().code, int(plat::KeyedArchiveError::Damaged));
            continue;
        }
        ASSERT_TRUE(read.ok()) << read.error().description.toStdString();
        EXPECT_EQ(read.value().to_dictionary().firstKey(), QString::fromStdU16String(r.key));
        EXPECT_OK(plat::archived_data(read.value()));
    }
}

// The archiver writes every date the unarchiver reads, so a note holding one
// can always be saved again; dates past that range are refused on reading.
TEST_F(KeyedArchiverTest, DatesReadAreDatesThatCanBeWritten) {
    constexpr double kEpoch2001 = 978307200.0;
    for (double since_2001 : {-63113904000.0, -6.3e9, -0.75, 4e9, 2.5e11}) {
        SCOPED_TRACE(since_2001);
        const Value date = plat::Date(kEpoch2001 + since_2001);
        auto back = plat::unarchived_value(archive(ValueList{date}), {});
        ASSERT_TRUE(back.ok()) << back.error().description.toStdString();
        EXPECT_NEAR(back.value().at(0).to_date().seconds_since_1970(), date.to_date().seconds_since_1970(),
                    1e-6);
    }
    EXPECT_FALSE(plat::archived_data(Value(plat::Date(kEpoch2001 + 2.6e11))).ok());

    const double crafted[] = {-1e300,
                              -6.4e10,
                              -6.3e10,
                              -1.2e10,
                              3e9,
                              2.5e11,
                              2.6e11,
                              1e13,
                              1e300,
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double since_2001 : crafted) {
        SCOPED_TRACE(since_2001);
        plist_test::Bplist p;
        auto read = plat::unarchived_value(p.keyed_archive({}, p.date(since_2001)), {});
        if (read.ok()) {
            auto again = plat::archived_data(read.value());
            EXPECT_TRUE(again.ok()) << again.error().description.toStdString();
        } else {
            EXPECT_EQ(read.error().code, int(plat::KeyedArchiveError::Damaged));
        }
    }
}

TEST_F(KeyedArchiverTest, ModelObjectsComeBackFromTheirFactory) {
    auto model = std::make_shared<Model>();
    model->form =
        ValueMap{{"uuid", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"class", "TestModel"}, {"count", 3}};
    auto holder = node(QStringLiteral("holder"));
    holder->children = {Value(model), Value(model)};
    auto back = plat::unarchived_object<Node>(archive(Value(holder)), allowed);
    ASSERT_OK(back);
    auto first = back.value()->children[0].to_object_as<Model>();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->from_factory);
    EXPECT_EQ(first->form, model->form);
    EXPECT_EQ(back.value()->children[1].to_object().get(), first.get());
}

TEST_F(KeyedArchiverTest, ClassesOutsideTheWhitelistAreRefused) {
    auto inner = node(QStringLiteral("inner"));
    auto outer = node(QStringLiteral("outer"));
    outer->extra = ValueMap{{"deep", ValueList{Value(inner)}}};
    const QByteArray data = archive(Value(outer));
    struct Row {
        const char* name;
        QSet<QString> allowed;
        bool ok;
    } rows[] = {
        {"empty whitelist", {}, false},
        {"other class only", {QStringLiteral("TestModel")}, false},
        {"the class", {QStringLiteral("TestNode")}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto back = plat::unarchived_value(data, r.allowed);
        EXPECT_EQ(back.ok(), r.ok);
        if (!r.ok) {
            EXPECT_EQ(back.error().code, int(plat::KeyedArchiveError::ClassNotAllowed));
        }
    }
}

TEST_F(KeyedArchiverTest, ObjectsThatCannotBeArchivedFailTheArchive) {
    class Unregistered : public Node {
    public:
        QString class_name() const override { return QStringLiteral("TestUnregistered"); }
    };
    const Value values[] = {
        Value(std::make_shared<Opaque>()),
        Value(ValueList{Value(std::make_shared<Unregistered>())}),
    };
    for (const Value& v : values) {
        auto data = plat::archived_data(v);
        ASSERT_FALSE(data.ok());
        EXPECT_EQ(data.error().code, int(plat::KeyedArchiveError::NotArchivable));
    }
    auto refused = node(QStringLiteral("refuse me"));
    auto back = plat::unarchived_value(archive(Value(refused)), allowed);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().code, int(plat::KeyedArchiveError::Refused));
}

TEST_F(KeyedArchiverTest, DamagedArchivesGiveErrors) {
    auto root = node(QStringLiteral("root"));
    root->children = {Value(node(QStringLiteral("child"))), ValueMap{{"k", QString::fromUtf8("välue")}}};
    root->peer = node(QStringLiteral("peer"));
    const QByteArray data = archive(Value(root));
    for (qsizetype n = 0; n < data.size(); ++n) {
        auto back = plat::unarchived_value(data.left(n), allowed);
        EXPECT_FALSE(back.ok()) << "prefix of " << n << " bytes";
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        QByteArray b = data;
        for (int k = 0, flips = 1 + int(rng() % 6); k < flips; ++k)
            b[rng() % b.size()] = char(rng());
        (void)plat::unarchived_value(b, allowed); // must not crash or hang
    }
    QByteArray noise(4096, '\0');
    for (char& c : noise)
        c = char(rng());
    EXPECT_FALSE(plat::unarchived_value(noise, allowed).ok());
    EXPECT_FALSE(plat::unarchived_value(QByteArray("bplist00") + noise, allowed).ok());

    // A dictionary key the archiver can't write (U+0000) is refused rather
    // than read into a note that could never be saved again.
    plist_test::Bplist bad_key;
    const std::uint32_t dict = bad_key.dict({bad_key.string(QByteArray("a\0b", 3))}, {bad_key.integer(1)});
    const auto refused = plat::unarchived_value(bad_key.keyed_archive({}, dict), allowed);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, int(plat::KeyedArchiveError::Damaged));
    plist_test::Bplist good_key;
    const std::uint32_t good = good_key.dict({good_key.string("ab")}, {good_key.integer(1)});
    ASSERT_OK(plat::unarchived_value(good_key.keyed_archive({}, good), allowed));
}

TEST_F(KeyedArchiverTest, StructureAndVersionAreChecked) {
    auto fake = [](const ValueMap& archive) {
        return plat::property_list_data(archive, plat::PropertyListFormat::Binary).value_or({});
    };
    const ValueMap good{{"$archiver", "LarkspanKeyedArchive"},
                        {"$version", 1},
                        {"$top", ValueMap{{"root", "text"}}},
                        {"$objects", ValueList{"$null"}}};
    ASSERT_EQ(plat::unarchived_value(fake(good), {}).value_or({}), Value("text"));

    ValueMap newer = good;
    newer["$version"] = 2;
    ValueMap foreign = good;
    foreign["$archiver"] = "SomethingElse";
    ValueMap no_root = good;
    no_root["$top"] = ValueMap{};
    ValueMap plain_list = good;
    plain_list["$top"] = ValueMap{{"root", ValueMap{{"a", 1}}}};
    struct Row {
        const char* name;
        ValueMap archive;
        plat::KeyedArchiveError error;
    } rows[] = {
        {"newer version", newer, plat::KeyedArchiveError::NewerVersion},
        {"foreign archiver", foreign, plat::KeyedArchiveError::Damaged},
        {"no root", no_root, plat::KeyedArchiveError::Damaged},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto back = plat::unarchived_value(fake(r.archive), {});
        ASSERT_FALSE(back.ok());
        EXPECT_EQ(back.error().code, int(r.error));
    }
    EXPECT_OK(plat::unarchived_value(fake(plain_list), {}));
}

// Records read in place from the archive give what the list read whole
// gives: the fields in order, null for a missing field or an element that is
// not a dictionary, objects decoded; other keys are not read.
TEST_F(KeyedArchiverTest, RecordsAreReadFieldByFieldAsTheWholeListWouldGive) {
    const auto shared = node(QStringLiteral("shared"));
    struct Row {
        const char* name;
        Value records;
        qsizetype stop_after = 1000;
    } rows[] = {
        {"both fields, one missing, one extra key",
         ValueList{ValueMap{{"a", 1}, {"b", "x"}}, ValueMap{{"b", 2.5}},
                   ValueMap{{"a", 3}, {"z", "unread"}}}},
        {"elements that are not dictionaries", ValueList{7, ValueList{1}, ValueMap{{"a", 1}}}},
        {"objects in the fields, one shared",
         ValueList{ValueMap{{"a", Value(shared)}, {"b", Value(shared)}},
                   ValueMap{{"a", ValueMap{{"deep", Value(node("d"))}}}}}},
        {"not a list", ValueMap{{"a", 1}}},
        {"no records", Value()},
        {"stopped by the reader", ValueList{ValueMap{{"a", 1}}, ValueMap{{"a", 2}}, ValueMap{{"a", 3}}}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto written = std::make_shared<Records>();
        written->records = row.records;
        written->stop_after = row.stop_after;
        Records whole;
        DictionaryCoder coder({{QStringLiteral("records"), row.records},
                               {QStringLiteral("stop"), Value(static_cast<long long>(row.stop_after))}});
        const bool whole_accepted = whole.initWithCoder(coder);

        const auto data = plat::archived_data(Value(std::static_pointer_cast<plat::Object>(written)));
        ASSERT_OK(data);
        auto back = plat::unarchived_value(data.value(), allowed);
        EXPECT_EQ(back.ok(), whole_accepted);
        if (!back.ok()) {
            EXPECT_EQ(back.error().code, int(plat::KeyedArchiveError::Refused));
            continue;
        }
        const auto read = back.value().to_object_as<Records>();
        ASSERT_TRUE(read);
        // Objects are compared by what they archive to.
        EXPECT_EQ(archive(read->seen), archive(whole.seen));
        EXPECT_EQ(read->seen.size(), whole.seen.size());
    }

    // One object reached from two fields decodes once.
    auto pair = std::make_shared<Records>();
    pair->records = rows[2].records;
    auto back = plat::unarchived_object<Records>(archive(Value(std::static_pointer_cast<plat::Object>(pair))),
                                                 allowed);
    ASSERT_OK(back);
    const ValueList first = back.value()->seen[0].to_array();
    EXPECT_EQ(first[0].object_if(), first[1].object_if());
    EXPECT_EQ(first[0].to_object_as<Node>()->name, "shared");

    // Records count their levels as the whole list does.
    auto nested = std::make_shared<Records>();
    Value deep = 1;
    for (int i = 0; i < 17; ++i)
        deep = ValueList{deep};
    nested->records = ValueList{ValueMap{{"a", deep}}};
    plat::UnarchiveLimits tight;
    tight.max_depth = 20;
    const auto too_deep = plat::unarchived_value(
        archive(Value(std::static_pointer_cast<plat::Object>(nested))), allowed, tight);
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().code, int(plat::KeyedArchiveError::TooLarge));
}

// A dictionary read field by field from the archive gives what the base
// coder gives from the whole dictionary: the fields, null for a missing one;
// and no fields for a key outside them or a value that is no dictionary.
TEST_F(KeyedArchiverTest, FieldsAreReadInPlaceAsTheWholeDictionaryWouldGive) {
    struct Row {
        const char* name;
        Value form;
        bool read;
    } rows[] = {
        {"both fields", ValueMap{{"a", 1}, {"b", "x"}}, true},
        {"one missing", ValueMap{{"b", 2.5}}, true},
        {"an object and a nested dictionary",
         ValueMap{{"a", Value(node("n"))}, {"b", ValueMap{{"deep", ValueList{1, 2}}}}}, true},
        {"empty", ValueMap{}, true},
        {"a key outside the fields", ValueMap{{"a", 1}, {"z", 2}}, false},
        {"not a dictionary", ValueList{1, 2}, false},
        {"absent", Value(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fields whole;
        DictionaryCoder coder({{QStringLiteral("form"), row.form}});
        ASSERT_TRUE(whole.initWithCoder(coder));
        EXPECT_EQ(whole.read, row.read);

        auto written = std::make_shared<Fields>();
        written->form = row.form;
        auto back = plat::unarchived_object<Fields>(
            archive(Value(std::static_pointer_cast<plat::Object>(written))), allowed);
        ASSERT_OK(back);
        EXPECT_EQ(back.value()->read, row.read);
        EXPECT_EQ(archive(back.value()->seen), archive(whole.seen));
    }

    // The fields count their levels as the whole dictionary does.
    auto nested = std::make_shared<Fields>();
    Value deep = 1;
    for (int i = 0; i < 18; ++i)
        deep = ValueList{deep};
    nested->form = ValueMap{{"a", deep}};
    const QByteArray data = archive(Value(std::static_pointer_cast<plat::Object>(nested)));
    plat::UnarchiveLimits tight;
    tight.max_depth = 20;
    const auto too_deep = plat::unarchived_value(data, allowed, tight);
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().code, int(plat::KeyedArchiveError::TooLarge));
    tight.max_depth = 22;
    EXPECT_OK(plat::unarchived_value(data, allowed, tight));
}

// Objects that share their key objects (the writer stores "a" and "b"
// once) but read them with different field lists, in turn, each get their
// own fields: what one list learnt of a key never answers for another.
TEST_F(KeyedArchiverTest, FieldListsThatDifferAreEachReadRight) {
    ValueList objects;
    for (int i = 1; i <= 8; ++i) {
        auto object = std::make_shared<OrderedFields>();
        object->form = ValueMap{{"a", i}, {"b", -i}};
        object->reversed = i % 3 != 0;
        objects.append(Value(std::static_pointer_cast<plat::Object>(object)));
        // The fixed list of Fields, between the others.
        auto fixed = std::make_shared<Fields>();
        fixed->form = ValueMap{{"a", 10 * i}, {"b", -10 * i}};
        objects.append(Value(std::static_pointer_cast<plat::Object>(fixed)));
    }
    const auto back = plat::unarchived_value(archive(Value(objects)), allowed);
    ASSERT_OK(back);
    const ValueList read = back.value().to_array();
    ASSERT_EQ(read.size(), 16);
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        const auto ordered = read[2 * (i - 1)].to_object_as<OrderedFields>();
        ASSERT_TRUE(ordered);
        EXPECT_EQ(ordered->seen, (ordered->reversed ? ValueList{-i, i} : ValueList{i, -i}));
        const auto fixed = read[2 * (i - 1) + 1].to_object_as<Fields>();
        ASSERT_TRUE(fixed);
        EXPECT_EQ(fixed->seen, (ValueList{10 * i, -10 * i}));
    }
}

TEST_F(KeyedArchiverTest, LimitsBoundDepthAndSize) {
    Value deep = 1;
    for (int i = 0; i < 40; ++i)
        deep = ValueList{deep};
    const QByteArray data = archive(deep);
    plat::UnarchiveLimits tight;
    tight.max_depth = 20;
    auto back = plat::unarchived_value(data, {}, tight);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().code, int(plat::KeyedArchiveError::TooLarge));
    tight = {};
    tight.max_bytes = data.size() - 1;
    EXPECT_FALSE(plat::unarchived_value(data, {}, tight).ok());

    // A chain of objects deeper than the default limit can't be written, so
    // nothing is written that can't be read back.
    auto head = node(QStringLiteral("0"));
    auto tail = head;
    for (int i = 1; i < 300; ++i) {
        tail->peer = node(QString::number(i));
        tail = tail->peer;
    }
    auto too_deep = plat::archived_data(Value(head));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().code, int(plat::KeyedArchiveError::TooLarge));

    // Arrays that each hold the next one twice: a few hundred bytes that
    // unfold into 2^n values once shared objects are expanded.
    // The same as plain lists, which are no archives, are refused too.
    const auto chain = [](int length, int refs) {
        plist_test::Bplist b;
        std::uint32_t next = b.array({});
        for (int i = 0; i < length; ++i)
            next = b.array(std::vector<std::uint32_t>(std::size_t(refs), next));
        return b.keyed_archive({}, next);
    };
    for (const QByteArray& hostile : {chain(100000, 1), chain(64, 2), chain(24, 2)}) {
        auto r = plat::unarchived_value(hostile, allowed);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, int(plat::KeyedArchiveError::TooLarge));
    }
    for (const QByteArray& plain : {plist_test::chained_arrays(100000, 1), plist_test::chained_arrays(64, 2)})
        EXPECT_FALSE(plat::unarchived_value(plain, allowed).ok());

    // Junk that no container refers to buys no values: 2^16 from 40
    // references once passed for 400 KB of padding.
    auto padded = plat::unarchived_value(plist_test::padded_shared_arrays(16, 400'000, true), allowed);
    ASSERT_FALSE(padded.ok());
    EXPECT_EQ(padded.error().code, int(plat::KeyedArchiveError::TooLarge));
    ASSERT_OK(plat::unarchived_value(plist_test::padded_shared_arrays(8, 400'000, true), allowed));
}

// Data under many references is read into one shared copy: 64 KB under
// 1024 references once became 64 MB.
TEST_F(KeyedArchiverTest, SharedDataIsReadOnce) {
    plist_test::Bplist b;
    const std::uint32_t bytes = b.data(QByteArray(65536, 'd'));
    auto read = plat::unarchived_value(b.keyed_archive({}, b.array(std::vector<std::uint32_t>(1024, bytes))),
                                       allowed);
    ASSERT_OK(read);
    const ValueList& items = *read.value().array_if();
    ASSERT_EQ(items.size(), 1024);
    EXPECT_EQ(*items.front().data_if(), QByteArray(65536, 'd'));
    EXPECT_EQ(items.front().data_if()->constData(), items.back().data_if()->constData());
}

// The archive's property list is checked as it is decoded, not walked
// whole first: shapes that a walk would have refused are refused while
// reading, with the same kinds of error, in bounded time and stack.
TEST_F(KeyedArchiverTest, HostileShapesAreRefusedWhileDecoding) {
    using plist_test::Bplist;
    struct Row {
        const char* name;
        std::function<QByteArray()> bytes;
        plat::KeyedArchiveError code;
    };
    // An object of `cls` whose key `key` holds `value`, as the root.
    const auto object_with = [](Bplist& b, const char* cls, const char* key, std::uint32_t value) {
        return b.keyed_archive({b.dict({b.string("$class"), b.string(key)}, {b.string(cls), value})},
                               b.uid(1));
    };
    const Row rows[] = {
        {"a dictionary inside itself",
         [] {
             Bplist b;
             const std::uint32_t key = b.string("k");
             const std::uint32_t self = key + 1;
             EXPECT_EQ(b.dict({key}, {self}), self);
             return b.keyed_archive({}, self);
         },
         plat::KeyedArchiveError::Damaged},
        {"two dictionaries holding each other",
         [] {
             Bplist b;
             const std::uint32_t key = b.string("k");
             const std::uint32_t first = b.dict({key}, {key + 2});
             b.dict({key}, {first});
             return b.keyed_archive({}, b.array({first}));
         },
         plat::KeyedArchiveError::Damaged},
        {"an array inside itself",
         [] {
             Bplist b;
             const std::uint32_t self = b.array({0});
             return b.keyed_archive({}, self);
         },
         plat::KeyedArchiveError::TooLarge},
        {"a key that is no string",
         [] {
             Bplist b;
             return b.keyed_archive({}, b.dict({b.integer(1)}, {b.integer(2)}));
         },
         plat::KeyedArchiveError::Damaged},
        {"a record key that is no string",
         [&] {
             Bplist b;
             const std::uint32_t record = b.dict({b.string("a"), b.array({})}, {b.integer(1), b.integer(2)});
             return object_with(b, "TestRecords", "records", b.array({record}));
         },
         plat::KeyedArchiveError::Damaged},
        {"a field key that is no string",
         [&] {
             Bplist b;
             const std::uint32_t form = b.dict({b.string("a"), b.integer(7)}, {b.integer(1), b.integer(2)});
             return object_with(b, "TestFields", "form", form);
         },
         plat::KeyedArchiveError::Damaged},
        {"shared dictionaries that unfold into 2^40 values",
         [] {
             Bplist b;
             const std::uint32_t left = b.string("l"), right = b.string("r");
             std::uint32_t next = b.dict({left}, {b.integer(1)});
             for (int i = 0; i < 40; ++i)
                 next = b.dict({left, right}, {next, next});
             return b.keyed_archive({}, next);
         },
         plat::KeyedArchiveError::TooLarge},
        {"dictionaries nested 100,000 deep",
         [] {
             Bplist b;
             const std::uint32_t key = b.string("k");
             std::uint32_t next = b.integer(1);
             for (int i = 0; i < 100000; ++i)
                 next = b.dict({key}, {next});
             return b.keyed_archive({}, next);
         },
         plat::KeyedArchiveError::TooLarge},
        {"a reference past the table where nothing is read",
         [] {
             Bplist b;
             b.array({100000});
             return b.keyed_archive({}, b.integer(1));
         },
         plat::KeyedArchiveError::Damaged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = plat::unarchived_value(row.bytes(), allowed);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().code, int(row.code)) << read.error().description.toStdString();
    }

    // The same shapes in parts that are read are fine when shared without
    // unfolding far: a dictionary met twice is read once, and counted twice.
    Bplist shared;
    const std::uint32_t key = shared.string("k");
    const std::uint32_t leaf = shared.dict({key}, {shared.integer(1)});
    const auto twice = plat::unarchived_value(shared.keyed_archive({}, shared.array({leaf, leaf})), allowed);
    ASSERT_OK(twice);
    EXPECT_EQ(twice.value(), Value(ValueList{ValueMap{{"k", 1}}, ValueMap{{"k", 1}}}));
}

// Equal dictionaries are read once and shared (copied on write), across
// objects and nested in other dictionaries; what is read stays what was
// written, and a change to one copy leaves the others alone.
TEST_F(KeyedArchiverTest, EqualDictionariesAreReadOnceAndShared) {
    const auto peer = node(QStringLiteral("peer"));
    const ValueMap inner{{"name", "#tag"}, {"peer", Value(peer)}};
    const ValueMap outer{{"font", "bold"}, {"inner", inner}};
    auto first = node(QStringLiteral("first"));
    first->extra = outer;
    const ValueList written{outer, Value(first),
                            ValueMap{{"font", "bold"}, {"inner", ValueMap{{"name", "#tag"}}}},
                            ValueMap{{"inner", inner}}, outer};
    auto read = plat::unarchived_value(archive(written), allowed);
    ASSERT_OK(read);
    const ValueList list = read.value().to_array();
    ASSERT_EQ(list.size(), written.size());
    EXPECT_EQ(archive(read.value()), archive(written));

    const ValueMap a = list[0].to_dictionary();
    const ValueMap in_object = list[1].to_object_as<Node>()->extra.to_dictionary();
    EXPECT_TRUE(a.isSharedWith(list[4].to_dictionary()));
    EXPECT_TRUE(a.isSharedWith(in_object));
    EXPECT_TRUE(a.value("inner").to_dictionary().isSharedWith(
        list[3].to_dictionary().value("inner").to_dictionary()));
    EXPECT_FALSE(a.isSharedWith(list[2].to_dictionary()));
    EXPECT_EQ(list[2].to_dictionary().value("inner").to_dictionary().size(), 1);

    // Objects are compared by what they archive to.
    const QByteArray before = archive(Value(a));
    ValueMap changed = a;
    changed.insert("font", "plain");
    ValueMap nested = changed.value("inner").to_dictionary();
    nested.remove("peer");
    changed.insert("inner", nested);
    EXPECT_EQ(archive(Value(a)), before);
    EXPECT_EQ(archive(list[4]), before);
    EXPECT_EQ(archive(Value(in_object)), before);
    EXPECT_EQ(archive(list[3]), archive(written[3]));
    EXPECT_EQ(a.value("inner").to_dictionary().value("peer").to_object_as<Node>()->name, "peer");
}

// A dictionary read once and met again deeper in the archive is held to
// the depth limit as if it were read there: the same verdict as for an
// equal-looking dictionary that can't be shared.
TEST_F(KeyedArchiverTest, ASharedDictionaryMetDeeperKeepsTheDepthLimit) {
    plat::UnarchiveLimits tight;
    tight.max_depth = 16;
    const auto archive_with = [](bool shared, int chain) {
        plist_test::Bplist b;
        const std::uint32_t key = b.string("k");
        const std::uint32_t leaf = b.integer(1);
        const std::uint32_t deep_value = b.array({b.array({leaf})});
        const std::uint32_t near = b.dict({key}, {deep_value});
        std::uint32_t far =
            shared ? b.dict({key}, {deep_value}) : b.dict({key}, {b.array({b.array({leaf})})});
        for (int i = 0; i < chain; ++i)
            far = b.array({far});
        return b.keyed_archive({}, b.array({near, far}));
    };
    int accepted = 0;
    for (int chain = 6; chain <= 16; ++chain) {
        SCOPED_TRACE(chain);
        const auto apart = plat::unarchived_value(archive_with(false, chain), allowed, tight);
        const auto shared = plat::unarchived_value(archive_with(true, chain), allowed, tight);
        ASSERT_EQ(shared.ok(), apart.ok());
        if (!apart.ok()) {
            EXPECT_EQ(shared.error().code, int(plat::KeyedArchiveError::TooLarge));
            continue;
        }
        ++accepted;
        EXPECT_EQ(archive(shared.value()), archive(apart.value()));
    }
    // Both verdicts occur in the range.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 11);
}

// A dictionary written by another tool may give a key twice: the last value
// holds, as it would when the members were set one after another.
TEST_F(KeyedArchiverTest, AKeyGivenTwiceKeepsItsLastValue) {
    plist_test::Bplist b;
    const std::uint32_t k = b.string("k");
    const std::uint32_t other = b.string("other");
    const std::uint32_t dict = b.dict({other, k, k}, {b.integer(1), b.integer(2), b.array({b.integer(3)})});
    auto read = plat::unarchived_value(b.keyed_archive({}, b.array({dict, dict})), allowed);
    ASSERT_OK(read);
    const ValueList list = read.value().to_array();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], Value(ValueMap{{"other", 1}, {"k", ValueList{3}}}));
    EXPECT_EQ(list[1], list[0]);
}

} // namespace
