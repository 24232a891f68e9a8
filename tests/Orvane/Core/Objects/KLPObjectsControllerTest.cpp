/*
 * Exercises the controller that holds model objects by uuid and stores them either as a folder
 * with one property list per object or as a single archive file. The folder tests save, load into
 * a second controller and compare names, while looking at the disk for leftovers. A folder save
 * goes through a staging folder and a previous folder beside the target, and the tests recreate
 * the states an interrupted save can leave so that loading has to recover from them. Every test
 * gets its own temporary directory, so files never carry over between tests.
 */
#include "Orvane/Core/Objects/KLPObjectsController.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/PropertyList.h"
#include "tests/Orvane/Support/ModelObjects.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using plat::FileManager;
using plat::Value;
using plat::ValueList;
using plat::ValueMap;

namespace {

// A value the property lists cannot hold.
class Unwritable : public plat::Object {
public:
    QString class_name() const override { return QStringLiteral("Unwritable"); }
};

// A model object whose form can't be written: stands for a write that fails.
class UnsavableObject : public KLPGenericObject {
public:
    QString class_name() const override { return QStringLiteral("UnsavableObject"); }
    // Starts from a normal form and adds one value that cannot be stored, so the object behaves
    // normally in memory and fails only when it is written.
    plat::ValueMap okey_value() const override {
        plat::ValueMap form = KLPGenericObject::okey_value();
        fold_object(Value(std::make_shared<Unwritable>()), "payload", form);
        return form;
    }
};
const KLPModelClassRegistration<UnsavableObject> registration(QStringLiteral("UnsavableObject"));

class KLPObjectsControllerTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(tmp.path()).filePath(name); }

    // Returns void because a fatal assertion in GoogleTest returns from the enclosing function
    // without a value. It ends only this helper, so the calling test carries on after a failure.
    static void write(const QString& file, const Value& value) {
        ASSERT_OK(plat::write_property_list(file, value)) << file.toStdString();
    }
    // Hidden entries are listed too, so a leftover whose name starts with a dot cannot go
    // unnoticed.
    static QStringList files(const QString& folder) {
        return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                      QDir::Name);
    }
    // Every held object must be a KLPGenericObject, since the result of the cast is used without a
    // check.
    static QStringList names(const KLPObjectsController& c) {
        QStringList n;
        for (const auto& o : c.data())
            n << std::dynamic_pointer_cast<KLPGenericObject>(o)->name();
        // Sorted so that the expectations do not depend on the order in which the controller
        // returns its objects.
        n.sort();
        return n;
    }

    QTemporaryDir tmp;
};

} // namespace

TEST_F(KLPObjectsControllerTest, ObjectsByUuid) {
    KLPObjectsController c;
    auto a = make_tag("#a");
    auto b = make_tag("#b");
    c.addObject(a);
    c.addObject(b);
    EXPECT_EQ(c.objectForUuid(a->ouuid()), a);
    EXPECT_EQ(c.objectForUuid("NONE"), nullptr);

    auto a2 = make_tag("#a2");
    // Sharing the uuid is what makes a2 a replacement for a. The count stays at two because the
    // entry is swapped and not added.
    a2->oSetUuid(a->ouuid());
    c.replaceObject(a2);
    EXPECT_EQ(c.data().size(), 2);
    EXPECT_EQ(c.objectForUuid(a->ouuid()), a2);

    // Removing an object whose uuid is not held changes nothing.
    c.removeObject(make_tag("#absent"));
    EXPECT_EQ(c.data().size(), 2);
    // The controller now holds a2 under this uuid, yet passing a removes it: removal goes by uuid
    // and not by pointer.
    c.removeObject(a);
    EXPECT_EQ(c.data().size(), 1);

    auto twin = make_tag("#twin");
    twin->oSetUuid(b->ouuid());
    // Three objects go in and two remain, because b and twin share a uuid. The call also discards
    // whatever was held before.
    c.setObjects({a, b, twin});
    EXPECT_EQ(names(c), (QStringList{"#a", "#twin"})) << "a later object with the same uuid wins";
}

