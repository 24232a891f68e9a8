/*
 * Saves notes through the document controller and reads them back, as a zip and as a folder, to
 * pin down what a package holds and when one is refused. Most tests follow one path: fill a
 * controller, get a file wrapper from doc_fileWrapperOfType, perhaps alter its entries, and give
 * it to doc_readFromFileWrapper on another controller. A failed read leaves the old note in place
 * and blocks writing until a read succeeds, so the failure tests look at both the kept objects and
 * the refused save. Errors meant for the user pass through a replaceable presenter and need the
 * main queue pumped.
 */
#include "Vardelle/Documents/KLPMacDocumentController.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPLineTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Export/KLPLockUtilities.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "tests/Orvane/Support/LogCapture.h"
#include "tests/Orvane/Support/MarkdownCorpus.h"

#include "PackageTestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <QBuffer>
#include <QImage>

#include <functional>

namespace {

using namespace package_test;

// The two type names handed to the controller for saving and for reading; a wrapper has to be read
// with the type that matches its form.
const QString Zipped = KLPNotePackage::DocumentType;
const QString Folder = QStringLiteral("folder");

std::shared_ptr<plat::FileWrapper> wrapper_of(const QByteArray& zip) {
    return plat::FileWrapper::regular_file(zip);
}

// Created with null in place of a document. Such a controller has no text storage until one is
// assigned or read.
std::shared_ptr<KLPBaseDocumentController> new_controller() {
    return KLPMacDocumentController::create(nullptr);
}

// The five files of a sample note, written by the controller itself.
QMap<QString, QByteArray> sample_files() {
    // The folder form gives the bytes of the five files before zipping, so a test can swap or
    // damage one of them and zip the set again.
    SampleNote note;
    plat::Error error;
    auto folder = note.controller->doc_fileWrapperOfType(Folder, &error);
    QMap<QString, QByteArray> files;
    for (const QString& name : KLPNotePackage::file_names())
        files.insert(name, folder->file_wrappers().value(name)->regular_file_contents());
    return files;
}

// QMap iterates in key order, so the entries come out sorted by name, from content.plist to
// tags.plist.
Entries entries_of(const QMap<QString, QByteArray>& files) {
    Entries entries;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries.append({it.key(), it.value()});
    return entries;
}

using NotePackageTest = PackageTest;

// Both forms carry every object whole; the text loses only its find
// highlighting, and loses it in the open note too.
TEST_F(NotePackageTest, WritesAndReadsBackEveryObjectInBothForms) {
    for (const QString& type : {Zipped, Folder}) {
        SCOPED_TRACE(type.toStdString());
        SampleNote note;
        plat::Error error;
        auto wrapper = note.controller->doc_fileWrapperOfType(type, &error);
        ASSERT_TRUE(wrapper) << error.description.toStdString();
        // "Title" and its newline take offsets 0 to 5, so 6 is the first character of the second
        // line. The attribute is gone from the live storage and not just from the written bytes.
        EXPECT_TRUE(note.controller->doc_text_storage()->attribute("ios_temp_search", 6).is_null());
        EXPECT_TRUE(note.controller->doc_text_storage()->isEqualToAttributedString(note.saved_text()));
        // The sample note starts with version 0; saving raises it to 1 on the note's own
        // preference object.
        EXPECT_EQ(note.controller->doc_preference()->version(), 1) << "stamped with the application's value";

        if (type == Zipped) {
            ASSERT_TRUE(wrapper->is_regular_file());
            // The listing must match in order as well as in names: the five files are written
            // alphabetically.
            const QList<ZipEntry> listing = zip_listing(wrapper->regular_file_contents());
            EXPECT_EQ(names_of(listing), (QStringList{"content.plist", "info", "outline.plist",
                                                      "preference.plist", "tags.plist"}));
            for (const ZipEntry& e : listing)
                EXPECT_EQ(e.method, 0) << e.name.toStdString() << " is stored";
        } else {
            // The folder form hands out the controller's own wrapper, so a caller shares it with
            // the controller.
            EXPECT_EQ(wrapper, note.controller->doc_wrapper());
        }

        // A fresh controller can know the note only from the wrapper, so whatever matches below
        // was really written and read.
        auto back = new_controller();
        ASSERT_TRUE(back->doc_readFromFileWrapper(wrapper, type, &error)) << error.description.toStdString();
        EXPECT_TRUE(back->doc_text_storage()->isEqualToAttributedString(note.saved_text()));
        ASSERT_EQ(back->doc_root_outline_obj()->childrens().size(), 1);
        EXPECT_EQ(back->doc_root_outline_obj()->outline_type(), 1u);
        // Identity is compared as well as the name: the text refers to headings and tags by key,
        // so objects that came back under new identities would no longer belong to it.
        EXPECT_EQ(back->doc_root_outline_obj()->childrens()[0]->ouuid(), note.heading->ouuid());
        EXPECT_EQ(back->doc_root_outline_obj()->childrens()[0]->name(), "Title");
        ASSERT_EQ(back->doc_tags().size(), 1);
        EXPECT_EQ(back->doc_tags()[0]->ouuid(), note.tag->ouuid());
        EXPECT_EQ(back->doc_tags()[0]->count(), 1);
        EXPECT_EQ(back->doc_preference()->color_code(), "blue");
        EXPECT_EQ(back->doc_preference()->ouuid(), note.controller->doc_preference()->ouuid());
        EXPECT_EQ(back->doc_info()->doc_guid(), note.controller->doc_info()->doc_guid());
        EXPECT_TRUE(back->doc_info()->locked());
        EXPECT_EQ(back->doc_info()->doc_web_guid(), "page");
        EXPECT_TRUE(zip_folder_contents().isEmpty()) << "no work folder is left behind";
    }
}

TEST_F(NotePackageTest, TheInfoFileIsSealedInTheEnvelope) {
    const QMap<QString, QByteArray> files = sample_files();
    // The field name would be readable in a plain archive. It is absent from the stored bytes and
    // appears once the envelope has been opened.
    EXPECT_FALSE(files["info"].contains("doc_guid"));
    const std::optional<QByteArray> opened = KLPLockUtilities::util_uninfo(files["info"]);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->contains("doc_guid"));
}

