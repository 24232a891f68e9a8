/*
 * Checks how the records kept with a document are built, saved to dictionaries and loaded back:
 * preferences, info, outline nodes and tags. Most tests compare a freshly made record with one
 * loaded through the `KLPObject` factory, because missing or bad keys are filled in differently on
 * each path. The fixture installs a fake theme lookup before a test runs and removes it
 * afterwards, since preference records find their themes through that global. The outline tests
 * also cover how nodes are matched, merged and linked to their parents.
 */
#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPThemeLookup.h"
#include "Orvane/Core/Utils/KLPColorManager.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Uuid.h"
#include "tests/Orvane/Support/LogCapture.h"
#include "tests/Orvane/Support/ModelObjects.h"
#include "tests/Platform/Foundation/TestSupport.h"

#include <QHash>

#include <gtest/gtest.h>

using plat::Value;
using plat::ValueList;
using plat::ValueMap;

namespace {

// Themes are opaque to the records: these stand-ins are only compared by
// address and never used.
std::shared_ptr<KLPThemeObjectProtocol> theme_token() {
    // The returned pointer shares ownership of the int but holds its address under the theme type.
    // Releasing it frees the int and runs no theme destructor, and each live token has an address
    // of its own.
    auto holder = std::make_shared<int>(0);
    return {holder, reinterpret_cast<KLPThemeObjectProtocol*>(holder.get())};
}

class FakeThemes : public KLPThemeLookup {
public:
    std::shared_ptr<KLPThemeObjectProtocol> known_theme(const QString& guid) const override {
        // An unknown id gives a null pointer, which is how a record learns that its theme is
        // missing.
        return known.value(guid);
    }
    std::shared_ptr<KLPThemeObjectProtocol> default_theme() const override {
        // A new token on each call, remembered in `last_default`. It never equals a token in
        // `known`, so a test can tell a theme taken from the default from one found by its id.
        last_default = theme_token();
        return last_default;
    }
    QHash<QString, std::shared_ptr<KLPThemeObjectProtocol>> known;
    mutable std::shared_ptr<KLPThemeObjectProtocol> last_default;
};

class DocumentObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        themes->known.insert("Classic", theme_token());
        themes->known.insert("Night", theme_token());
        KLPThemeLookup::install(themes);
    }
    void TearDown() override {
        KLPThemeLookup::install(nullptr);
        // The info test installs a lambda that refers to one of its local variables. It must not
        // outlive that test, so the provider is cleared after every one.
        KLPInfoObject::set_dark_mode_provider({});
    }
    // Gives null both when the factory refuses the dictionary and when it makes an object of
    // another class, so callers assert on the result before using it.
    template <class T> std::shared_ptr<T> load(const ValueMap& dict) {
        return std::dynamic_pointer_cast<T>(KLPObject::CreateObject(dict));
    }

    std::shared_ptr<FakeThemes> themes = std::make_shared<FakeThemes>();
};

} // namespace