TEST_F(KLPObjectsControllerTest, LoadingAFolderKeepsOnlyModelObjects) {
    KLPObjectsController c;
    // Held before loading so that the empty result below proves a folder load replaces the
    // contents instead of adding to them.
    c.addObject(make_tag("#stale"));
    plat::Error error;
    // Neither "new" nor "objects" exists yet, so loading has to create the parent as well. A
    // missing folder counts as an empty store and not as an error.
    const QString fresh = path("new/objects");
    ASSERT_TRUE(c.loadObjects_outError(fresh, &error));
    EXPECT_TRUE(FileManager::is_directory(fresh));
    EXPECT_TRUE(c.data().isEmpty());

    const QString folder = path("objects");
    ASSERT_OK(FileManager::create_directory(folder));
    auto one = make_tag("#one");
    auto same = make_tag("#same");
    same->oSetUuid(one->ouuid());
    write(folder + "/one.plist", one->okey_value());
    write(folder + "/same.plist", same->okey_value());
    write(folder + "/root.plist", KLPOutlineObject::Root()->okey_value());
    // The tag inside is valid, but the top level of the file is a list, so nothing is taken from
    // it.
    write(folder + "/list.plist", ValueList{make_tag("#in list")->okey_value()});
    write(folder + "/unknown.plist", ValueMap{{"class", "NSObject"}, {"uuid", "X"}});
    // The content would load. Only the ending ".bak" keeps it out, so files are chosen by their
    // last extension.
    write(folder + "/wrong-extension.plist.bak", make_tag("#bak")->okey_value());
    ASSERT_OK(FileManager::write_data_atomically(folder + "/notes.txt", "text"));
    // A damaged property list is skipped and the load still succeeds, so one bad file does not
    // block the others.
    ASSERT_OK(FileManager::write_data_atomically(folder + "/broken.plist", "<plist><dict>"));

    ASSERT_TRUE(c.loadObjects_outError(folder, &error));
    EXPECT_EQ(c.data().size(), 2) << "one tag (two files share its uuid) and the root";
    EXPECT_TRUE(c.objectForUuid(one->ouuid()));

    // A plain file where the folder should be is a real failure: the call returns false and fills
    // in the error.
    const QString file = path("a-file");
    ASSERT_OK(FileManager::write_data_atomically(file, "x"));
    EXPECT_FALSE(c.loadObjects_outError(file, &error));
    EXPECT_FALSE(error.domain.isEmpty());
}

TEST_F(KLPObjectsControllerTest, SavingReplacesTheFolderContents) {
    const QString folder = path("objects");
    ASSERT_OK(FileManager::create_directory(folder));
    // None of these names match what the save below writes, so any that survived would show that
    // old files were kept.
    for (int i = 0; i < 10; ++i)
        write(folder + QStringLiteral("/old%1.plist").arg(i), make_tag("#old")->okey_value());

    KLPObjectsController c;
    c.setObjects({make_tag("#a"), make_tag("#b"), make_tag("#c")});
    plat::Error error;
    ASSERT_TRUE(c.saveObjects_outError(folder, &error)) << error.description.toStdString();

    QStringList expected;
    // Each file is named after its object's uuid, so saving objects with distinct uuids cannot
    // overwrite one with another.
    for (const auto& o : c.data())
        expected << o->ouuid() + ".plist";
    expected.sort();
    EXPECT_EQ(files(folder), expected);
    EXPECT_FALSE(FileManager::exists(KLPObjectsController::staging_folder(folder)));
    EXPECT_FALSE(FileManager::exists(KLPObjectsController::previous_folder(folder)));

    KLPObjectsController reloaded;
    ASSERT_TRUE(reloaded.loadObjects_outError(folder, &error));
    EXPECT_EQ(names(reloaded), (QStringList{"#a", "#b", "#c"}));

    // A path written with a final slash names the same folder.
    c.setObjects({make_tag("#d")});
    ASSERT_TRUE(c.saveObjects_outError(folder + "/", &error)) << error.description.toStdString();
    ASSERT_TRUE(reloaded.loadObjects_outError(folder + "/", &error));
    EXPECT_EQ(names(reloaded), QStringList{"#d"});
    // Seen from the parent, only the folder itself remains, so the path with the slash left no
    // staging or previous folder beside it.
    EXPECT_EQ(files(tmp.path()), QStringList{"objects"});
}

