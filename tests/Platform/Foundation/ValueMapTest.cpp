/*
 * Tests ValueMap, a sorted copy-on-write map from QString to Value, mostly by running the same
 * operation on it and on a std::map and comparing the two through expect_matches. Copies kept from
 * before a change are compared with copies of the model from the same moment, so a write that
 * leaks into shared storage shows up as a mismatch. Other tests look at sharing itself, at
 * equality, and at the Builder that sorts appended pairs in one go. The large-dictionary test
 * feeds four input formats to their readers and uses a per-thread counter of moved entries to show
 * that no reader inserts key by key. The test after it proves that this counter does register such
 * inserts.
 */
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/Value.h"
#include "TestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace {

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

using ReferenceMap = std::map<QString, std::int64_t>;

// Checks the map against the model: same entries, in key order, every way
// they can be read.
void expect_matches(const ValueMap& map, const ReferenceMap& model) {
    // A failed ASSERT returns from this helper but not from the calling test, so the loop below
    // runs just when the sizes agree.
    ASSERT_EQ(map.size(), qsizetype(model.size()));
    EXPECT_EQ(map.isEmpty(), model.empty());
    // The iterator moves in step with the std::map, which orders by QString's operator<. Matching
    // keys pair by pair therefore proves the order as well as the contents.
    auto it = map.cbegin();
    for (const auto& [key, value] : model) {
        ASSERT_NE(it, map.cend());
        EXPECT_EQ(it.key(), key);
        // A value that is no number reads as -1, which no model in these tests holds, so a wrong
        // kind can't pass for a right number.
        EXPECT_EQ(it.value().to_integer(-1), value);
        EXPECT_EQ(map.value(key).to_integer(-1), value);
        EXPECT_TRUE(map.contains(key));
        ++it;
    }
    // With equal sizes and one step per model entry, the iterator has to stand exactly at the end;
    // anything else means size() and iteration disagree.
    EXPECT_EQ(it, map.cend());
    EXPECT_FALSE(map.contains(QStringLiteral("absent")));
    EXPECT_EQ(map.value(QStringLiteral("absent"), 7), Value(7));
}

// The number isn't padded, so keys sort as text: k10 comes before k2. Insertion by rising number
// therefore still lands in the middle of the map.
QString key_number(int i) {
    return QStringLiteral("k%1").arg(i);
}

TEST(ValueMapTest, OperationsMatchAStandardMap) {
    // The steps run in list order on one map and its model, and later ones rely on the entries
    // earlier ones left. Adding, removing or moving a step can change what the others test.
    struct Step {
        const char* name;
        std::function<void(ValueMap&, ReferenceMap&)> run;
    };
    const std::vector<Step> steps = {
        {"insert new in the middle",
         [](ValueMap& m, ReferenceMap& o) {
             // The map is still empty at this point, so "b" is its first entry; the next two steps
             // put keys on either side of it.
             m.insert("b", 2);
             o["b"] = 2;
         }},
        {"insert at the front",
         [](ValueMap& m, ReferenceMap& o) {
             m.insert("a", 1);
             o["a"] = 1;
         }},
        {"insert at the end",
         [](ValueMap& m, ReferenceMap& o) {
             m.insert("z", 26);
             o["z"] = 26;
         }},
        {"insert replaces",
         [](ValueMap& m, ReferenceMap& o) {
             m.insert("b", 20);
             o["b"] = 20;
         }},
        {"operator[] adds",
         [](ValueMap& m, ReferenceMap& o) {
             // The key is absent, so operator[] has to create its entry before the assignment
             // writes through the returned reference.
             m["c"] = 3;
             o["c"] = 3;
         }},
        {"operator[] changes",
         [](ValueMap& m, ReferenceMap& o) {
             m["a"] = 10;
             o["a"] = 10;
         }},
        {"remove present",
         [](ValueMap& m, ReferenceMap& o) {
             // remove returns how many entries went, 1 here and 0 for an absent key, which makes
             // it comparable with std::map::erase in the random test.
             EXPECT_EQ(m.remove("c"), 1);
             o.erase("c");
         }},
        {"remove absent", [](ValueMap& m, ReferenceMap&) { EXPECT_EQ(m.remove("nope"), 0); }},
        {"take",
         [](ValueMap& m, ReferenceMap& o) {
             // take hands back the value and drops the entry. For an absent key it gives a null
             // Value and leaves the map as it was.
             EXPECT_EQ(m.take("z"), Value(26));
             o.erase("z");
         }},
        {"take absent", [](ValueMap& m, ReferenceMap&) { EXPECT_TRUE(m.take("nope").is_null()); }},
        {"value through find",
         [](ValueMap& m, ReferenceMap& o) {
             auto it = m.find("b");
             // This returns from the lambda alone, which keeps the write below from going through
             // the end iterator; the caller's comparison still runs.
             ASSERT_NE(it, m.end());
             *it = 21;
             o["b"] = 21;
         }},
        {"erase through find",
         [](ValueMap& m, ReferenceMap& o) {
             // The map holds a=10 and b=21 here, so erasing "a" must return an iterator to "b",
             // the entry that followed it.
             auto next = m.erase(m.find("a"));
             EXPECT_EQ(next.key(), QStringLiteral("b"));
             o.erase("a");
         }},
        {"merge another map",
         [](ValueMap& m, ReferenceMap& o) {
             // "b" exists and goes from 21 to 200, while "y" and "0" are new. "0" sorts before the
             // letters, so the merge has to place entries at both ends.
             m.insert(ValueMap{{"b", 200}, {"y", 25}, {"0", 0}});
             o["b"] = 200;
             o["y"] = 25;
             o["0"] = 0;
         }},
        {"erase while iterating",
         [](ValueMap& m, ReferenceMap& o) {
             // erase returns the entry after the removed one, so the loop advances either by erase
             // or by std::next, not both. end() is asked for again on each pass because an erase
             // moves it.
             for (auto it = m.begin(); it != m.end();)
                 it = it.value().to_integer() % 2 == 0 ? m.erase(it) : std::next(it);
             // From 0=0, b=200 and y=25 the even values go, which leaves y=25 in both maps.
             std::erase_if(o, [](const auto& e) { return e.second % 2 == 0; });
         }},
        {"clear",
         [](ValueMap& m, ReferenceMap& o) {
             m.clear();
             o.clear();
         }},
    };
    ValueMap map;
    ReferenceMap model;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Holding this copy keeps the storage shared while the step runs, so a step that writes
        // has to detach the map first.
        const ValueMap before = map;
        const ReferenceMap model_before = model;
        step.run(map, model);
        expect_matches(map, model);
        // A copy taken before never sees the change.
        expect_matches(before, model_before);
    }
}

