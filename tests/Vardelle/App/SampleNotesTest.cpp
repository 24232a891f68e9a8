/*
 * Checks the sample notes from their content to their place in the store. Blocks of Markdown,
 * code, pictures and other kinds are built into a note package, which the tests read back through
 * the document code to inspect text, tags, lists and attachments. Further tests store whole sets
 * in a launched app, decide at first launch whether an install gets them, and reach them through
 * the Help menu and the script command. The last group needs no app: it sets a manual clock and
 * checks dates, titles and the make-up of the set. Tests that install process-wide hooks, or
 * change the locale, put them back at their end.
 */
#include "Vardelle/App/VDLSampleNotes.h"

#include "Orvane/Core/Attachments/KLPChartViewTextAttachment.h"
#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPListSymbolTextAttachment.h"
#include "Orvane/Core/Attachments/KLPNoteTextAttachment.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Export/KLPExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Store/Transaction.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/Image.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/App/KLPSampleDocHelper.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "Vardelle/ExternalControl/VDLCommandArgs.h"
#include "Vardelle/ExternalControl/VDLNoteCreateCommands.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLLabelUtility.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "tests/Orvane/Support/LogCapture.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/App/LaunchedAppFixture.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using app_test::LaunchedAppFixture;
using B = VDLSampleBlock;

// Opens a package as the document code does and hands back its text. A failure is recorded here
// and gives null, so callers must assert the result before using it. The shared pointer keeps the
// text alive after the local document is gone.
std::shared_ptr<plat::TextStorage> read_package(const std::shared_ptr<plat::FileWrapper>& wrapper) {
    const auto document = KLPDocument::create();
    plat::Error error;
    if (!document->document_controller()->doc_readFromFileWrapper(wrapper, KLPNotePackage::DocumentType,
                                                                  &error)) {
        ADD_FAILURE() << error.description.toStdString();
        return nullptr;
    }
    return document->document_controller()->doc_text_storage();
}

// Walks the attachment attribute over the whole text and keeps the values that are a T, in text
// order. Asked for the base class it gives every attachment, asked for a subclass only those of
// that kind.
template <class T> QList<std::shared_ptr<T>> attachments_of(const plat::AttributedString& text) {
    QList<std::shared_ptr<T>> found;
    text.enumerateAttribute(plat::AttributeKey::Attachment, {0, text.length()}, 0,
                            [&](const plat::Value& value, plat::Range, bool&) {
                                if (auto attachment = value.to_object_as<T>())
                                    found << attachment;
                            });
    return found;
}

// Class names of the text's attachments, "TextAttachment" removed, counted.
QMap<QString, int> attachment_kinds(const plat::AttributedString& text) {
    // The keys are shortened class names, so KLPImageTextAttachment is counted under "KLPImage".
    QMap<QString, int> kinds;
    for (const auto& attachment : attachments_of<plat::TextAttachment>(text))
        ++kinds[attachment->class_name().remove(QStringLiteral("TextAttachment"))];
    return kinds;
}

// A number symbol at an indent level, as decoding would make it.
class IndentedNumber : public KLPNumberTextAttachment {
public:
    explicit IndentedNumber(std::int64_t indent) { setIndent(indent); }
};

// Sets only the blocks and the colour; everything else keeps the defaults of the struct.
VDLSampleNote note_of(QList<VDLSampleBlock> blocks, const char* color = "yellow") {
    VDLSampleNote note;
    note.blocks = std::move(blocks);
    note.color = QLatin1String(color);
    return note;
}

class SampleNotesTest : public LaunchedAppFixture {
protected:
    // A failed build is reported but doesn't stop the test: the caller gets an empty note, whose
    // wrapper must not be read without a check.
    VDLBuiltNote build(QList<VDLSampleBlock> blocks) {
        auto built = VDLSampleNotes::build_note(note_of(std::move(blocks)));
        EXPECT_TRUE(built.ok()) << (built ? "" : built.error().description.toStdString());
        return built ? built.value() : VDLBuiltNote{};
    }
    // Gives the first occurrence, so the searched part must be chosen to hit the intended place. A
    // missing part fails the test here and returns -1.
    plat::Index index_of(const plat::AttributedString& text, const QString& part) {
        const plat::Index at = text.string().indexOf(part);
        EXPECT_GE(at, 0) << part.toStdString();
        return at;
    }
};

TEST_F(SampleNotesTest, PiecesAreJoinedByOneEmptyLineWithoutTrailingLineFeeds) {
    launch_and_load();
    EXPECT_EQ(build({B::markdown(QStringLiteral("Only\n\n\n"))}).body, "Only");
    EXPECT_EQ(build({B::markdown(QStringLiteral("A")), B::markdown(QStringLiteral("B\n"))}).body, "A\n\nB");
    const VDLBuiltNote with_code =
        build({B::markdown(QStringLiteral("Title")), B::code(QStringLiteral("x = 1"))});
    // A code block takes up a single attachment character in the body, joined to the text before
    // it by the same empty line as two pieces of Markdown.
    EXPECT_EQ(with_code.body, QStringLiteral("Title\n\n") + QChar(plat::AttachmentCharacter));
    EXPECT_EQ(with_code.title, "Title");
}