TEST_F(NotePackageTest, AZipWithOnlyTheTextOpensWithDefaultsAndTheNextSaveWritesAllFive) {
    const plat::TextStorage text("hello");
    auto controller = new_controller();
    // Taken before the read, to show below that a package without an info file leaves the
    // controller with the identity it was created with.
    const QString first_guid = controller->doc_info()->doc_guid();
    plat::Error error;
    // The cast makes the new storage from the text as an attributed string. The package holds this
    // one entry and nothing else.
    ASSERT_TRUE(controller->doc_readFromFileWrapper(
        wrapper_of(zip_of({{"content.plist", archive_of(plat::Value(std::make_shared<plat::TextStorage>(
                                                 static_cast<const plat::AttributedString&>(text))))}})),
        Zipped, &error))
        << error.description.toStdString();
    EXPECT_EQ(controller->doc_text_storage()->string(), "hello");
    // Even with no outline file there is a root, of type 1 and without children, so callers need
    // not handle a missing outline.
    EXPECT_EQ(controller->doc_root_outline_obj()->outline_type(), 1u);
    EXPECT_TRUE(controller->doc_root_outline_obj()->childrens().isEmpty());
    EXPECT_TRUE(controller->doc_tags().isEmpty());
    EXPECT_EQ(controller->doc_info()->doc_guid(), first_guid);
    EXPECT_TRUE(plat::is_canonical_uuid(first_guid));
    EXPECT_FALSE(controller->doc_info()->locked());
    EXPECT_EQ(controller->doc_preference()->color_code(), "red");
    EXPECT_EQ(controller->doc_preference()->theme_guid(), "Classic");
    // A missing preference file counts as the application's own version, 1, and does not stand in
    // the way of opening.
    EXPECT_EQ(controller->doc_preference()->version(), 1);

    auto saved = controller->doc_fileWrapperOfType(Zipped, &error);
    ASSERT_TRUE(saved) << error.description.toStdString();
    // The save does not mirror what was read: the four absent files are written from the defaults.
    EXPECT_EQ(names_of(zip_listing(saved->regular_file_contents())).size(), 5);
}

// Other files of a package are never read (not even unpacked) and are gone
// after the next save, whatever their names.
TEST_F(NotePackageTest, UnknownEntriesDisappearAtTheNextSave) {
    Entries entries = entries_of(sample_files());
    entries.append({QStringLiteral("extra.bin"), QByteArray("x")});
    // Three of the extra names end in a known file name but carry a path in front. Entries are
    // matched by their whole name, so "../content.plist" is not taken for content.plist, and its
    // undecodable bytes do not fail the read.
    entries.append({QStringLiteral("../content.plist"), QByteArray("not a note")});
    entries.append({QStringLiteral("/info"), QByteArray("not a note")});
    entries.append({QStringLiteral("sub/tags.plist"), QByteArray("not a note")});
    auto controller = new_controller();
    plat::Error error;
    ASSERT_TRUE(controller->doc_readFromFileWrapper(wrapper_of(zip_of(entries)), Zipped, &error))
        << error.description.toStdString();
    auto saved = controller->doc_fileWrapperOfType(Zipped, &error);
    ASSERT_TRUE(saved);
    EXPECT_EQ(names_of(zip_listing(saved->regular_file_contents())),
              (QStringList{"content.plist", "info", "outline.plist", "preference.plist", "tags.plist"}));

    // The same controller now reads a folder, which replaces the package it had before. The sixth
    // file, thumb.png, is missing from the next folder it writes.
    auto folder = plat::FileWrapper::directory();
    for (const auto& [name, data] : entries_of(sample_files()))
        folder->add_regular_file(data, name);
    folder->add_regular_file("x", "thumb.png");
    ASSERT_TRUE(controller->doc_readFromFileWrapper(folder, Folder, &error));
    EXPECT_EQ(controller->doc_fileWrapperOfType(Folder, &error)->file_wrappers().size(), 5);
}