TEST(ValueMapTest, RandomStepsAgreeWithAStandardMapAndLeaveCopiesAlone) {
    // The fixed seed makes a failure repeatable, and taking remainders of the raw output avoids
    // the standard distributions, whose results differ between libraries.
    std::mt19937 rng(54);
    ValueMap map;
    ReferenceMap model;
    std::vector<std::pair<ValueMap, ReferenceMap>> snapshots;
    for (int step = 0; step < 20000; ++step) {
        // With just 64 possible keys, replacing, removing and missing a key all happen often in
        // 20,000 steps.
        const QString key = key_number(int(rng() % 64));
        const std::int64_t value = rng() % 1000;
        // Of the eight cases four write a key and two remove one, so a key is present about 4
        // times in 6, and the map hovers around 43 of its 64 possible entries.
        switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
            map.insert(key, value);
            model[key] = value;
            break;
        case 3:
            map[key] = value;
            model[key] = value;
            break;
        case 4:
            EXPECT_EQ(map.remove(key), qsizetype(model.erase(key)));
            break;
        case 5: {
            // The expected value is read through this iterator before model.erase, which makes the
            // iterator invalid.
            const auto found = model.find(key);
            EXPECT_EQ(map.take(key), found == model.end() ? Value() : Value(found->second));
            model.erase(key);
            break;
        }
        case 6:
            // After 16 snapshots a random one is overwritten. That drops an old copy while the
            // live map or another snapshot may still share its storage.
            if (snapshots.size() < 16)
                snapshots.emplace_back(map, model);
            else
                snapshots[rng() % snapshots.size()] = {map, model};
            break;
        case 7: {
            const auto found = map.lowerBound(key);
            const auto expected = model.lower_bound(key);
            // Both searches must agree on whether there is a key at or after the one sought; the
            // keys are compared just when neither search ran off the end.
            EXPECT_EQ(found == map.cend(), expected == model.end());
            if (expected != model.end() && found != map.cend()) {
                EXPECT_EQ(found.key(), expected->first);
            }
            break;
        }
        }
        // Comparing sizes is cheap enough for each step and names the first step that goes wrong;
        // the full comparison waits until the loop is done.
        ASSERT_EQ(map.size(), qsizetype(model.size())) << "step " << step;
    }
    expect_matches(map, model);
    for (const auto& [copy, copy_model] : snapshots)
        expect_matches(copy, copy_model);
}