TEST_F(SampleNotesTest, HashWordsBecomeTagsOutsideHeadingsWithTheirLineKept) {
    launch_and_load();
    const VDLBuiltNote built = build({B::markdown(QStringLiteral("# Plans #heading\n\n"
                                                                 "Shop #Home, then ##not and # alone\n\n"
                                                                 "- buy #work-out_2.0 shoes\n\n"
                                                                 "#home again"))});
    // Tag names are stored in lower case and once each: "#Home" and "#home" give one "home". The
    // heading's word, the doubled hash and the lone hash give none.
    EXPECT_EQ(built.tags, (QStringList{"home", "work-out_2.0"}));
    const auto text = read_package(built.wrapper);
    ASSERT_TRUE(text);
    const auto tag_at = [&](const QString& part) {
        return text->attributesAtIndex(index_of(*text, part)).contains(KLPAttributeKey::custom_tag);
    };
    EXPECT_TRUE(tag_at("#Home"));
    EXPECT_FALSE(tag_at(", then")) << "the comma ends the tag";
    EXPECT_FALSE(tag_at("##not"));
    EXPECT_FALSE(tag_at("#heading")) << "headings keep their words";
    EXPECT_TRUE(tag_at("#work-out_2.0"));
    // This finds the "2" inside "#work-out_2.0", so it shows that the tag reaches past the hyphen
    // and the underscore to its end.
    EXPECT_TRUE(tag_at("2.0 shoes")) << "hyphens, underscores and full stops belong to the tag";
    const plat::Index in_list = index_of(*text, "#work-out");
    EXPECT_EQ(text->attribute(KLPAttributeKey::custom_list, in_list),
              text->attribute(KLPAttributeKey::custom_list, index_of(*text, "buy")))
        << "a tag in a bullet keeps the bullet's list";
    // Two missing attributes would also be equal, so the comparison above proves something only
    // together with this line.
    EXPECT_FALSE(text->attribute(KLPAttributeKey::custom_list, in_list).is_null());
}

TEST_F(SampleNotesTest, UnderlineMarkupBecomesUnderliningAndAnOpenTagStays) {
    launch_and_load();
    const VDLBuiltNote built = build({B::markdown(QStringLiteral("Goal <u>under 55</u> today, <u>open")),
                                      B::note(QStringLiteral("Inner <u>line</u>"))});
    const auto text = read_package(built.wrapper);
    ASSERT_TRUE(text);
    // The closed pair of tags disappears from the text, while the one that is never closed stays
    // as typed.
    EXPECT_TRUE(text->string().startsWith("Goal under 55 today, <u>open"));
    EXPECT_EQ(text->attribute(plat::AttributeKey::UnderlineStyle, index_of(*text, "under")).to_int(),
              int(plat::UnderlineStyleSingle));
    EXPECT_TRUE(text->attribute(plat::AttributeKey::UnderlineStyle, index_of(*text, "today")).is_null());
    const auto notes = attachments_of<KLPNoteTextAttachment>(*text);
    ASSERT_EQ(notes.size(), 1);
    ASSERT_TRUE(notes.first()->note_text());
    // Markdown inside a nested note goes through the same treatment as the outer text.
    EXPECT_EQ(notes.first()->note_text()->string(), "Inner line");
}

TEST_F(SampleNotesTest, NumberedItemsAreNumberedPerLevelAndRestartAfterOtherLines) {
    launch_and_load();
    // The table holds the numbers wanted after renumbering. Level 0 counts 1, 2, then level 1
    // counts 1, 2 on its own, and the return to level 0 goes on with 3. The line without a number
    // ends the list, so the next item is 1 again.
    struct Line {
        int indent; // -1: a line without a number
        int expected;
    } lines[] = {{0, 1}, {0, 2}, {1, 1}, {1, 2}, {0, 3}, {-1, 0}, {0, 1}, {0, 2}};
    plat::TextStorage storage;
    QList<std::shared_ptr<KLPNumberTextAttachment>> numbers;
    for (const Line& line : lines) {
        if (line.indent >= 0) {
            auto number = std::make_shared<IndentedNumber>(line.indent);
            // A number that no row expects, so a symbol left untouched by the renumbering would
            // fail.
            number->setNumber(9);
            numbers << number;
            storage.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(number));
        }
        // The line feed ends the paragraph, which puts each number symbol at the start of its own
        // line as in a real list.
        storage.appendAttributedString(plat::AttributedString(QStringLiteral("item\n")));
    }
    VDLSampleNotes::renumber_lists(storage);
    // Counts only the numbered lines, since the plain line has no entry in the list of symbols.
    int at = 0;
    for (const Line& line : lines) {
        if (line.indent >= 0) {
            EXPECT_EQ(numbers[at]->number(), line.expected) << "item " << at;
            ++at;
        }
    }
}