// Every package this program writes holds its text at the top. One whose
// text is named in another way, or missing, is damaged: it used to open as
// an empty note whose next save replaced the file.
TEST_F(NotePackageTest, APackageWithoutItsTextAtTheTopIsRefusedAsDamaged) {
    const QMap<QString, QByteArray> good = sample_files();
    // The last value is empty and means that the text is left out altogether; the others store
    // good text under a name that is not exactly content.plist.
    for (const char* name : {"./content.plist", "../content.plist", "text/content.plist", ""}) {
        SCOPED_TRACE(name);
        Entries entries;
        for (const auto& [file, data] : entries_of(good))
            if (file != KLPNotePackage::ContentName)
                entries.append({file, data});
            else if (*name)
                entries.append({QString::fromLatin1(name), data});
        // Starts with a note already loaded, so that one kept after the failure can be told from
        // one that was emptied.
        SampleNote note;
        plat::Error error;
        EXPECT_FALSE(note.controller->doc_readFromFileWrapper(wrapper_of(zip_of(entries)), Zipped, &error));
        EXPECT_EQ(error.description, "Consistency Error\nCannot read content.plist");
        EXPECT_TRUE(KLPBaseDocumentController::is_damaged_package_error(error));
        // The old text is still there, yet the save below is refused: writing it would put this
        // note in place of the file that could not be read.
        EXPECT_EQ(note.controller->doc_text_storage()->string(), "Title\nsome #work text");
        EXPECT_FALSE(note.controller->doc_fileWrapperOfType(Zipped, &error)) << "nothing saved over the file";
    }
    // The folder form alike.
    auto folder = plat::FileWrapper::directory();
    // A lone tags file is not enough: the text is the one file a package cannot do without.
    folder->add_regular_file(good[KLPNotePackage::TagsName], KLPNotePackage::TagsName);
    plat::Error error;
    EXPECT_FALSE(new_controller()->doc_readFromFileWrapper(folder, Folder, &error));
    EXPECT_EQ(error.description, "Consistency Error\nCannot read content.plist");
}