TEST(ValueMapTest, CopiesShareUntilOneChanges) {
    ValueMap a{{"x", 1}, {"y", 2}};
    ValueMap b = a;
    EXPECT_TRUE(b.isSharedWith(a));

    // Reading never detaches.
    EXPECT_EQ(std::as_const(b).value("x"), Value(1));
    (void)std::as_const(b).constFind("y");
    (void)std::as_const(b).begin();
    // std::as_const selects the const overloads above. The non-const begin() gives an iterator
    // that can write, as the test of c below uses it.
    EXPECT_TRUE(b.isSharedWith(a));

    b.insert("z", 3);
    EXPECT_FALSE(b.isSharedWith(a));
    EXPECT_EQ(a, (ValueMap{{"x", 1}, {"y", 2}}));
    EXPECT_EQ(b, (ValueMap{{"x", 1}, {"y", 2}, {"z", 3}}));

    // A new key goes into its place in a copy of a shared map, first,
    // between or last, its value even one of the shared entries.
    for (const char* key : {"a", "xy", "z"}) {
        // The three keys sort before "x", between "x" and "y", and after "y", which covers an
        // insert at the front, in the middle and at the end.
        SCOPED_TRACE(key);
        const ValueMap shared{{"x", "one"}, {"y", 2}};
        ValueMap copy = shared;
        copy.insert(key, copy.first());
        EXPECT_EQ(shared, (ValueMap{{"x", "one"}, {"y", 2}}));
        EXPECT_EQ(copy, (ValueMap{{"x", "one"}, {"y", 2}, {key, "one"}}));
        QList<QString> keys{"x", "y", key};
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(copy.keys(), keys);
        copy.insert("w", 4); // the room left for one more
        // Two shared entries, the new key and "w" make four. "w" also sorts ahead of "x", so the
        // second insert has to shift entries again.
        EXPECT_EQ(copy.size(), 4);
        EXPECT_EQ(copy.value("w"), Value(4));
    }

    // Writing through a mutable iterator of a shared map changes one copy.
    ValueMap c = a;
    c.begin().value() = 100;
    EXPECT_EQ(a.value("x"), Value(1));
    EXPECT_EQ(c.value("x"), Value(100));

    // A value borrowed from the map survives the growth it causes.
    ValueMap d{{"a", "first"}};
    d.insert("b", d.first());
    // The entry that sorts last changes as keys come in (k9 ends up last), but all values are
    // "first", so the text must survive 40 handovers from entry to entry.
    for (int i = 0; i < 40; ++i)
        d.insert(key_number(i), d.last());
    EXPECT_EQ(d.value("b"), Value("first"));
    EXPECT_EQ(d.value(key_number(39)), Value("first"));

    // Copies made and dropped on several threads at once leave the count
    // exact: the map is alone again once they are gone.
    std::vector<std::thread> threads;
    // Four threads make 20,000 copies each, 80,000 in all, from the same map. They only read it; a
    // write to it meanwhile would be a data race.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&a] {
            for (int i = 0; i < 20000; ++i) {
                ValueMap copy = a;
                if (copy.value("x") != Value(1))
                    std::abort();
            }
        });
    // The joins must come before the check below, since a running thread may still hold a copy.
    for (std::thread& t : threads)
        t.join();
    // b and c detached when they were written to, so nothing else shares with a by now. A lost
    // decrement would leave the count too high and make this false.
    EXPECT_TRUE(a.isDetached());
}