TEST_F(SampleNotesTest, APictureWithAnUnknownSymbolIsTheGradientAloneAndGivesTheListPicture) {
    launch_and_load();
    const VDLBuiltNote built = build(
        {B::picture({QStringLiteral("Plain.jpg"), QStringLiteral("no.such.symbol"), {1, 0, 0}, {0, 0, 1}})});
    const auto text = read_package(built.wrapper);
    ASSERT_TRUE(text);
    const auto images = attachments_of<KLPImageTextAttachment>(*text);
    ASSERT_EQ(images.size(), 1);
    const plat::Image picture = images.first()->klp_image();
    EXPECT_EQ(picture.size(), (plat::Size{1200, 700}));
    EXPECT_EQ(images.first()->internal_filewrapper()->preferred_filename(), "Plain.jpg");
    // A JPEG starts with the bytes FF D8, so the stored file really is in the format that its name
    // promises.
    EXPECT_TRUE(images.first()->internal_filewrapper()->regular_file_contents().startsWith("\xFF\xD8"))
        << "a JPEG";

    ASSERT_TRUE(built.thumb);
    const auto thumb = plat::Image::from_data(*built.thumb);
    ASSERT_OK(thumb);
    // The longer side is held to 100, so the picture of 1200 by 700 shrinks to 100 wide and about
    // 58 high.
    EXPECT_EQ(std::max(thumb.value().size().width, thumb.value().size().height), 100);
}

TEST_F(SampleNotesTest, ANoteBuiltOffScreenSavesAndReopensLosslessly) {
    launch_and_load();
    const VDLSampleNote sample = KLPSampleDocHelper::sample_document();
    const auto built = VDLSampleNotes::build_note(sample);
    ASSERT_OK(built);
    // Goes through a real file and the document's own way of opening one, unlike read_package,
    // which takes the wrapper straight from memory.
    const QString file = home.filePath("built.kelpin");
    ASSERT_OK(built.value().wrapper->write(file));

    plat::Error error;
    const auto reopened =
        KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(file), KLPNotePackage::DocumentType, &error);
    ASSERT_TRUE(reopened) << error.description.toStdString();
    const auto text = reopened->document_controller()->doc_text_storage();
    ASSERT_TRUE(text);
    // The body holds an attachment character for each attachment, so equal strings also mean that
    // the attachments stand at the same places.
    EXPECT_EQ(text->string(), built.value().body);
    // Kept as the yardstick: the note saved a second time must show the same kinds in the same
    // numbers.
    const QMap<QString, int> kinds = attachment_kinds(*text);
    for (const char* kind :
         {"KLPCodeBlockView", "KLPMathjaxView", "KLPChartView", "KLPImage", "KLPFile", "KLPNote"})
        EXPECT_EQ(kinds.value(kind), 1) << kind;
    EXPECT_GT(kinds.value("KLPNumber"), 0) << "list symbols survive too";
    const auto files = attachments_of<KLPFileTextAttachment>(*text);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first()->klp_file_wrapper()->regular_file_contents(), "A file kept inside the note.\n");
    EXPECT_EQ(files.first()->klp_file_wrapper()->preferred_filename(), "Sample.txt");
    const auto code = attachments_of<KLPCodeBlockViewTextAttachment>(*text);
    ASSERT_EQ(code.size(), 1);
    // The code comes back with its line feeds and indentation; they are part of the content and
    // must survive as they are.
    EXPECT_EQ(code.first()->klp_attach_html(), QStringLiteral("int main() {\n    return 0;\n}"));
    const auto formula = attachments_of<KLPMathjaxViewTextAttachment>(*text);
    ASSERT_EQ(formula.size(), 1);
    EXPECT_EQ(formula.first()->klp_attach_html(), QStringLiteral("$$e^{i\\pi} + 1 = 0$$"));
    const auto chart = attachments_of<KLPChartViewTextAttachment>(*text);
    ASSERT_EQ(chart.size(), 1);
    EXPECT_EQ(chart.first()->my_chart_csv(), QStringLiteral("Month,Jan,Feb,Mar\nNotes,4,7,5"));
    EXPECT_EQ(chart.first()->my_chart_type(), QStringLiteral("bar"));
    QStringList tags;
    for (const auto& tag : reopened->document_controller()->doc_unique_tags())
        tags << tag->name();
    // The document lists a tag with its hash sign, while a built note lists the bare name.
    EXPECT_EQ(tags, QStringList{"#sample"});

    // Saving the reopened note again changes nothing of its text.
    const auto again =
        reopened->document_controller()->doc_fileWrapperOfType(KLPNotePackage::DocumentType, &error);
    ASSERT_TRUE(again) << error.description.toStdString();
    const auto second = read_package(again);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->string(), text->string());
    EXPECT_EQ(attachment_kinds(*second), kinds);
    // Every run keeps its attributes (attachments compared by kind above).
    plat::Index at = 0;
    // Steps from one run of equal attributes to the next: the first text fills in where the run at
    // this place begins and ends, and the second text is asked for its attributes at the same
    // index.
    while (at < text->length()) {
        plat::Range run;
        plat::ValueMap first = text->attributesAtIndex(at, &run);
        plat::ValueMap again = second->attributesAtIndex(at);
        // Each reading makes attachment objects of its own, so leaving them in would make equal
        // runs look different.
        first.remove(plat::AttributeKey::Attachment);
        again.remove(plat::AttributeKey::Attachment);
        EXPECT_EQ(first, again) << "at " << at;
        // Moves on by at least one character, so an empty run can't keep the loop in place.
        at = run.location + std::max<plat::Index>(run.length, 1);
    }
}