TEST_F(NotePackageTest, VersionsAboveTheApplicationsAreRefusedWithCode4AndShownOnce) {
    int presented = 0;
    plat::Error shown;
    KLPErrorUtilities::set_presenter([&](const plat::Error& error, const void* responder) {
        ++presented;
        shown = error;
        EXPECT_EQ(responder, nullptr) << "application-wide";
    });
    // One package per row. A row without a version leaves the preference file out, which is a
    // different case from a file that says 0.
    struct Row {
        const char* name;
        std::optional<std::int64_t> version; // none: no preference file
        bool opens;
    } rows[] = {{"version 0", 0, true},
                {"version 1", 1, true},
                {"no preference", std::nullopt, true},
                {"version 2", 2, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        presented = 0;
        Entries entries{
            {"content.plist", archive_of(plat::Value(std::make_shared<plat::TextStorage>("new")))}};
        if (r.version) {
            // Built by hand, because a save through the controller would stamp the application's
            // version over the one wanted here.
            auto preference = std::make_shared<KLPPreferenceObject>();
            preference->setVersion(*r.version);
            entries.append({"preference.plist", archive_of(plat::Value(preference))});
        }
        SampleNote note; // holds "Title..." before the read
        plat::Error error;
        const bool opened =
            note.controller->doc_readFromFileWrapper(wrapper_of(zip_of(entries)), Zipped, &error);
        // The error is presented from the main queue. Pumping before the checks also proves, for
        // the rows that open, that nothing was waiting to be shown.
        plat::MainQueue::shared().pump();
        EXPECT_EQ(opened, r.opens);
        if (r.opens) {
            EXPECT_EQ(note.controller->doc_text_storage()->string(), "new");
            EXPECT_EQ(presented, 0);
            continue;
        }
        EXPECT_EQ(error.code, 4);
        EXPECT_EQ(error.domain, KLPErrorUtilities::domain());
        EXPECT_EQ(error.description,
                  "Can Not Open File\nThis file was created with a newer version of Kelpin");
        EXPECT_EQ(presented, 1);
        EXPECT_EQ(shown, error);
        // Nothing of the newer note was taken, and nothing may be saved over it.
        EXPECT_EQ(note.controller->doc_text_storage()->string(), "Title\nsome #work text");
        // Still 0, so the version of the refused file was looked at without being taken over.
        EXPECT_EQ(note.controller->doc_preference()->version(), 0);
        // The version check passes on what the note holds now. The refusal to write therefore
        // comes from the failed read and has to be remembered separately.
        EXPECT_TRUE(note.controller->check_versioning(&error)) << "its own record is still version 0";
        EXPECT_TRUE(note.controller->doc_refuses_writes());
        EXPECT_FALSE(note.controller->doc_fileWrapperOfType(Zipped, &error));
    }
    // The presenter captures this test's local variables by reference, so it must be removed
    // before they go out of scope.
    KLPErrorUtilities::set_presenter(nullptr);
}

TEST_F(NotePackageTest, InputThatIsNotAZipFailsWithCannotUnzipTheFile) {
    // A zip keeps its directory and end record at the tail, so cutting off 30 bytes takes away
    // what is needed to find the entries, although the data in front is intact. The duplicate row
    // is a well-formed archive, refused because two entries claim the name info.
    const QByteArray good = zip_of(entries_of(sample_files()));
    struct Row {
        const char* name;
        std::shared_ptr<plat::FileWrapper> wrapper;
    } rows[] = {
        {"text", wrapper_of("this is not a zip archive")},
        {"nothing", wrapper_of({})},
        {"cut short", wrapper_of(good.left(good.size() - 30))},
        {"a folder", plat::FileWrapper::directory()},
        {"no wrapper", nullptr},
        {"a file twice", wrapper_of(zip_of({{"info", "1"}, {"info", "2"}}))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto controller = new_controller();
        plat::Error error;
        EXPECT_FALSE(controller->doc_readFromFileWrapper(r.wrapper, Zipped, &error));
        EXPECT_EQ(error.code, 3);
        EXPECT_EQ(error.description, "Filesystem Error\nCannot unzip the file");
        // The controller never had a note, and the failed read does not leave an empty one behind.
        EXPECT_FALSE(controller->doc_text_storage());
        EXPECT_FALSE(controller->doc_fileWrapperOfType(Zipped, &error)) << "nothing saved over the file";
    }
    // The folder form names the same faults in its own words.
    auto file_in_place_of_folder = new_controller();
    plat::Error error;
    // The bytes are a good package, but a regular file is not accepted where the type asks for a
    // folder.
    EXPECT_FALSE(file_in_place_of_folder->doc_readFromFileWrapper(wrapper_of(good), Folder, &error));
    EXPECT_EQ(error.code, 3);
    // The name is set before the wrapper is added, since that is the name it goes by inside the
    // package.
    auto content_folder = plat::FileWrapper::directory({{"x", wrapper_of("x")}});
    content_folder->set_preferred_filename("content.plist");
    auto package = plat::FileWrapper::directory();
    package->add_file_wrapper(content_folder);
    // The name content.plist is present, but it belongs to a folder, which has no contents of its
    // own to decode.
    EXPECT_FALSE(new_controller()->doc_readFromFileWrapper(package, Folder, &error))
        << "a folder as content.plist";
    EXPECT_EQ(error.code, 3);
}

// A file that cannot be decoded fails the read with the previous objects
// kept, and no write is allowed until a read succeeds: a save can never put
// a package with an empty file in place of the note.
TEST_F(NotePackageTest, ADamagedFileFailsTheReadAndBlocksWritesUntilAGoodRead) {
    const QMap<QString, QByteArray> good = sample_files();
    // Starts with the marker of a binary property list, so it looks right at first and fails only
    // when the rest is decoded.
    const QByteArray garbage("bplist00 but not really");
    // Seals bytes in a sound envelope. The row using it gets past the opening step and fails in
    // the archive inside, unlike the row whose envelope is cut to 40 bytes.
    const auto sealed = [](const QByteArray& archive) {
        return KLPLockUtilities::util_info(archive).value();
    };
    // One row for each way a file can be bad: not an archive at all, or a sound archive holding
    // the wrong class. Only the rows about the text expect a "read attributed" line in the log.
    struct Row {
        const char* name;
        QString file;
        QByteArray bytes;
        int exception_lines; // "read attributed" lines
    } rows[] = {
        {"text not an archive", "content.plist", garbage, 1},
        {"text archive of a string", "content.plist", archive_of(plat::Value("just a string")), 1},
        {"text archive of an outline", "content.plist", archive_of(plat::Value(KLPOutlineObject::Root())), 1},
        {"outline not an archive", "outline.plist", garbage, 0},
        {"outline of the wrong class", "outline.plist", archive_of(plat::Value(make_tag("#a"))), 0},
        {"tags not a list", "tags.plist", archive_of(plat::Value(make_tag("#a"))), 0},
        {"tags holding a heading", "tags.plist",
         archive_of(
             plat::Value(plat::ValueList{plat::Value(make_tag("#a")), plat::Value(make_heading("h"))})),
         0},
        {"preference of the wrong class", "preference.plist",
         archive_of(plat::Value(std::make_shared<KLPInfoObject>())), 0},
        {"info envelope broken", "info", good["info"].left(40), 0},
        {"info envelope of garbage", "info", sealed(garbage), 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QMap<QString, QByteArray> files = good;
        // Exactly one file is replaced and the other four stay good, so the name in the error can
        // come only from that file.
        files[r.file] = r.bytes;
        SampleNote note;
        const QString before = note.controller->doc_info()->doc_guid();
        plat::Error error;
        {
            // The capture ends with this block, so the count covers the read alone and not what
            // the refused saves further down may log.
            LogCapture log;
            EXPECT_FALSE(note.controller->doc_readFromFileWrapper(wrapper_of(zip_of(entries_of(files))),
                                                                  Zipped, &error));
            const QStringList errors = log.texts(KLPLogFlagError);
            EXPECT_EQ(errors.filter("read attributed").size(), r.exception_lines);
            // For the text rows the "read attributed" line is itself the only error line; a
            // failure is not logged a second time on its way up.
            EXPECT_EQ(errors.size(), 1) << "one line per failure: " << errors.join(" | ").toStdString();
        }
        EXPECT_EQ(error.code, 2);
        EXPECT_EQ(error.description, "Consistency Error\nCannot read " + r.file);
        EXPECT_EQ(note.controller->doc_text_storage()->string(), "Title\nsome #work text");
        // Outline, tags and info are checked along with the text: files that decoded well before
        // or after the bad one must not be taken over either, or the note would be a mixture of
        // two.
        EXPECT_EQ(note.controller->doc_root_outline_obj()->childrens().size(), 1);
        EXPECT_EQ(note.controller->doc_tags().size(), 1);
        EXPECT_EQ(note.controller->doc_info()->doc_guid(), before);
        EXPECT_TRUE(note.controller->doc_refuses_writes());
        // Both forms are refused, so a save under the other type is no way round the block.
        EXPECT_FALSE(note.controller->doc_fileWrapperOfType(Zipped, &error));
        EXPECT_FALSE(note.controller->doc_fileWrapperOfType(Folder, &error));

        // The same controller reads the undamaged package; success lifts the block without a new
        // controller being needed.
        ASSERT_TRUE(
            note.controller->doc_readFromFileWrapper(wrapper_of(zip_of(entries_of(good))), Zipped, &error));
        EXPECT_TRUE(note.controller->doc_fileWrapperOfType(Zipped, &error))
            << "writable again after a good read";
    }
}

// The zip is made in memory, whatever the note's title, and touches no file:
// a save works with the zip folder gone (a file in its place), and leaves
// nothing in it when it is there.
TEST_F(NotePackageTest, ZippingTouchesNoFileAndNamesTheZipSafely) {
    auto folder = plat::FileWrapper::directory();
    folder->add_regular_file("text", "content.plist");
    folder->add_file_wrapper(plat::FileWrapper::directory()); // sub-folders are not part of a package
    // Titles that would be paths if used unchanged, and an empty one. None of them may put a slash
    // into the suggested name or affect what is inside the archive.
    for (const QString& title : {QStringLiteral("../../escape"), QStringLiteral("a/b"), QString()}) {
        SCOPED_TRACE(title.toStdString());
        plat::Error error;
        auto zipped = KLPBaseDocumentController::zip_fw(folder, title, &error);
        ASSERT_TRUE(zipped) << error.description.toStdString();
        const QList<ZipEntry> listing = zip_listing(zipped->regular_file_contents());
        // The listing has one entry although the folder has two children: the sub-folder is passed
        // over without an error.
        ASSERT_EQ(listing.size(), 1);
        EXPECT_EQ(listing[0].name, "content.plist");
        EXPECT_EQ(listing[0].data, "text");
        EXPECT_EQ(listing[0].method, 0) << "stored";
        EXPECT_FALSE(zipped->preferred_filename().contains('/'));
        EXPECT_TRUE(zipped->preferred_filename().endsWith(".kpnz"));
        EXPECT_TRUE(zip_folder_contents().isEmpty());
    }
    // Looks for a file that a title such as "../../escape" might have left in the temporary folder
    // or beside the zip folder.
    EXPECT_FALSE(QFile::exists(tmp.filePath("escape.kelpin")));
    EXPECT_FALSE(QFile::exists(QFileInfo(KLPConst::shared().zip_path()).path() + "/escape.kelpin"));

    plat::Error error;
    EXPECT_FALSE(KLPBaseDocumentController::zip_fw(wrapper_of("x"), "n", &error))
        << "only folders are zipped";
    EXPECT_EQ(error.description, "Filesystem Error\nCannot zip the file");

    // With a regular file at that path the folder cannot be created again, so any step that still
    // needed it would fail. The note is saved and read back in this state, which covers both
    // directions.
    ASSERT_TRUE(QDir(KLPConst::shared().zip_path()).removeRecursively());
    write_file(KLPConst::shared().zip_path(), "in the way");
    SampleNote note;
    auto saved = note.controller->doc_fileWrapperOfType(Zipped, &error);
    ASSERT_TRUE(saved) << error.description.toStdString();
    auto back = new_controller();
    ASSERT_TRUE(back->doc_readFromFileWrapper(saved, Zipped, &error)) << error.description.toStdString();
    EXPECT_TRUE(back->doc_text_storage()->isEqualToAttributedString(note.saved_text()));
    EXPECT_EQ(names_of(zip_listing(saved->regular_file_contents())),
              (QStringList{"content.plist", "info", "outline.plist", "preference.plist", "tags.plist"}));
}

// The info file's envelope, read or written, is written again while the
// info is unchanged (no key derived for it at each save); a changed info
// is sealed anew and opens to what was saved.
TEST_F(NotePackageTest, TheInfoEnvelopeIsKeptWhileTheInfoIsUnchanged) {
    // Picks the stored bytes of the info entry out of a zip, so that envelopes can be compared
    // without being opened.
    const auto info_of = [](const std::shared_ptr<plat::FileWrapper>& zip) {
        for (const ZipEntry& entry : zip_listing(zip->regular_file_contents()))
            if (entry.name == "info")
                return entry.data;
        return QByteArray();
    };
    // Two controllers hold the same envelope: one got it by writing the package, the other by
    // reading it.
    SampleNote note;
    plat::Error error;
    const auto first = note.controller->doc_fileWrapperOfType(Zipped, &error);
    ASSERT_TRUE(first) << error.description.toStdString();
    auto opened = new_controller();
    ASSERT_TRUE(opened->doc_readFromFileWrapper(first, Zipped, &error)) << error.description.toStdString();

    // Taken after the first save and read, which may derive keys themselves. The two saves that
    // follow must leave the count where it is.
    const std::uint64_t derived = KLPLockUtilities::key_derivations();
    for (const auto& controller : {note.controller, opened}) {
        const auto again = controller->doc_fileWrapperOfType(Zipped, &error);
        ASSERT_TRUE(again) << error.description.toStdString();
        // Byte equality means the old envelope was reused, not that an equal record was sealed
        // again.
        EXPECT_EQ(info_of(again), info_of(first));
    }
    EXPECT_EQ(KLPLockUtilities::key_derivations(), derived);

    // The record is changed directly and the controller is not told, so the save has to notice by
    // itself that the kept envelope no longer fits.
    opened->doc_info()->setDoc_web_guid("moved");
    const auto changed = opened->doc_fileWrapperOfType(Zipped, &error);
    ASSERT_TRUE(changed) << error.description.toStdString();
    EXPECT_NE(info_of(changed), info_of(first));
    auto back = new_controller();
    ASSERT_TRUE(back->doc_readFromFileWrapper(changed, Zipped, &error)) << error.description.toStdString();
    EXPECT_EQ(back->doc_info()->doc_web_guid(), "moved");
    // The identity is still that of the first note: sealing again carries the changed field and
    // leaves the rest of the record alone.
    EXPECT_EQ(back->doc_info()->doc_guid(), note.controller->doc_info()->doc_guid());
}

} // namespace

// A note whose text holds attachments (a checked checkbox line and a rule)
// opens again with the same attachment classes and state.
TEST_F(NotePackageTest, TextWithAttachmentsRoundTrips) {
    // The box is set to checked so that its state has to travel in the archive along with its
    // class.
    auto checkbox = std::make_shared<KLPCheckboxTextAttachment>();
    checkbox->setCheck_status(true);
    auto rule = std::make_shared<KLPLineTextAttachment>();
    plat::MutableAttributedString text(QStringLiteral("done\n"));
    // An attachment takes one character. The text becomes the box at 0, "done" and a newline at 1
    // to 5, and the rule at 6, which is where the checks below look for them.
    text.insertAttributedString(plat::AttributedString::attributedStringWithAttachment(checkbox), 0);
    text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(rule));

    auto controller = new_controller();
    controller->doc_assign_text_storage(std::make_shared<plat::TextStorage>(text));
    plat::Error error;
    auto wrapper = controller->doc_fileWrapperOfType(Zipped, &error);
    ASSERT_TRUE(wrapper) << error.description.toStdString();

    auto back = new_controller();
    ASSERT_TRUE(back->doc_readFromFileWrapper(wrapper, Zipped, &error)) << error.description.toStdString();
    const auto storage = back->doc_text_storage();
    // Equal strings are required before going on, as the lookups rely on both attachments standing
    // at the same offsets.
    ASSERT_EQ(storage->string(), text.string());
    // The attribute comes back as a general object; the cast gives null for another attachment
    // class, which the assertion turns into a failure.
    auto box = std::dynamic_pointer_cast<KLPCheckboxTextAttachment>(
        storage->attribute(plat::AttributeKey::Attachment, 0).to_object());
    ASSERT_TRUE(box) << "the checkbox comes back as a checkbox";
    EXPECT_TRUE(box->check_status());
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPLineTextAttachment>(
        storage->attribute(plat::AttributeKey::Attachment, storage->length() - 1).to_object()));
}

