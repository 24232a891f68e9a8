/*
 * Tests the settings store and the notification center through which it announces changes. Each
 * settings test points a UserDefaults at a file in a fresh temporary folder, changes settings
 * through the object or behind its back in the file, and compares what it answers with what was
 * written. Where announcements are tested, the observer sits on the shared center and is removed
 * before the locals it captures go away. The center's own tests use a private center and record
 * the calls in a counter or list, which also shows their order.
 */
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/PropertyList.h"
#include "Platform/Foundation/UserDefaults.h"

#include "TestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace {

using plat::NotificationCenter;
using plat::Value;
using plat::ValueList;
using plat::ValueMap;

TEST(UserDefaultsTest, SurviveAReloadWithoutTheRegisteredDefaults) {
    QTemporaryDir tmp;
    // Neither folder exists in the new temporary directory, so the first set has to create them.
    const QString path = tmp.filePath("config/larkspan/defaults.plist");
    {
        // The block ends this object before the file is opened again, so the second one can know
        // only what reached the disk.
        plat::UserDefaults defaults(path);
        defaults.register_defaults({{"LarkspanNotesSort", "modified"}, {"LarkspanStyle.lineSpacing", 1.2}});
        // Nothing is written yet, so the registered value answers; the set that follows covers it.
        EXPECT_EQ(defaults.string("LarkspanNotesSort"), "modified");
        ASSERT_OK(defaults.set("LarkspanNotesSort", "title"));
        ASSERT_OK(defaults.set("LarkspanStyle.title.size", 28.5));
        ASSERT_OK(defaults.set("AppleLanguages", ValueList{"de-DE", "en"}));
        ASSERT_OK(defaults.set("Temporary", true));
        ASSERT_OK(defaults.remove("Temporary"));
        EXPECT_EQ(defaults.real("LarkspanStyle.lineSpacing"), 1.2);
    }
    plat::UserDefaults reloaded(path);
    EXPECT_EQ(reloaded.string("LarkspanNotesSort"), "title");
    EXPECT_EQ(reloaded.real("LarkspanStyle.title.size"), 28.5);
    EXPECT_EQ(reloaded.array("AppleLanguages"), (ValueList{"de-DE", "en"}));
    EXPECT_TRUE(reloaded.object("LarkspanStyle.lineSpacing").is_null()); // registered, never written
    // The keys come sorted by name, not in the order they were set, and "Temporary" is gone after
    // its removal.
    EXPECT_EQ(reloaded.persistent_keys(),
              (QStringList{"AppleLanguages", "LarkspanNotesSort", "LarkspanStyle.title.size"}));
    auto file = plat::read_property_list(path);
    ASSERT_OK(file);
    // Looks into the file itself: a registered default that leaked into it would outlive the
    // program's own defaults.
    EXPECT_FALSE(file.value().contains("LarkspanStyle.lineSpacing"));
}

TEST(UserDefaultsTest, LayersAndTypedReads) {
    QTemporaryDir tmp;
    // A name with a dash takes the word after it as its value. "stray" has no dash and is passed
    // over, and "-Dangling" has no word after it and so sets nothing.
    plat::UserDefaults defaults(tmp.filePath("d.plist"), {"-LarkspanCloudResetAtLaunch", "YES", "-Width",
                                                          "250.5", "stray", "-Dangling"});
    defaults.register_defaults({{"Width", 100}, {"Flag", true}});
    // "Width" now has a value in all three layers: 250.5 from the command line, 180 written and
    // 100 registered.
    ASSERT_OK(defaults.set("Width", 180));
    EXPECT_EQ(defaults.real("Width"), 250.5); // the command line wins
    EXPECT_EQ(defaults.integer("Width"), 250);
    EXPECT_TRUE(defaults.boolean("LarkspanCloudResetAtLaunch"));
    // The argument is kept as the text "YES"; it becomes a boolean or a number only in the typed
    // reads.
    EXPECT_EQ(defaults.argument_value("LarkspanCloudResetAtLaunch"), Value("YES"));
    // argument_value looks at the command line alone, so it finds nothing for "Flag", though the
    // registered layer answers true for it.
    EXPECT_TRUE(defaults.argument_value("Flag").is_null());
    EXPECT_TRUE(defaults.boolean("Flag"));
    EXPECT_TRUE(defaults.object("Dangling").is_null());
    ASSERT_OK(defaults.set("Number", 5));
    EXPECT_EQ(defaults.string("Number"), ""); // not a text: missing
    EXPECT_FALSE(defaults.boolean("Missing"));

    // A value the file can't hold is refused and changes nothing.
    auto bad = defaults.set("Bad", ValueList{Value()});
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(defaults.object("Bad").is_null());
    EXPECT_EQ(plat::argument_domain({"-A", "1", "-B"}), (ValueMap{{"A", "1"}}));
}