// The welcome note of the Porto weekend holds a packing list as a nested
// note. Regression: its Markdown export held the list's checkbox symbols as
// bare attachment characters inside the brackets.
TEST_F(SampleNotesTest, ThePortoNoteExportsItsPackingListAsTextThatReadsBack) {
    launch_and_load();
    std::optional<VDLSampleNote> porto;
    // Finds the note by its heading and not by its position, so reordering the set doesn't break
    // the test. The check for an empty block list must come before the first block is read.
    for (const VDLSampleNote& sample : VDLSampleNotes::sample_notes())
        if (!sample.blocks.isEmpty() && sample.blocks.first().text.startsWith(QStringLiteral("# Porto")))
            porto = sample;
    ASSERT_TRUE(porto);
    const auto built = VDLSampleNotes::build_note(*porto);
    ASSERT_OK(built);
    const auto text = read_package(built.value().wrapper);
    ASSERT_TRUE(text);
    ASSERT_EQ(attachments_of<KLPNoteTextAttachment>(*text).size(), 1);

    // As File ▸ Export writes the note.
    const QString markdown = QString::fromUtf8(KLPExportHelper::util_export_markdown(*text));
    const QString plain = QString::fromUtf8(KLPExportHelper::util_export_text(*text, {}));
    // A nested note is written between square brackets as its title, an empty line and its items,
    // with each checkbox symbol spelled out as "[ ]".
    const QString list = QStringLiteral("[Packing list\n\n[ ] Passport\n[ ] Rain jacket\n"
                                        "[ ] Comfortable shoes\n[ ] Phone charger]");
    for (const QString& written : {markdown, plain}) {
        EXPECT_FALSE(written.contains(QChar(plat::AttachmentCharacter))) << written.toStdString();
        EXPECT_TRUE(written.contains(list)) << written.toStdString();
    }
    // Read back, the Markdown gives the list's title and its four items.
    const plat::AttributedString read =
        KLPMarkdownParserUtilities::attributed_string_integrated_assets(markdown, nullptr, {});
    EXPECT_TRUE(read.string().contains(QStringLiteral("[Packing list"))) << read.string().toStdString();
    // The outer bracket of the nested note must not be taken for a checkbox; only the four items
    // become symbols again.
    EXPECT_EQ(attachments_of<KLPCheckboxTextAttachment>(read).size(), 4) << read.string().toStdString();
}

TEST_F(SampleNotesTest, TheSampleSetIsStoredWithEveryBlockKindLabelsFilesAndSearchRows) {
    launch_and_load();
    const QList<VDLSampleNote> samples = VDLSampleNotes::sample_notes();
    ASSERT_EQ(samples.size(), 12);
    QSet<B::Kind> kinds;
    // Gathers the kinds over the whole set, since a single note needs only some of them.
    for (const auto& sample : samples)
        for (const auto& block : sample.blocks)
            kinds.insert(block.kind);
    EXPECT_EQ(kinds, (QSet<B::Kind>{B::Kind::markdown, B::Kind::code, B::Kind::math, B::Kind::chart,
                                    B::Kind::image, B::Kind::file, B::Kind::note}))
        << "every kind of block";

    // The result counts the notes that were really created, so 12 means that none was skipped.
    EXPECT_EQ(run_samples(samples), 12);
    const auto notes = all_notes();
    ASSERT_EQ(notes.size(), 12);
    QMap<QString, int> stored_kinds;
    for (const auto& note : notes) {
        EXPECT_EQ(note->editor(), VDLSampleNotes::editor_mark());
        EXPECT_FALSE(note->is_new());
        const QString file = VDLNoteUtility::note_document_path(note->zguid());
        const auto wrapper = plat::FileWrapper::read(file);
        ASSERT_OK(wrapper) << note->title().toStdString();
        const auto text = read_package(wrapper.value());
        ASSERT_TRUE(text);
        // Adds up the attachments of all stored notes, which lets the loop further down ask for
        // each kind without knowing which note holds it.
        for (auto [kind, count] : attachment_kinds(*text).asKeyValueRange())
            stored_kinds[kind] += count;
        // The journal is known by a title that starts with a weekday, such as "Wednesday 4 March",
        // because its date moves with the day of the run. The comparison works both ways: the
        // journal must have the picture file and the other notes must not.
        const bool journal =
            note->title().contains(QRegularExpression("^(Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day "));
        EXPECT_EQ(QFileInfo::exists(VDLNoteUtility::note_folder_path(note->zguid()) + "/thumb.png"), journal)
            << "only the journal has a picture: " << note->title().toStdString();
    }
    for (const char* kind : {"KLPCodeBlockView", "KLPMathjaxView", "KLPChartView", "KLPImage", "KLPFile",
                             "KLPNote", "KLPCheckbox"})
        EXPECT_GT(stored_kinds.value(kind), 0) << kind;

    const auto groceries = note_titled("Groceries");
    ASSERT_TRUE(groceries);
    EXPECT_EQ(groceries->is_star(), 1);
    QSet<int> label_types;
    QStringList tag_names;
    for (const auto& label : groceries->labels()) {
        label_types.insert(label->label_typex());
        // Only the generic labels are tags; the colour and the built-in groups are labels of the
        // same note with types of their own.
        if (label->label_typex() == int(label_type::generic))
            tag_names << label->name();
    }
    EXPECT_EQ(label_types, (QSet<int>{0, 1, 30, 60, 100})) << "tag, colour, Recents, Starred, Notes";
    EXPECT_EQ(tag_names, QStringList{"home"});

    const auto parking = note_titled("Parking: level -2, row F");
    ASSERT_TRUE(parking);
    EXPECT_EQ(parking->is_trash(), 1);
    const auto trash =
        VDLLabelUtility::fetch_label(label_type::trash, plat::DataStack::default_stack()->main_context());
    ASSERT_TRUE(trash.ok() && trash.value());
    // The label keeps its own count of notes, which must have gone up when the sample was stored
    // as trashed.
    EXPECT_EQ(trash.value()->note_count(), 1);

    // Stays empty until the search answers, which tells an answer without hits apart from no
    // answer yet.
    std::optional<QStringList> found;
    VDLSearchEngine::shared().search_into_index(QStringLiteral("banana"),
                                                [&](const QStringList& zguids, auto) { found = zguids; });
    ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return found.has_value(); }));
    ASSERT_EQ(found->size(), 1);
    // The note's identifier is in upper case, so the one from the index is brought to the same
    // form before comparing.
    EXPECT_EQ(found->first().toUpper(), note_titled("Banana bread")->zguid());
}