// A note with a heading, tags, a numbered list, a link and a picture opens
// again exactly as it was saved: the archive of the reopened text equals
// the archive of the saved one, byte for byte, and the outline and tags come
// back with their identities.
TEST_F(NotePackageTest, ANoteWithHeadingsTagsListsAndAttachmentsRoundTripsLosslessly) {
    const auto heading = make_heading("Plan", 10);
    const auto tag = make_tag("#work", 1);
    plat::MutableAttributedString text(QStringLiteral("Plan\n"));
    // The heading covers "Plan" without its newline. The attribute holds only the key of the
    // heading object, from which the outline entry is later found.
    text.addAttribute(KLPAttributeKey::custom_heading, heading->okey_value(), {0, 4});
    text.addAttribute(plat::AttributeKey::Font, plat::font_value(plat::Font::bold_system(24)), {0, 4});
    text.appendAttributedString(plat::AttributedString(
        QStringLiteral("#work"),
        KLPTagHelper::util_tag_attributes_color(*tag, plat::Color::device_rgb(0.2, 0.4, 0.6), nullptr)));
    text.appendAttributedString(plat::AttributedString(QStringLiteral(" see site\n")));
    // "Plan" and its newline end at 4, "#work" fills 5 to 9 and " see " 10 to 14, so "site" begins
    // at 15. The space in the address has to survive the archive too.
    text.addAttribute(plat::AttributeKey::Link, plat::url_value(QUrl("https://example.org/a b")), {15, 4});
    for (int item = 1; item <= 2; ++item) {
        auto number = std::make_shared<KLPNumberTextAttachment>();
        // A list line is an attachment standing for the number, then a tab and the item's text:
        // nine characters here. The two lines begin at 20 and 29, which puts the picture at 38.
        plat::MutableAttributedString line(plat::AttributedString::attributedStringWithAttachment(number));
        line.appendAttributedString(plat::AttributedString(QStringLiteral("\titem %1\n").arg(item)));
        auto style = std::make_shared<KLPBaseParagraphStyle>();
        style->setHeadIndent(28);
        // The style is converted to a pointer to the base object first, the type from which the
        // attribute value is built here.
        line.addAttribute(plat::AttributeKey::ParagraphStyle,
                          plat::Value(std::shared_ptr<plat::Object>(style)), {0, line.length()});
        text.appendAttributedString(line);
    }
    // The 300 bytes are not a real picture. This test needs them only to come back unchanged;
    // decoding is tested elsewhere.
    text.appendAttributedString(
        plat::AttributedString::attributedStringWithAttachment(std::make_shared<KLPImageTextAttachment>(
            plat::FileWrapper::regular_file(QByteArray(300, 'p'), "p.png"))));

    auto controller = new_controller();
    controller->doc_assign_text_storage(std::make_shared<plat::TextStorage>(text));
    // The outline and tags are not assigned by hand: they are collected from the heading and tag
    // attributes in the text. Without this call the saved package would not have the entries
    // expected below.
    controller->rebuild_datasets(controller->doc_text_storage());
    plat::Error error;
    auto wrapper = controller->doc_fileWrapperOfType(Zipped, &error);
    ASSERT_TRUE(wrapper) << error.description.toStdString();

    auto back = new_controller();
    ASSERT_TRUE(back->doc_readFromFileWrapper(wrapper, Zipped, &error)) << error.description.toStdString();
    // Comparing archives is stricter than comparing text: a lost attribute, a changed font or a
    // different attachment state would alter the bytes.
    const auto saved = plat::archived_data(plat::Value(controller->doc_text_storage()));
    const auto opened = plat::archived_data(plat::Value(back->doc_text_storage()));
    ASSERT_OK(saved);
    ASSERT_OK(opened);
    EXPECT_EQ(opened.value(), saved.value());
    EXPECT_EQ(back->doc_text_storage()->string(), text.string());
    ASSERT_EQ(back->doc_root_outline_obj()->childrens().size(), 1);
    EXPECT_EQ(back->doc_root_outline_obj()->childrens()[0]->ouuid(), heading->ouuid());
    EXPECT_EQ(back->doc_root_outline_obj()->childrens()[0]->name(), "Plan");
    ASSERT_EQ(back->doc_tags().size(), 1);
    EXPECT_EQ(back->doc_tags()[0]->ouuid(), tag->ouuid());
    // Offset 20 is the first character after the line with the link, where the first list number
    // stands.
    EXPECT_TRUE(std::dynamic_pointer_cast<KLPNumberTextAttachment>(
        back->doc_text_storage()->attribute(plat::AttributeKey::Attachment, 20).to_object()));
}