TEST(UserDefaultsTest, ChangesAreAnnounced) {
    QTemporaryDir tmp;
    plat::UserDefaults defaults(tmp.filePath("d.plist"));
    QStringList keys;
    // The lambda refers to `keys` on this stack while the shared center lives on, so the observer
    // has to be removed before the test returns.
    const auto token = NotificationCenter::shared().add_observer(
        plat::UserDefaults::DidChangeNotification,
        [&](const plat::Notification& n) { keys << n.user_info.value("key").to_string(); });
    ASSERT_OK(defaults.set("A", 1));
    ASSERT_OK(defaults.remove("A"));
    // Registering defaults announces nothing: the list below holds just the set and the removal of
    // "A".
    defaults.register_defaults({{"B", 2}});
    NotificationCenter::shared().remove_observer(token);
    EXPECT_EQ(keys, (QStringList{"A", "A"}));
}

TEST(NotificationCenterTest, DeliversByNameAndObject) {
    NotificationCenter center;
    QStringList seen;
    center.add_observer("VDLNoteThumbChanged",
                        [&](const plat::Notification& n) { seen << "any:" + n.object.to_string(); });
    center.add_observer(
        "VDLNoteThumbChanged", [&](const plat::Notification& n) { seen << "one:" + n.object.to_string(); },
        Value("ZGUID-1"));
    // An empty name hears every notification, whatever its name.
    center.add_observer("", [&](const plat::Notification& n) { seen << "all:" + n.name; });
    center.post("VDLNoteThumbChanged", "ZGUID-1");
    center.post("VDLNoteThumbChanged", "ZGUID-2");
    center.post("Other");
    // Observers are called in the order they were added. "ZGUID-2" passes by the filtered
    // observer, and "Other" reaches only the one without a name.
    EXPECT_EQ(seen, (QStringList{"any:ZGUID-1", "one:ZGUID-1", "all:VDLNoteThumbChanged", "any:ZGUID-2",
                                 "all:VDLNoteThumbChanged", "all:Other"}));
}

TEST(NotificationCenterTest, RemovalByTokenOwnerAndExpiry) {
    NotificationCenter center;
    int calls = 0;
    auto count = [&](const plat::Notification&) { ++calls; };
    const auto token = center.add_observer("N", count);
    int owner_a = 0;
    center.add_observer(&owner_a, "N", count);
    // The same owner under a second name, to show that remove_observers takes off all of an
    // owner's observers at once.
    center.add_observer(&owner_a, "M", count);
    auto shared_owner = std::make_shared<int>(0);
    center.add_observer(std::shared_ptr<const void>(shared_owner), "N", count);
    center.post("N");
    // The token's observer, the first owner's and the shared owner's heard "N"; the one for "M"
    // did not.
    EXPECT_EQ(calls, 3);
    center.remove_observer(token);
    center.remove_observers(&owner_a);
    center.post("N");
    center.post("M");
    EXPECT_EQ(calls, 4); // only the shared owner's observer
    shared_owner.reset();
    center.post("N");
    EXPECT_EQ(calls, 4); // held weakly: gone with its owner
}

// A window or document given as the object filter is not kept alive by its
// observers: once it is gone they stop matching and are dropped.
TEST(NotificationCenterTest, AnObjectFilterIsHeldWeakly) {
    struct Sender : plat::Object {
        QString class_name() const override { return QStringLiteral("TestSender"); }
    };
    NotificationCenter center;
    auto sender = std::make_shared<Sender>();
    auto other = std::make_shared<Sender>();
    const std::weak_ptr<Sender> watch = sender;
    int calls = 0;
    center.add_observer(
        "Closed", [&](const plat::Notification&) { ++calls; }, Value(sender));
    center.post("Closed", Value(other));
    center.post("Closed", Value(sender));
    EXPECT_EQ(calls, 1) << "only the registered object matches";
    // The values posted above were temporaries, so this drops the last strong reference unless the
    // center kept one.
    sender.reset();
    EXPECT_TRUE(watch.expired()) << "the observer kept its object alive";
    // A filter whose object is gone must not turn into no filter at all, or this post would be
    // counted.
    center.post("Closed", Value(other));
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, CallbacksMayChangeObserversDuringAPost) {
    NotificationCenter center;
    QStringList seen;
    // Declared before the first observer, whose callback reads it by reference; the token is
    // filled in only when the second is added.
    plat::ObserverToken second = 0;
    center.add_observer("N", [&](const plat::Notification&) {
        seen << "first";
        center.remove_observer(second); // removed before its turn: not called
        center.add_observer("N", [&](const plat::Notification&) { seen << "added"; });
    });
    second = center.add_observer("N", [&](const plat::Notification&) { seen << "second"; });
    center.post("N");
    EXPECT_EQ(seen, QStringList{"first"});
    seen.clear();
    // The first callback runs again, removes a token that is already gone and adds one more
    // observer. That one waits for the next post, so "added" appears once, from the observer added
    // in the first round.
    center.post("N");
    EXPECT_EQ(seen, (QStringList{"first", "added"}));
}

} // namespace