TEST_F(SampleNotesTest, ANoteThatCantBeStoredLeavesNoRecordNorFolderAndTheRunGoesOn) {
    launch_and_load();
    // Without the Recents label no note can be stored.
    const auto stack = plat::DataStack::default_stack();
    ASSERT_OK(stack->perform_sync([](plat::Transaction& t) -> plat::Result<void> {
        auto recents = VDLLabelUtility::fetch_label(label_type::recents, t);
        // Returning an error here makes the ASSERT_OK around it fail, so the test can't go on with
        // the label still in place.
        if (!recents || !recents.value())
            return make_error(generic_error::label_does_not_exist);
        t.delete_object(recents.value());
        return {};
    }));
    // Begins capturing after the label was deleted, so the messages examined below come from the
    // runs of samples.
    LogCapture log;
    const QList<VDLSampleNote> two{note_of({B::markdown(QStringLiteral("One"))}),
                                   note_of({B::markdown(QStringLiteral("Two"))})};
    EXPECT_EQ(run_samples(two, QStringLiteral("broken store")), 0);
    EXPECT_TRUE(all_notes().isEmpty());
    // Lists the folders on disk as well: a note consists of a record and a folder, and a failed
    // one may leave neither.
    const QStringList folders = QDir(data_folder() + "/Notes").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_TRUE(folders.isEmpty()) << folders.join(' ').toStdString();
    // The message names the second note, which shows that the run went on after the first one had
    // failed.
    EXPECT_TRUE(log.contains(QString::fromUtf8("sample note \u201CTwo\u201D: ")));
    EXPECT_TRUE(log.contains("sample notes (broken store): 0 of 2 created in "));

    // An empty set is a valid run that still writes its summary line.
    EXPECT_EQ(run_samples({}, QStringLiteral("nothing")), 0);
    EXPECT_TRUE(log.contains("sample notes (nothing): 0 of 0 created in 0.0 s"));
}

// MARK: First launch

class FirstLaunchTest : public LaunchedAppFixture {
protected:
    // The stored text gives the decision and its time in brackets. It is empty until a decision is
    // recorded, and several tests rely on that to show that the first launch was left alone.
    QString first_launch_value() {
        return plat::UserDefaults::standard().string(VDLSampleNotes::first_launch_key);
    }
    int finished_posts = 0;
    // Registered when the fixture is constructed, before the app is launched, so a post made
    // during the launch would be counted too.
    plat::ObserverToken observer = plat::NotificationCenter::shared().add_observer(
        VDLSampleNotesFirstLaunchFinished, [this](const plat::Notification&) { ++finished_posts; });
    void TearDown() override {
        // The callback writes to this fixture, so it goes first, before the app is taken down.
        plat::NotificationCenter::shared().remove_observer(observer);
        LaunchedAppFixture::TearDown();
    }
};

TEST_F(FirstLaunchTest, AnEmptyInstallWithoutSyncGetsTheWelcomeNotesOnce) {
    launch_and_load();
    VDLSampleNotes::check_first_launch();
    // The call returns before the notes exist; they are made later on the main queue, and until
    // then the welcome notes count as pending.
    EXPECT_TRUE(VDLSampleNotes::welcome_notes_pending());
    ASSERT_TRUE(
        plat::MainQueue::shared().run_until([&] { return finished_posts > 0; }, std::chrono::seconds(120)));
    EXPECT_EQ(all_notes().size(), 12);
    // The time is written in UTC, as its closing Z says, so the pattern holds in any time zone.
    EXPECT_TRUE(first_launch_value().contains(
        QRegularExpression(R"(^created, no sync \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)$)")))
        << first_launch_value().toStdString();
    EXPECT_FALSE(VDLSampleNotes::welcome_notes_pending());

    VDLSampleNotes::check_first_launch();
    // Gives work that the second check might have queued the chance to run, so that the unchanged
    // counts mean something.
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(VDLSampleNotes::welcome_notes_pending());
    EXPECT_EQ(all_notes().size(), 12) << "once per install";
    EXPECT_EQ(finished_posts, 1);
}