// Markdown of every kind, formatted as the editor formats it, saved and
// opened: the note comes back with the same text, every attribute run and
// the same outline, tags, preference and information record (each archived
// again to the same bytes).
TEST_F(NotePackageTest, FormattedMarkdownNotesOpenToWhatWasSaved) {
    const plat::AttributeDictionary body{
        {plat::AttributeKey::Font, plat::font_value(plat::Font::system(15))}};
    markdown_corpus::Corpus corpus(5401);
    for (int n = 0; n < 40; ++n) {
        const markdown_corpus::Sample sample = corpus.document();
        // The markdown is attached to any failure message, so a failing sample can be reproduced
        // without stepping through the earlier ones.
        SCOPED_TRACE(sample.markdown.toStdString());
        // The body font is the base on which the formatting is laid; the result goes straight into
        // the storage that is saved.
        auto storage = std::make_shared<plat::TextStorage>(
            KLPMarkdownParserUtilities::attributed_string_integrated_assets(sample.markdown, nullptr, body));
        auto saved = new_controller();
        saved->doc_assign_text_storage(storage);
        // Builds the outline and tags from the formatted text, so that they are saved and compared
        // with it.
        saved->rebuild_datasets(storage);
        // A form without a date is read as edited now: give it one.
        saved->doc_preference()->setLast_edited_date(plat::Date(1.7e9));
        plat::Error error;
        const auto wrapper = saved->doc_fileWrapperOfType(Zipped, &error);
        ASSERT_TRUE(wrapper) << error.description.toStdString();
        auto opened = new_controller();
        ASSERT_TRUE(opened->doc_readFromFileWrapper(wrapper, Zipped, &error))
            << error.description.toStdString();

        // Attachments have no value equality: the runs are compared through
        // their archives.
        ASSERT_EQ(opened->doc_text_storage()->string(), storage->string());
        // The same number of runs shows that attribute boundaries were neither merged nor split on
        // the way.
        EXPECT_EQ(opened->doc_text_storage()->run_count(), storage->run_count());
        const auto bytes = [](const plat::Value& root) { return plat::archived_data(root).value_or({}); };
        // The tags are put into a value list in their own order, so a changed order gives
        // different bytes.
        const auto tags = [](const KLPTagObjectList& list) {
            plat::ValueList values;
            for (const auto& tag : list)
                values.append(plat::Value(tag));
            return plat::Value(values);
        };
        EXPECT_EQ(bytes(plat::Value(opened->doc_text_storage())), bytes(plat::Value(storage)));
        EXPECT_EQ(bytes(plat::Value(opened->doc_root_outline_obj())),
                  bytes(plat::Value(saved->doc_root_outline_obj())));
        EXPECT_EQ(bytes(tags(opened->doc_tags())), bytes(tags(saved->doc_tags())));
        EXPECT_EQ(bytes(plat::Value(opened->doc_preference())), bytes(plat::Value(saved->doc_preference())));
        EXPECT_EQ(bytes(plat::Value(opened->doc_info())), bytes(plat::Value(saved->doc_info())));
    }
}