TEST_F(KLPObjectsControllerTest, AFailedSaveLeavesThePreviousObjects) {
    const QString folder = path("objects");
    KLPObjectsController c;
    c.setObjects({make_tag("#kept1"), make_tag("#kept2")});
    plat::Error error;
    ASSERT_TRUE(c.saveObjects_outError(folder, &error));
    // Taken after a good save, so that the failed one can be checked against the exact set of
    // files.
    const QStringList before = files(folder);

    // Some objects can be written, one cannot: the save stops part-way.
    c.setObjects(
        {make_tag("#new1"), make_tag("#new2"), std::make_shared<UnsavableObject>(), make_tag("#new3")});
    EXPECT_FALSE(c.saveObjects_outError(folder, &error));
    EXPECT_EQ(error.domain, KLPErrorUtilities::domain());
    EXPECT_EQ(error.code, 3);
    // The message names the target folder the caller passed.
    EXPECT_TRUE(error.description.contains("failed to save object in " + folder + "/"));

    // None of the new objects may appear, not even those listed ahead of the one that fails. The
    // new files replace the old ones only as a complete set.
    EXPECT_EQ(files(folder), before);
    EXPECT_FALSE(FileManager::exists(KLPObjectsController::staging_folder(folder)));
    KLPObjectsController reloaded;
    ASSERT_TRUE(reloaded.loadObjects_outError(folder, &error));
    // File names alone would not show changed contents, so the folder is loaded again as well.
    EXPECT_EQ(names(reloaded), (QStringList{"#kept1", "#kept2"}));
}

TEST_F(KLPObjectsControllerTest, ASaveCutOffByACrashIsRecovered) {
    const QString folder = path("objects");
    KLPObjectsController c;
    c.setObjects({make_tag("#first")});
    plat::Error error;
    ASSERT_TRUE(c.saveObjects_outError(folder, &error));

    // Killed while writing: a partial staging folder is left beside it.
    const QString staging = KLPObjectsController::staging_folder(folder);
    ASSERT_OK(FileManager::create_directory(staging));
    // A readable tag, so if loading looked into the staging folder it would appear among the
    // names.
    write(staging + "/partial.plist", make_tag("#partial")->okey_value());
    KLPObjectsController reader;
    ASSERT_TRUE(reader.loadObjects_outError(folder, &error));
    EXPECT_EQ(names(reader), QStringList{"#first"});

    // Killed between its two renames: only the previous folder is left.
    ASSERT_OK(FileManager::move_item(folder, KLPObjectsController::previous_folder(folder)));
    // The target folder is missing here, but it must not be treated as a new empty store. The
    // previous folder has to be looked for first, or the saved objects would be lost.
    ASSERT_TRUE(reader.loadObjects_outError(folder, &error));
    EXPECT_EQ(names(reader), QStringList{"#first"});
    // Recovery uses up the previous folder, which leaves the objects under the normal name for
    // later loads and saves.
    EXPECT_FALSE(FileManager::exists(KLPObjectsController::previous_folder(folder)));

    // The next save clears what the crash left.
    c.setObjects({make_tag("#second")});
    ASSERT_TRUE(c.saveObjects_outError(folder, &error));
    EXPECT_FALSE(FileManager::exists(staging));
    ASSERT_TRUE(reader.loadObjects_outError(folder, &error));
    // "#partial" must not turn up here, which shows that the new save did not build on files left
    // in the staging folder.
    EXPECT_EQ(names(reader), QStringList{"#second"});
}

TEST_F(KLPObjectsControllerTest, ArchiveForm) {
    KLPObjectsController c;
    auto root = KLPOutlineObject::Root();
    root->add_children(KLPOutlineObject::Object());
    c.setObjects({make_tag("#x"), root});
    const QString file = path("objects.archive");
    ASSERT_TRUE(c.saveObjects(file));

    KLPObjectsController loaded;
    loaded.addObject(make_tag("#already"));
    loaded.loadObjects(file);
    // One tag was there already and two objects come from the archive. This differs from
    // loadObjects_outError, which clears first.
    EXPECT_EQ(loaded.data().size(), 3) << "loading adds to what is there";
    auto root2 = std::dynamic_pointer_cast<KLPOutlineObject>(loaded.objectForUuid(root->ouuid()));
    // Found by the original uuid, so identity survives the archive, and the child count below
    // shows that nested objects do too.
    ASSERT_TRUE(root2);
    EXPECT_EQ(root2->childrens().size(), 1);

    KLPObjectsController other;
    // A missing file and one that is no archive both leave the controller as it was. This call's
    // result is not looked at, so the contents are checked instead.
    other.loadObjects(path("missing"));
    const QString garbage = path("garbage");
    ASSERT_OK(FileManager::write_data_atomically(garbage, "not an archive"));
    other.loadObjects(garbage);
    EXPECT_TRUE(other.data().isEmpty());

    // The tag and the root are still held and can be archived, but one object that cannot makes
    // the whole save fail.
    c.addObject(std::make_shared<UnsavableObject>());
    EXPECT_FALSE(c.saveObjects(path("unsavable.archive")));
}