TEST_F(FirstLaunchTest, NotesHereOrInTheAccountMeanNoWelcomeNotes) {
    launch_and_load();
    std::function<void(std::optional<int>)> answer;
    // Stores the reply function instead of answering, so the test decides when the account's count
    // arrives and what happens in the meantime.
    VDLSampleNotes::set_account_note_count([&](auto reply) { answer = std::move(reply); });

    // The account holds notes.
    VDLSampleNotes::check_first_launch();
    ASSERT_TRUE(answer);
    // Empties the variable before calling the function it held. A reply function found there later
    // therefore belongs to a new question, which the checks further down depend on.
    std::exchange(answer, {})(5);
    EXPECT_TRUE(first_launch_value().startsWith("the sync server had 5 notes ("))
        << first_launch_value().toStdString();
    // The post means that the decision is final, not that notes were made: it also comes when the
    // answer is to make none.
    EXPECT_EQ(finished_posts, 1);
    EXPECT_TRUE(all_notes().isEmpty());

    // A note appeared while the account was asked.
    ASSERT_OK(plat::UserDefaults::standard().remove(VDLSampleNotes::first_launch_key));
    // With the recorded decision removed, this counts as a first launch again.
    VDLSampleNotes::check_first_launch();
    ASSERT_TRUE(answer);
    EXPECT_EQ(run_samples({note_of({B::markdown(QStringLiteral("Mine"))})}), 1);
    // An answer of 0 would by itself allow welcome notes. The store is looked at again when the
    // reply arrives, and the note made since the question prevents them.
    std::exchange(answer, {})(0);
    EXPECT_TRUE(first_launch_value().startsWith("1 notes appeared (")) << first_launch_value().toStdString();
    EXPECT_EQ(finished_posts, 2);

    // Notes in the store: recorded at once, nothing asked or posted.
    ASSERT_OK(plat::UserDefaults::standard().remove(VDLSampleNotes::first_launch_key));
    VDLSampleNotes::check_first_launch();
    // Nothing was put back into the variable, so the account wasn't asked: notes already in the
    // store settle the matter alone.
    EXPECT_FALSE(answer);
    EXPECT_FALSE(VDLSampleNotes::welcome_notes_pending());
    EXPECT_TRUE(first_launch_value().startsWith("kept the 1 notes of this install ("))
        << first_launch_value().toStdString();
    EXPECT_EQ(finished_posts, 2);
    EXPECT_EQ(all_notes().size(), 1);
}

// An account that holds no notes: which of its devices makes the welcome
// notes is asked; one that another device makes them on makes none.
TEST_F(FirstLaunchTest, AnAccountsWelcomeNotesAreMadeByTheDeviceThatClaimsThem) {
    launch_and_load();
    std::function<void(std::optional<int>)> answer;
    std::function<void(bool)> claimed;
    // The two questions are held apart so that each can be answered in turn: first how many notes
    // the account has, then whether this device may make the welcome notes.
    VDLSampleNotes::set_account_note_count([&](auto reply) { answer = std::move(reply); });
    VDLSampleNotes::set_welcome_notes_claim([&](auto reply) { claimed = std::move(reply); });

    VDLSampleNotes::check_first_launch();
    ASSERT_TRUE(answer);
    std::exchange(answer, {})(0);
    ASSERT_TRUE(claimed) << "the account holds no notes: who makes them is asked";
    // False means that the claim went to another device. The decision is recorded all the same, so
    // this install doesn't ask again at its next start.
    std::exchange(claimed, {})(false);
    EXPECT_TRUE(first_launch_value().startsWith("another device of the account makes the welcome notes ("))
        << first_launch_value().toStdString();
    EXPECT_EQ(finished_posts, 1);
    EXPECT_TRUE(all_notes().isEmpty());

    // Starts over as an undecided install, this time to win the claim.
    ASSERT_OK(plat::UserDefaults::standard().remove(VDLSampleNotes::first_launch_key));
    VDLSampleNotes::check_first_launch();
    ASSERT_TRUE(answer);
    std::exchange(answer, {})(0);
    ASSERT_TRUE(claimed);
    std::exchange(claimed, {})(true);
    // Waits for the second post, as the first one came from the lost claim above.
    ASSERT_TRUE(
        plat::MainQueue::shared().run_until([&] { return finished_posts == 2; }, std::chrono::seconds(120)));
    EXPECT_EQ(all_notes().size(), 12);
    EXPECT_TRUE(first_launch_value().startsWith("created, the sync server had no notes ("))
        << first_launch_value().toStdString();
}