TEST_F(DocumentObjectsTest, PreferenceDefaults) {
    auto fresh = std::make_shared<KLPPreferenceObject>();
    EXPECT_EQ(fresh->name(), "Preference");
    EXPECT_EQ(fresh->color_code(), "red");
    EXPECT_EQ(fresh->color(), KLPColorManager::red());
    EXPECT_TRUE(plat::is_canonical_uuid(fresh->last_edited_guid()));
    EXPECT_EQ(fresh->theme_guid(), "Classic");
    // A fresh record takes the lookup's default theme, although its id already reads "Classic".
    // The sparse record below, loaded without a theme id, gets the theme registered under that
    // name instead.
    EXPECT_EQ(fresh->theme(), themes->last_default);
    EXPECT_EQ(fresh->version(), 1);
    EXPECT_EQ(fresh->last_edited_date(), std::nullopt);
    EXPECT_FALSE(fresh->okey_value().contains("last_edited_date"));

    // Fixes the current time, because a record loaded without an edit date takes the moment of
    // loading. The quarter second is exact in binary, so the dates can be compared for equality.
    plat::ManualClock clock(1'600'000'000.25);
    plat::ScopedClock scoped(clock);
    LogCapture log;
    auto sparse = load<KLPPreferenceObject>({{"class", "KLPPreferenceObject"}, {"uuid", "P"}});
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->color_code(), "red");
    EXPECT_EQ(sparse->color(), KLPColorManager::red());
    EXPECT_EQ(sparse->version(), 1);
    EXPECT_EQ(sparse->theme_guid(), "Classic");
    EXPECT_EQ(sparse->theme(), themes->known.value("Classic"));
    EXPECT_EQ(sparse->last_edited_date(), plat::Date(1'600'000'000.25));
    EXPECT_TRUE(plat::is_canonical_uuid(sparse->last_edited_guid()));
    EXPECT_TRUE(sparse->name().isNull()) << "a missing name reads as nothing";
    // Leaving the theme id out is normal and falls back silently. Only an id that names no known
    // theme is logged.
    EXPECT_FALSE(log.contains("Missing theme"));
}

TEST_F(DocumentObjectsTest, PreferenceReadsItsKeysAndRepairsBadOnes) {
    const ValueMap good{{"class", "KLPPreferenceObject"},
                        {"color_code", "blue"},
                        {"color", "0;0;1;1"},
                        {"last_edited_date", 1'500'000'000.5},
                        {"last_edited_guid", "G"},
                        {"theme_guid", "Night"},
                        {"version", 3}};
    auto p = load<KLPPreferenceObject>(good);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->color_code(), "blue");
    EXPECT_EQ(p->color()->rgba(), (plat::Rgba{0, 0, 1, 1}));
    EXPECT_EQ(p->last_edited_date(), plat::Date(1'500'000'000.5));
    EXPECT_EQ(p->last_edited_guid(), "G");
    EXPECT_EQ(p->theme(), themes->known.value("Night"));
    EXPECT_EQ(p->version(), 3);

    struct Row {
        const char* what;
        const char* key;
        Value value;
    } rows[] = {
        {"three colour parts", "color", "0;0;1"},       {"colour not a text", "color", 5},
        {"empty last-edit id", "last_edited_guid", ""}, {"theme id not a text", "theme_guid", 12},
        {"empty theme id", "theme_guid", ""},
    };
    // Each row spoils one key of the good dictionary and leaves the others valid, so a repair can
    // be traced to that key and must not disturb its neighbours.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ValueMap dict = good;
        dict.insert(row.key, row.value);
        auto bad = load<KLPPreferenceObject>(dict);
        ASSERT_TRUE(bad);
        // A bad colour turns red even though `color_code` still says "blue": the fallback is fixed
        // and not worked out from the code. In the other rows the stored blue must survive.
        EXPECT_EQ(bad->color(), QString(row.key) == "color" ? KLPColorManager::red() : p->color());
        if (QString(row.key) == "last_edited_guid") {
            EXPECT_TRUE(plat::is_canonical_uuid(bad->last_edited_guid()));
        }
        if (QString(row.key) == "theme_guid") {
            EXPECT_EQ(bad->theme_guid(), "Classic");
        }
    }
}

TEST_F(DocumentObjectsTest, UnknownThemeFallsBackToClassic) {
    LogCapture log;
    auto p = load<KLPPreferenceObject>({{"class", "KLPPreferenceObject"}, {"theme_guid", "Gone"}});
    ASSERT_TRUE(p);
    EXPECT_TRUE(log.contains("Missing theme", KLPLogFlagWarning));
    EXPECT_EQ(p->theme_guid(), "Classic");
    // "Classic" is in the lookup, yet the theme comes from `default_theme`. Only the id is
    // rewritten to "Classic", and the next check shows that the repaired id is also what gets
    // saved.
    EXPECT_EQ(p->theme(), themes->last_default);
    EXPECT_EQ(p->okey_value().value("theme_guid"), Value("Classic"));
}

TEST_F(DocumentObjectsTest, InfoRecord) {
    auto fresh = std::make_shared<KLPInfoObject>();
    EXPECT_EQ(fresh->name(), "Info");
    EXPECT_TRUE(plat::is_canonical_uuid(fresh->doc_guid()));
    // An unset web id is still written, as an empty string, while an unset lock password is left
    // out of the dictionary altogether.
    EXPECT_EQ(fresh->okey_value().value("doc_web_guid"), Value(""));
    EXPECT_FALSE(fresh->okey_value().contains("lock_pass"));
    EXPECT_EQ(fresh->okey_value().value("locked"), Value(false));

    // The stored dark mode is the application's at the time of saving.
    bool app_dark = true;
    // The lambda holds `app_dark` by reference, so changing the variable later changes the
    // provider's answer without installing it again.
    KLPInfoObject::set_dark_mode_provider([&] { return app_dark; });
    // The record is set to the opposite of the application's mode each time, so the saved value
    // can only have come from the provider.
    fresh->setDoc_dark_mode(false);
    EXPECT_EQ(fresh->okey_value().value("doc_dark_mode"), Value(true));
    app_dark = false;
    fresh->setDoc_dark_mode(true);
    EXPECT_EQ(fresh->okey_value().value("doc_dark_mode"), Value(false));

    fresh->setLocked(true);
    fresh->setLock_pass("c2VhbGVk");
    auto back = load<KLPInfoObject>(fresh->okey_value());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->locked());
    EXPECT_EQ(back->lock_pass(), "c2VhbGVk");
    EXPECT_EQ(back->doc_guid(), fresh->doc_guid());
    EXPECT_FALSE(fresh->odescription().contains("c2VhbGVk"))
        << "the printed form never shows the lock password";

    auto sparse = load<KLPInfoObject>({{"class", "KLPInfoObject"}});
    ASSERT_TRUE(sparse);
    EXPECT_FALSE(sparse->locked());
    EXPECT_FALSE(sparse->doc_dark_mode());
    EXPECT_TRUE(sparse->lock_pass().isNull());
    // No id is made up for a loaded info record that lacks one, whereas a freshly made record gets
    // a new one.
    EXPECT_TRUE(sparse->doc_guid().isNull());
    EXPECT_TRUE(sparse->doc_web_guid().isNull());
}

TEST_F(DocumentObjectsTest, OutlineTreeFoldsAndLoads) {
    auto leaf = KLPOutlineObject::Object();
    EXPECT_EQ(leaf->outline_type(), 0u);
    EXPECT_FALSE(leaf->okey_value().contains("children"));
    EXPECT_EQ(KLPOutlineObject::Root()->outline_type(), 1u);

    auto root = KLPOutlineObject::Root();
    auto h1 = make_heading("One", 10);
    auto h2 = make_heading("Two", 10);
    auto sub = make_heading("Two.a", 11);
    root->add_children(h1);
    root->add_children(h2);
    h2->add_children(sub);
    EXPECT_EQ(sub->parent(), h2);
    EXPECT_EQ(h1->parent(), root);

    const ValueMap form = root->okey_value();
    const ValueList children = form.value("children").to_array();
    ASSERT_EQ(children.size(), 2);
    // The child form is nested inside its parent's, so saving the root saves the whole tree.
    EXPECT_EQ(children[1].value("children").at(0).value("name"), Value("Two.a"));

    auto loaded = std::dynamic_pointer_cast<KLPOutlineObject>(KLPObject::CreateObject(form));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->outline_type(), 1u);
    const auto kids = loaded->childrens();
    ASSERT_EQ(kids.size(), 2);
    EXPECT_EQ(kids[0]->name(), "One");
    EXPECT_EQ(kids[1]->name(), "Two");
    EXPECT_EQ(kids[1]->outline_type(), 10u);
    ASSERT_EQ(kids[1]->childrens().size(), 1);
    EXPECT_EQ(kids[1]->childrens()[0]->outline_type(), 11u);
    EXPECT_EQ(kids[0]->parent(), nullptr) << "loading links no parents";

    // Entries the factory refuses, or that are not outline nodes, are left out.
    ValueMap odd = form;
    // Three entries, of which one is kept: a valid outline node, a tag that loads but is not an
    // outline node, and an empty map that names no class.
    odd.insert("children", ValueList{h1->okey_value(), ValueMap{{"class", "KLPTagObject"}}, ValueMap{}});
    auto partly = std::dynamic_pointer_cast<KLPOutlineObject>(KLPObject::CreateObject(odd));
    ASSERT_TRUE(partly);
    EXPECT_EQ(partly->childrens().size(), 1);
}

TEST_F(DocumentObjectsTest, OutlineTreeOperations) {
    auto root = KLPOutlineObject::Root();
    auto a = make_heading("A", 10);
    root->add_children(a);

    // An equal node joins the present child's name instead of being added.
    auto same = make_heading("+more", 10);
    // Nodes are equal when their ids are, whatever their names. Adding this one therefore turns
    // "A" into "A+more" and leaves a single child.
    same->oSetUuid(a->ouuid());
    root->add_children(same);
    ASSERT_EQ(root->childrens().size(), 1);
    EXPECT_EQ(a->name(), "A+more");
    auto unnamed = make_heading(QLatin1String(""), 10);
    unnamed->oSetUuid(a->ouuid());
    root->add_children(unnamed);
    EXPECT_EQ(a->name(), "A+more");
    EXPECT_EQ(root->childrens().size(), 1);

    auto b = make_heading("B", 10);
    auto c = make_heading("C", 10);
    root->insert_children(b, 0);
    // An index past the end appends: the list holds two nodes at this point, so 99 puts C last.
    root->insert_children(c, 99);
    auto names = [&] {
        QStringList n;
        for (const auto& child : root->childrens())
            n << child->name();
        return n;
    };
    EXPECT_EQ(names(), (QStringList{"B", "A+more", "C"}));
    EXPECT_EQ(c->parent(), root);

    auto d = make_heading("D", 12);
    root->replace_children_at_index(1, d);
    // Replacing differs from inserting: an index out of range changes nothing and adds nothing.
    root->replace_children_at_index(7, make_heading("ignored", 10));
    EXPECT_EQ(names(), (QStringList{"B", "D", "C"}));
    EXPECT_EQ(d->parent(), root);

    root->add_children(root);
    EXPECT_EQ(root->childrens().size(), 3) << "a node is never its own child";

    auto b_twin = make_heading("other", 10);
    b_twin->oSetUuid(b->ouuid());
    // Removal goes by id as well, so passing the twin takes out B although the two are different
    // objects with different names.
    root->remove_children(b_twin);
    EXPECT_EQ(names(), (QStringList{"D", "C"}));
    EXPECT_EQ(b_twin->parent(), nullptr);

    root->remove_all_children();
    EXPECT_TRUE(root->childrens().isEmpty());
    EXPECT_EQ(c->parent(), root) << "parents stay as they were";

    // The parent is held weakly.
    auto orphan = make_heading("x", 10);
    {
        // This is the only strong reference to the parent. When the block ends the parent is
        // freed, and the child's link reads as null instead of keeping it alive.
        auto parent = KLPOutlineObject::Root();
        parent->add_children(orphan);
    }
    EXPECT_EQ(orphan->parent(), nullptr);
}

TEST_F(DocumentObjectsTest, TagRecord) {
    auto t = std::make_shared<KLPTagObject>();
    t->setName("#work");
    t->setLine("some #work to do");
    t->setCount(2);
    const ValueMap form = t->okey_value();
    EXPECT_EQ(form.value("count"), Value(2));
    // The line of text belongs to the tag in memory only. It is not saved, so the copy loaded back
    // has the count but an empty line.
    EXPECT_FALSE(form.contains("line"));
    auto back = std::dynamic_pointer_cast<KLPTagObject>(KLPObject::CreateObject(form));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count(), 2);
    EXPECT_TRUE(back->line().isEmpty());
    auto sparse =
        std::dynamic_pointer_cast<KLPTagObject>(KLPObject::CreateObject(ValueMap{{"class", "KLPTagObject"}}));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->count(), 0);
}