// A long note's text decodes while its outline and tags decode
// on another thread: it opens to what was saved, and a damaged model file
// still fails the read with its own name, once, and keeps the note as it was.
TEST_F(NotePackageTest, ALongNoteOpensWithItsModelFilesDecodedBesideTheText) {
    auto storage = std::make_shared<plat::TextStorage>();
    auto root = KLPOutlineObject::Root();
    KLPTagObjectList tags;
    // Groups the thousands of changes below into one edit; endEditing must follow before the
    // storage is used.
    storage->beginEditing();
    // Lines are 26 to 30 characters long, so about 10,000 are needed to reach 300,000. The length
    // is tested before a line is added, and the last one may go past the limit.
    for (int i = 0; storage->length() < 300'000; ++i) {
        const plat::Index start = storage->length();
        const QString line = QStringLiteral("Line %1 with a #tag%2 in it\n").arg(i).arg(i % 7);
        storage->appendAttributedString(plat::AttributedString(line));
        // Every line gets its own tag object, though only seven names occur, "#tag0" to "#tag6".
        // The list therefore has one entry per line, and reading must not merge equal names.
        auto tag = make_tag(QStringLiteral("#tag%1").arg(i % 7), 1);
        storage->addAttribute("custom_tag", tag->okey_value(), {start + plat::Index(line.indexOf('#')), 5});
        tags.append(tag);
        if (i % 100 == 0) {
            auto heading = make_heading(line.trimmed());
            storage->addAttribute("custom_heading", heading->okey_value(), {start, 4});
            root->add_children(heading);
        }
    }
    storage->endEditing();
    auto saved = new_controller();
    // Text, outline and tags are assigned separately and rebuild_datasets is not called, so the
    // comparisons below are with exactly these objects.
    saved->doc_assign_text_storage(storage);
    saved->doc_assign_root_outline_obj(root);
    saved->doc_assign_tags(tags);
    // A form without a date is read as edited now: give it one.
    saved->doc_preference()->setLast_edited_date(plat::Date(1.7e9));
    plat::Error error;
    // Saved as a folder first, because the separate files are needed again below, to be damaged
    // one at a time.
    const auto folder = saved->doc_fileWrapperOfType(Folder, &error);
    ASSERT_TRUE(folder) << error.description.toStdString();
    QMap<QString, QByteArray> files;
    for (const QString& name : KLPNotePackage::file_names())
        files.insert(name, folder->file_wrappers().value(name)->regular_file_contents());
    // Guards the test itself: with a text below 256 KiB the read might decode everything in turn
    // and still succeed, and decoding side by side would go untested.
    ASSERT_GT(files["content.plist"].size(), 256 * 1024) << "long enough to decode beside";

    const auto bytes = [](const plat::Value& root) { return plat::archived_data(root).value_or({}); };
    const auto tag_list = [](const KLPTagObjectList& list) {
        plat::ValueList values;
        for (const auto& tag : list)
            values.append(plat::Value(tag));
        return plat::Value(values);
    };
    auto opened = new_controller();
    ASSERT_TRUE(opened->doc_readFromFileWrapper(wrapper_of(zip_of(entries_of(files))), Zipped, &error))
        << error.description.toStdString();
    EXPECT_TRUE(opened->doc_text_storage()->isEqualToAttributedString(*storage));
    // The sizes must agree before the lists are archived, which gives a short message where a byte
    // comparison would print thousands of entries.
    ASSERT_EQ(opened->doc_tags().size(), tags.size());
    EXPECT_EQ(bytes(tag_list(opened->doc_tags())), bytes(tag_list(tags)));
    EXPECT_EQ(bytes(plat::Value(opened->doc_root_outline_obj())), bytes(plat::Value(root)));
    EXPECT_EQ(bytes(plat::Value(opened->doc_preference())), bytes(plat::Value(saved->doc_preference())));

    // Cut short: a damaged text stays long enough to decode beside.
    for (const QString file : {"outline.plist", "tags.plist", "preference.plist", "content.plist"}) {
        SCOPED_TRACE(file.toStdString());
        QMap<QString, QByteArray> damaged = files;
        // Half of one file is cut off. The text is on the list as well, so a failure is tried on
        // either side of the parallel work.
        damaged[file].chop(damaged[file].size() / 2);
        SampleNote note;
        {
            LogCapture log;
            EXPECT_FALSE(note.controller->doc_readFromFileWrapper(wrapper_of(zip_of(entries_of(damaged))),
                                                                  Zipped, &error));
            // One error line whichever file was damaged: decoding on two threads must not report
            // the same failure twice.
            EXPECT_EQ(log.texts(KLPLogFlagError).size(), 1);
        }
        EXPECT_EQ(error.description, "Consistency Error\nCannot read " + file);
        // Nothing from the files that did decode may reach the note, so the controller can take
        // over the new objects only after both sides have finished well.
        EXPECT_EQ(note.controller->doc_text_storage()->string(), "Title\nsome #work text");
        EXPECT_EQ(note.controller->doc_tags().size(), 1);
        EXPECT_TRUE(note.controller->doc_refuses_writes());
    }
}