TEST_F(FirstLaunchTest, TheHelpMenuAsksThenAddsAFullSetWithoutTouchingTheFirstLaunch) {
    launch_and_load();
    const auto help = plat::Application::shared().mainMenu()->itemWithTitle("Help");
    ASSERT_TRUE(help && help->submenu());
    const auto item = help->submenu()->itemWithTitle(QString::fromUtf8("Create Sample Notes\u2026"));
    ASSERT_TRUE(item);

    // The second button is Cancel, so the first choice of the item must only show its question.
    alert_answer = plat::ModalResponse::SecondButton;
    ASSERT_TRUE(plat::Application::shared().sendAction(item->action(), nullptr, item.get()));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith("Create the sample notes? | Larkspan adds 12 example notes: "))
        << alerts.first().toStdString();
    EXPECT_TRUE(alerts.first().contains("with sync on")) << alerts.first().toStdString();
    EXPECT_FALSE(alerts.first().contains("iCloud")) << "this program's own words for its sync";
    // Creation runs on the main queue, so an empty store is proof only after the queue has had its
    // turn.
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(all_notes().isEmpty()) << "Cancel creates nothing";

    alert_answer = plat::ModalResponse::FirstButton;
    // The first run ends at 12 notes and the second at 24: asking again adds another full set and
    // replaces nothing.
    for (int run = 1; run <= 2; ++run) {
        ASSERT_TRUE(plat::Application::shared().sendAction(item->action(), nullptr, item.get()));
        ASSERT_TRUE(plat::MainQueue::shared().run_until([&] { return all_notes().size() == 12 * run; },
                                                        std::chrono::seconds(120)));
    }
    // Nothing was recorded and nothing posted, so a set made by hand leaves the decision of the
    // first launch open.
    EXPECT_TRUE(first_launch_value().isEmpty());
    EXPECT_EQ(finished_posts, 0);
}

TEST_F(FirstLaunchTest, TheScriptCommandMakesTheFullSetThroughTheHookInstalledAtStartUp) {
    // Takes the hooks from the interface that the program itself installs, so the command is
    // tested with the real connection. It has to happen before the launch, which is when they are
    // installed.
    interface.install_document_hooks = installed_interface().install_document_hooks;
    launch_and_load();
    std::optional<plat::ValueMap> answer;
    run_create_sample_notes(VDLCommandArgs(QStringLiteral("create_sample_notes"), {}),
                            [&](plat::ValueMap reply) { answer = std::move(reply); });
    ASSERT_TRUE(
        plat::MainQueue::shared().run_until([&] { return answer.has_value(); }, std::chrono::seconds(120)));
    // The reply gives the number created beside the number attempted, so a partial failure would
    // show as two different values.
    EXPECT_EQ(*answer, (plat::ValueMap{{"created", 12}, {"total", 12}}));
    EXPECT_EQ(all_notes().size(), 12);
    EXPECT_TRUE(first_launch_value().isEmpty()) << "not the first launch's decision";
    // The maker and the hooks belong to the whole process; cleared here, they don't reach into the
    // tests that follow.
    set_sample_notes_maker({});
    KLPDocumentInterfaceHooks::shared() = {};
}

// Help ▸ Sample Document: a copy outside the library in a window of its
// own, written afresh (edits lost) each time it is chosen again.
TEST_F(FirstLaunchTest, TheSampleDocumentIsACopyOutsideTheLibraryReplacedWhenOpenedAgain) {
    // The note windows' editor, as the program installs it.
    interface.install_document_hooks = installed_interface().install_document_hooks;
    launch_and_load();
    const auto help = plat::Application::shared().mainMenu()->itemWithTitle("Help");
    ASSERT_TRUE(help && help->submenu());
    const auto item = help->submenu()->itemWithTitle("Sample Document");
    ASSERT_TRUE(item);
    const QUrl url = QUrl::fromLocalFile(KLPSampleDocHelper::sample_path());
    EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), "Sample.kelpin");
    EXPECT_EQ(QFileInfo(url.toLocalFile()).absolutePath(), KLPConst::shared().app_path());
    // Looks the window up by the address of its document and gives null when none shows the
    // sample. It is called again after each opening, since choosing the item again may put a new
    // pane in place of the old one.
    const auto sample_pane = [&]() -> std::shared_ptr<QVRDetailDetachedViewController> {
        for (const auto& pane : VDLDetachedDocument::open_panes())
            if (pane->current_document() && pane->current_document()->fileURL() == url)
                return pane;
        return nullptr;
    };
    const auto text_of = [](const QVRDetailDetachedViewController& pane) {
        return pane.document_controller()->doc_text_storage()->string();
    };

    ASSERT_TRUE(plat::Application::shared().sendAction(item->action(), nullptr, item.get()));
    plat::MainQueue::shared().pump();
    auto pane = sample_pane();
    ASSERT_TRUE(pane);
    // Remembered as the yardstick for the second opening, which must bring back exactly this text.
    const QString shipped = text_of(*pane);
    EXPECT_TRUE(shipped.startsWith("Sample document")) << shipped.toStdString();
    EXPECT_TRUE(all_notes().isEmpty()) << "no note of the library";

    // Edited and saved: the copy changes, the library does not.
    const auto storage = pane->document_controller()->doc_text_storage();
    // Types through the text view rather than into the storage, so that the document notices the
    // edit as it would from a user.
    pane->content_controller()->my_textview()->insertText(QStringLiteral("EDITED "), plat::Range{0, 0});
    ASSERT_TRUE(pane->current_document()->isDocumentEdited());
    pane->queue_note_update(false);
    // Lets the queued save run before the file is read.
    plat::MainQueue::shared().pump();
    {
        plat::Error error;
        // Reads the file into a separate document, which shows what is on disk and not what the
        // open window still holds in memory.
        const auto saved = KLPDocument::initWithContentsOfURL(url, KLPNotePackage::DocumentType, &error);
        ASSERT_TRUE(saved) << error.description.toStdString();
        EXPECT_TRUE(saved->document_controller()->doc_text_storage()->string().startsWith("EDITED "));
    }
    EXPECT_TRUE(all_notes().isEmpty());

    // Chosen again: one window, on a fresh copy.
    ASSERT_TRUE(plat::Application::shared().sendAction(item->action(), nullptr, item.get()));
    plat::MainQueue::shared().pump();
    pane = sample_pane();
    ASSERT_TRUE(pane);
    EXPECT_EQ(text_of(*pane), shipped) << "the edits went with the old copy";
    // The old window must be gone or reused: two panes on one file could write over each other's
    // text.
    EXPECT_EQ(VDLDetachedDocument::open_panes().size(), 1u);
    EXPECT_TRUE(all_notes().isEmpty());
    pane->can_close_document();
    plat::MainQueue::shared().pump();
    (void)storage;
    // As in the test of the script command, the process-wide hooks are emptied for the tests that
    // follow.
    KLPDocumentInterfaceHooks::shared() = {};
}

} // namespace