TEST(ValueMapTest, EqualityComparesKeysAndValues) {
    const ValueMap base{{"a", 1}, {"b", ValueList{1, "two"}}};
    struct Row {
        const char* name;
        ValueMap other;
        bool equal;
    };
    const Row rows[] = {
        {"same entries, another block", ValueMap{{"b", ValueList{1, "two"}}, {"a", 1}}, true},
        {"numbers compare by value", ValueMap{{"a", 1.0}, {"b", ValueList{1, "two"}}}, true},
        {"one value differs", ValueMap{{"a", 2}, {"b", ValueList{1, "two"}}}, false},
        {"one key differs", ValueMap{{"c", 1}, {"b", ValueList{1, "two"}}}, false},
        {"one entry fewer", ValueMap{{"a", 1}}, false},
        {"empty", ValueMap{}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row is compared in both directions and again wrapped in Value, so an operator that
        // looks at one side's keys alone would fail on the shorter or empty map.
        EXPECT_EQ(base == r.other, r.equal);
        EXPECT_EQ(r.other == base, r.equal);
        EXPECT_EQ(Value(base) == Value(r.other), r.equal);
    }
    EXPECT_EQ(base, ValueMap(base));
    EXPECT_EQ(ValueMap(), ValueMap{});
}

TEST(ValueMapTest, BuilderSortsOnceAndKeepsTheLastOfEqualKeys) {
    struct Row {
        const char* name;
        std::vector<std::pair<QString, int>> appended;
        ReferenceMap expected;
        qsizetype dropped;
    };
    // In the last row U+1F600 is stored as D83D DE00, so it sorts before U+FFFD although its code
    // point is higher. In "duplicates apart" five pairs hold three distinct keys: two are dropped
    // and k keeps 3.
    const Row rows[] = {
        {"nothing", {}, {}, 0},
        {"sorted", {{"a", 1}, {"b", 2}, {"c", 3}}, {{"a", 1}, {"b", 2}, {"c", 3}}, 0},
        {"reversed", {{"c", 3}, {"b", 2}, {"a", 1}}, {{"a", 1}, {"b", 2}, {"c", 3}}, 0},
        {"duplicates apart",
         {{"k", 1}, {"a", 0}, {"k", 2}, {"z", 9}, {"k", 3}},
         {{"a", 0}, {"k", 3}, {"z", 9}},
         2},
        {"duplicates together", {{"b", 1}, {"b", 2}, {"a", 5}, {"a", 6}}, {{"a", 6}, {"b", 2}}, 2},
        {"only one key", {{"x", 1}, {"x", 2}, {"x", 3}}, {{"x", 3}}, 2},
        // UTF-16 order, as QString's operator< (QMap's order).
        {"code unit order",
         {{"é", 1}, {"Z", 2}, {"a", 3}, {"\U0001F600", 4}, {"\uFFFD", 5}},
         {{"Z", 2}, {"a", 3}, {"é", 1}, {"\U0001F600", 4}, {"\uFFFD", 5}},
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ValueMap::Builder builder;
        ValueMap inserted;
        // The same pairs go into a builder and, one by one, into a map, so both ways of building
        // must settle repeated keys alike: the later value wins.
        for (const auto& [key, value] : r.appended) {
            builder.append(key, value);
            inserted.insert(key, value);
        }
        const ValueMap built = builder.build();
        EXPECT_EQ(builder.dropped_duplicates(), r.dropped);
        // build() leaves the builder without entries, yet the count of dropped duplicates can
        // still be read afterwards.
        EXPECT_EQ(builder.size(), 0);
        expect_matches(built, r.expected);
        EXPECT_EQ(built, inserted);
    }
}

// A dictionary of `count` members whose keys come in descending order: the
// worst order for inserting one key at a time.
constexpr int ManyKeys = 200000;

// i = 0 gives key200000 and i = 199999 gives key000001. Padding to six digits keeps text order
// equal to number order; a ManyKeys of seven digits would need a wider field.
QString descending_key(int i) {
    return QStringLiteral("key%1").arg(ManyKeys - i, 6, 10, QLatin1Char('0'));
}

QByteArray json_object_with_many_keys() {
    QByteArray json("{");
    for (int i = 0; i < ManyKeys; ++i)
        json += (i ? ",\"" : "\"") + descending_key(i).toUtf8() + "\":" + QByteArray::number(i);
    return json + "}";
}

QByteArray xml_plist_with_many_keys() {
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>");
    for (int i = 0; i < ManyKeys; ++i)
        xml +=
            "<key>" + descending_key(i).toUtf8() + "</key><integer>" + QByteArray::number(i) + "</integer>";
    return xml + "</dict></plist>";
}

// Shared by the two binary inputs. keys[i] and values[i] form one member, so both lists must grow
// together.
std::uint32_t many_keys_dict(plist_test::Bplist& b) {
    std::vector<std::uint32_t> keys;
    std::vector<std::uint32_t> values;
    for (int i = 0; i < ManyKeys; ++i) {
        keys.push_back(b.string(descending_key(i).toLatin1()));
        values.push_back(b.integer(std::uint64_t(i)));
    }
    return b.dict(keys, values);
}

QByteArray binary_plist_with_many_keys() {
    plist_test::Bplist b;
    const std::uint32_t dict = many_keys_dict(b);
    return b.finish(dict);
}

QByteArray keyed_archive_with_many_keys() {
    plist_test::Bplist b;
    const std::uint32_t dict = many_keys_dict(b);
    return b.keyed_archive({}, dict);
}

TEST(ValueMapTest, ReadersBuildLargeDictionariesInBulk) {
    // input is a function, so a row's large document is built when its turn comes and not for all
    // rows up front.
    struct Row {
        const char* name;
        std::function<QByteArray()> input;
        std::function<plat::Result<Value>(const QByteArray&)> read;
    };
    const Row rows[] = {
        {"JSON", json_object_with_many_keys, [](const QByteArray& d) { return plat::json_value(d); }},
        {"XML property list", xml_plist_with_many_keys,
         [](const QByteArray& d) { return plat::property_list_value(d); }},
        {"binary property list", binary_plist_with_many_keys,
         [](const QByteArray& d) { return plat::property_list_value(d); }},
        {"keyed archive", keyed_archive_with_many_keys,
         [](const QByteArray& d) { return plat::unarchived_value(d, {}); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QByteArray input = r.input();
        // The counter adds up over the whole thread, so only its difference counts. It is read
        // after the input is ready, which leaves the reader's work alone between the two readings.
        const std::uint64_t moved_before = ValueMap::entries_moved_on_this_thread();
        const auto read = r.read(input);
        // Key by key, this order would move about ManyKeys² / 2 entries.
        EXPECT_EQ(ValueMap::entries_moved_on_this_thread(), moved_before);
        ASSERT_OK(read);
        // The pointer refers to the dictionary inside read, so read has to outlive its use here.
        const ValueMap* map = read.value().dictionary_if();
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->size(), ManyKeys);
        // The last key written is the smallest, so it must come first in the map, and the first
        // one written must come last.
        EXPECT_EQ(map->firstKey(), descending_key(ManyKeys - 1));
        EXPECT_EQ(map->value(descending_key(0)), Value(0));
        EXPECT_EQ(map->lastKey(), descending_key(0));
        const QList<QString> keys = map->keys();
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    }
}

TEST(ValueMapTest, InsertingKeyByKeyIsCountedAsMoves) {
    // The counter the reader test relies on sees the shifting it guards.
    const std::uint64_t before = ValueMap::entries_moved_on_this_thread();
    ValueMap map;
    // Each key sorts before all earlier ones, so insert number i shifts i entries: 0 + 1 + ... +
    // 99 = 4950, the figure expected below.
    for (int i = 0; i < 100; ++i)
        map.insert(descending_key(i), i);
    EXPECT_EQ(ValueMap::entries_moved_on_this_thread() - before, std::uint64_t(99 * 100 / 2));
}

} // namespace

// Keys sort as QString::compare orders them (UTF-16 code units, a prefix
// first), and are found by content in maps small and large, whether or not
// the key sought shares its buffer with the stored one.
TEST(ValueMapTest, KeysSortLikeQStringAndAreFoundByContent) {
    const QString surrogate = QString::fromUcs4(U"\U00010000"); // D800 DC00
    // The list mixes prefixes (NS, NSFont, NSFontX), an empty key, which sorts ahead of the rest,
    // and a surrogate pair that sorts before U+FFFF because D800 is less than FFFF.
    const QStringList keys = {QStringLiteral("NSFont"),
                              QStringLiteral("NSFontX"),
                              QStringLiteral("NS"),
                              QString(QChar(0xFFFF)),
                              surrogate,
                              QStringLiteral("a"),
                              QStringLiteral("B"),
                              QString(),
                              QStringLiteral("\u00e9"),
                              QStringLiteral("NSColor")};
    // Size 3 takes just NSFont, NSFontX and NS, which share a prefix; the full list has ten keys.
    for (const qsizetype size : {qsizetype(3), keys.size()}) {
        SCOPED_TRACE(size);
        plat::ValueMap map;
        for (qsizetype i = 0; i < size; ++i)
            map.insert(keys[i], Value(int(i)));
        QStringList expected = keys.mid(0, size);
        std::sort(expected.begin(), expected.end(),
                  [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
        ASSERT_EQ(map.keys(), expected);
        for (qsizetype i = 0; i < size; ++i) {
            const QString copy = QString(keys[i].constData(), keys[i].size()); // its own buffer
            ASSERT_TRUE(map.contains(copy)) << copy.toStdString();
            EXPECT_EQ(map.value(copy), Value(int(i)));
        }
        // One is a stored key cut short, the other as long as NSFontX but different in its last
        // character, so a lookup that stops at a common prefix would wrongly find them.
        EXPECT_FALSE(map.contains(QStringLiteral("NSFon")));
        EXPECT_FALSE(map.contains(QStringLiteral("NSFontY")));
        map.insert(QString(keys[0].constData(), keys[0].size()), Value(-1)); // replaces
        EXPECT_EQ(map.size(), size);
        EXPECT_EQ(map.value(keys[0]), Value(-1));
    }
}