// Opening a note reads only the headers of its pictures: each knows its
// size, which is all the layout needs, and decodes when first drawn, with the
// pixels that were saved.
TEST_F(NotePackageTest, PicturesOpenWithTheirSizeAndDecodeWhenFirstDrawn) {
    // White except for the last pixel of the last row. Finding that one red later shows that the
    // picture was decoded to its end, and PNG, being lossless, keeps the colour exact.
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::white);
    picture.setPixelColor(29, 19, Qt::red);
    QByteArray png;
    // The buffer writes into png, which must stay alive as long as the buffer is in use.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));

    auto controller = new_controller();
    controller->doc_assign_text_storage(std::make_shared<plat::TextStorage>(
        plat::AttributedString::attributedStringWithAttachment(std::make_shared<KLPImageTextAttachment>(
            plat::FileWrapper::regular_file(png, QStringLiteral("p.png"))))));
    plat::Error error;
    auto wrapper = controller->doc_fileWrapperOfType(Zipped, &error);
    ASSERT_TRUE(wrapper) << error.description.toStdString();

    auto back = new_controller();
    ASSERT_TRUE(back->doc_readFromFileWrapper(wrapper, Zipped, &error)) << error.description.toStdString();
    // The attachments are collected from the text that was read, so the picture has passed through
    // the archive.
    const auto images = back->doc_image_attachments();
    ASSERT_EQ(images.size(), 1);
    const plat::Image image = images[0]->klp_image();
    // The size is known while is_decoded is still false: it was obtained without producing any
    // pixels.
    EXPECT_EQ(image.size(), (plat::Size{30, 20}));
    EXPECT_FALSE(image.is_decoded());
    plat::Size shown;
    // A picture of 30 by 20 comes out at its own size here; it is not enlarged to fill the 600 and
    // 400 passed in.
    KLPImageTextAttachment::balanced_scale_size(600, image.size(), &shown, 400);
    EXPECT_EQ(shown, (plat::Size{30, 20}));
    EXPECT_FALSE(image.is_decoded()) << "laying out needs the size only";

    // Asking for the pixels is what starts the decoding.
    EXPECT_EQ(image.qimage().pixelColor(29, 19), QColor(Qt::red));
    // The image is fetched from the attachment again: decoding through the earlier value is
    // visible here too, so the work is not repeated for the next caller.
    EXPECT_TRUE(images[0]->klp_image().is_decoded());
}