namespace {

// Noon of a local day, as the manual clock's wall time.
double local_noon(int year, int month, int day) {
    // Built in local time because the dates of the notes follow the local calendar, and returned
    // in seconds since the epoch.
    return QDateTime(QDate(year, month, day), QTime(12, 0), Qt::LocalTime).toSecsSinceEpoch();
}

TEST(SampleNoteContentTest, TheMeetingNoteFallsOnTheFridayBeforeAWeekend) {
    // Each row asks for a meeting three days back. From Tuesday the 15th that is Saturday the
    // 12th, which moves to Friday the 11th and so is four days back. From Wednesday the 16th it is
    // Sunday the 13th, moved by two days to five. Monday and Thursday land on a working day and
    // stay at three.
    struct Row {
        const char* asked_on;
        int day; // of December 2026: 14 is a Monday
        double expected_days_back;
    } rows[] = {
        {"Monday: Friday is three days back", 14, 3},
        {"Tuesday: Saturday moves to Friday", 15, 4},
        {"Wednesday: Sunday moves to Friday", 16, 5},
        {"Thursday: Monday stays", 17, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked_on);
        // A new clock for every row, in force only while the scoped object lives, so the real time
        // is back after each turn.
        plat::ManualClock clock{local_noon(2026, 12, row.day)};
        // For the Monday row the sum is 3 times 86400 plus 2700, which makes 261,900 seconds.
        plat::ScopedClock scoped{clock};
        // 11:15 is 45 minutes before noon.
        EXPECT_DOUBLE_EQ(VDLSampleNotes::seconds_ago(3, 11, 15, true),
                         row.expected_days_back * 86400 + 45 * 60);
    }
    plat::ManualClock clock{local_noon(2026, 12, 15)};
    plat::ScopedClock scoped{clock};
    // The same Tuesday without the rule for meetings: the Saturday is kept, at three days instead
    // of four.
    EXPECT_DOUBLE_EQ(VDLSampleNotes::seconds_ago(3, 11, 15, false), 3 * 86400 + 45 * 60)
        << "other notes may fall on a weekend";
    // At noon, 18:00 of the same day is still six hours ahead. The age would be negative and is
    // held at zero, so no note is dated in the future.
    EXPECT_EQ(VDLSampleNotes::seconds_ago(0, 18, 0, false), 0) << "a moment after now is no age";
}

TEST(SampleNoteContentTest, DayTitlesAreEnglishWhateverTheLanguage) {
    plat::ManualClock clock{local_noon(2026, 3, 4)};
    plat::ScopedClock scoped{clock};
    // A default-constructed QLocale is a copy of the current default, kept here so that it can be
    // put back at the end.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // With the locale's own names this would read Mittwoch and März; the English title shows that
    // the default locale plays no part.
    EXPECT_EQ(VDLSampleNotes::day_title(0), "Wednesday 4 March");
    // The argument is an age in seconds, so 86400 is the same hour of the day before.
    EXPECT_EQ(VDLSampleNotes::day_title(86400), "Tuesday 3 March");
    QLocale::setDefault(before);
}

TEST(SampleNoteContentTest, TheSetIsTwelveNotesWithTheirColoursStarsAndTrash) {
    const QList<VDLSampleNote> notes = VDLSampleNotes::sample_notes();
    ASSERT_EQ(notes.size(), 12);
    QStringList colours;
    QList<int> starred;
    QList<int> trashed;
    for (int i = 0; i < notes.size(); ++i) {
        colours << notes[i].color;
        // Positions are counted from 1, so the lists below read like the numbering of the notes:
        // the first two are starred and the twelfth is in the trash.
        if (notes[i].starred)
            starred << i + 1;
        if (notes[i].trashed)
            trashed << i + 1;
        // A sample counts as untouched since it was made, so its two times must agree.
        EXPECT_EQ(notes[i].created, notes[i].modified);
        if (i > 0) {
            // These values are ages, not dates: a larger number means an older note, so the
            // welcome note must have the smallest.
            EXPECT_GT(notes[i].created, notes[0].created) << "the welcome note is the newest";
        }
    }
    EXPECT_EQ(colours,
              QString("yellow yellow yellow blue yellow green orange yellow yellow yellow purple yellow")
                  .split(' '));
    EXPECT_EQ(starred, (QList<int>{1, 2}));
    EXPECT_EQ(trashed, QList<int>{12});
}

} // namespace