namespace {

// Another program (or the user's editor) changes the settings file while
// the program runs: the next read sees the change, and the program's next
// write changes only its own key, on top of what the file holds.
TEST(UserDefaultsTest, AChangeFromOutsideIsReadAndKept) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("config/larkspan/defaults.plist");
    plat::UserDefaults defaults(path);
    ASSERT_OK(defaults.set("LarkspanNotesSort", "title"));
    EXPECT_FALSE(defaults.boolean("LarkspanAllowExternalControl"));

    struct Writer {
        const char* name;
        std::function<bool(const ValueMap&)> write;
    };
    // A rename puts a new file at the path, while writing in place keeps the old one, so noticing
    // a change must work for both.
    const std::vector<Writer> writers = {
        // A new file renamed over the old one.
        {"atomic", [&](const ValueMap& map) { return plat::write_property_list(path, Value(map)).ok(); }},
        // The same file truncated and written again.
        {"in place",
         [&](const ValueMap& map) {
             // The file is closed when this local goes, before the caller reads, so the bytes are
             // on their way out of Qt's buffer by then.
             QFile file(path);
             return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(plat::property_list_data(Value(map)).value()) > 0;
         }},
    };
    for (const Writer& writer : writers) {
        auto file = plat::read_property_list(path);
        ASSERT_OK(file);
        ValueMap outside = file.value().to_dictionary();
        // The flag is flipped each round, false to true and then true to false, so a value
        // remembered from before fails the check below.
        outside.insert("LarkspanAllowExternalControl", !defaults.boolean("LarkspanAllowExternalControl"));
        outside.insert(QString("OutsideKey ") + writer.name, "from another program");
        ASSERT_TRUE(writer.write(outside)) << writer.name;
        // Read at once, without a call to synchronize: the read itself has to notice the change.
        EXPECT_EQ(defaults.boolean("LarkspanAllowExternalControl"),
                  outside.value("LarkspanAllowExternalControl").to_bool())
            << writer.name;

        ASSERT_OK(defaults.set("LarkspanNotesSort", writer.name));
        auto after = plat::read_property_list(path);
        ASSERT_OK(after);
        EXPECT_EQ(after.value().value(QString("OutsideKey ") + writer.name), Value("from another program"))
            << writer.name;
        EXPECT_EQ(after.value().value("LarkspanNotesSort"), Value(writer.name));
    }
    // The outside keys of both rounds are still there.
    EXPECT_EQ(defaults.persistent_keys(), (QStringList{"LarkspanAllowExternalControl", "LarkspanNotesSort",
                                                       "OutsideKey atomic", "OutsideKey in place"}));
    // Another program removing a key removes it here too.
    ValueMap fewer = defaults.persistent_domain();
    fewer.remove("OutsideKey atomic");
    ASSERT_OK(plat::write_property_list(path, Value(fewer)));
    EXPECT_TRUE(defaults.object("OutsideKey atomic").is_null());
    // This write must start from the file as it is now; one made from a remembered copy would
    // bring the removed key back.
    ASSERT_OK(defaults.set("Other", 1));
    EXPECT_FALSE(plat::read_property_list(path).value().contains("OutsideKey atomic"));
}

TEST(UserDefaultsTest, ChangesFoundInTheFileAreAnnouncedAndTheFileIsPrivate) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath("config/larkspan/defaults.plist");
    plat::UserDefaults defaults(path);
    ASSERT_OK(defaults.set("A", 1));
    // Gives 0 when stat fails, which matches none of the expected modes.
    const auto mode_of = [](const QString& p) {
        struct stat st;
        return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(tmp.filePath("config/larkspan")), 0700u);

    QStringList keys;
    const auto token = NotificationCenter::shared().add_observer(
        plat::UserDefaults::DidChangeNotification,
        [&](const plat::Notification& n) { keys << n.user_info.value("key").to_string(); });
    // Changes "A" and adds "B" behind the object's back. The observer was added after the first
    // set, so only these two changes can be heard.
    ASSERT_OK(plat::write_property_list(path, Value(ValueMap{{"A", 2}, {"B", true}})));
    defaults.synchronize();
    defaults.synchronize(); // nothing new
    NotificationCenter::shared().remove_observer(token);
    EXPECT_EQ(keys, (QStringList{"A", "B"}));
}

} // namespace
