// A start never dies on a note's content: a note the program died showing
// (killed while its mark stood) is shown as text, with a notice, the next
// time; after that it opens normally again.

#include "Orvane/Core/Attachments/KLPAttachmentHostView.h"
#include "Orvane/Core/Attachments/KLPSimpleTableViewTextAttachment.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/TextField.h"
#include "Vardelle/MainWindow/QVRDetailDetachedViewController.h"
#include "Vardelle/MainWindow/VDLNoteShowGuard.h"

#include "EditorPaneTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace pane_test;

// The marks on disk are what one run leaves for the next, so each test works with a guard started
// in "Profile" below the fixture's folder. The name matters: the child is given the same folder
// and starts its own guard in "Profile" there, so both processes use one mark file.
class NoteShowGuardTest : public EditorPaneTest {
protected:
    QString profile;

    void SetUp() override {
        EditorPaneTest::SetUp();
        KLPAttachmentHostView::install_view_factory();
        profile = dir.filePath(QStringLiteral("Profile"));
        ASSERT_TRUE(QDir().mkpath(profile));
        VDLNoteShowGuard::shared().start(profile);
    }
    void TearDown() override {
        // Walks a copy, because closing a window takes its pane out of the list open_panes()
        // gives. The pump then lets the closing finish while the base fixture still stands.
        for (const auto& open : std::vector(VDLDetachedDocument::open_panes()))
            if (const auto& document = open->current_document(); document && document->window())
                document->window()->close();
        plat::MainQueue::shared().pump();
        EditorPaneTest::TearDown();
        // The guard and the view factory are shared by the whole process and outlive the test, so
        // both are let go here; a later test must not find a guard still tied to this test's
        // folder.
        VDLNoteShowGuard::shared().start(QString());
        KLPViewTextAttachment::set_view_factory(nullptr);
    }

    // A stored note holding a table between two lines.
    QString table_note() {
        const QString zguid = note_with(QStringLiteral("Groceries"));
        auto table = std::make_shared<KLPSimpleTableViewTextAttachment>();
        table->populate_josn({{"headers", plat::ValueList{"Item", "Qty"}},
                              {"rows", plat::ValueList{plat::ValueList{"apples", "3"}}}});
        plat::MutableAttributedString text(plat::AttributedString(QStringLiteral("Groceries\n")));
        text.appendAttributedString(plat::AttributedString::attributedStringWithAttachment(table, {}));
        text.appendAttributedString(plat::AttributedString(QStringLiteral("\nend")));
        auto document = open_document(zguid);
        EXPECT_TRUE(document);
        // The text goes to the file before the document is closed: the child is another process
        // and can get the table only from there.
        document->document_controller()->doc_assign_text_storage(std::make_shared<plat::TextStorage>(text));
        plat::Error error;
        EXPECT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
        document->force_close();
        return zguid;
    }

    // The table of the text view, once the window and the text view drew.
    static std::shared_ptr<KLPWebViewTextAttachment> drawn_table(plat::Window& window,
                                                                 KLPTextView& text_view) {
        window.display();
        const plat::Rect visible = text_view.visibleRect();
        // The bitmap is thrown away. What counts is the drawing itself, after which the attachment
        // can be asked for its page or its text box.
        text_view.cacheDisplayInRect(visible, *text_view.bitmapImageRepForCachingDisplayInRect(visible, 1));
        const auto storage = text_view.textStorage();
        // An attachment stands in the text as the single character U+FFFC. Only the first one is
        // looked at, which is enough for the one table of table_note(); an attachment of another
        // kind gives null through the cast.
        const qsizetype at = storage->string().indexOf(QChar(0xFFFC));
        if (at < 0)
            return nullptr;
        return std::dynamic_pointer_cast<KLPWebViewTextAttachment>(
            storage->attributesAtIndex(at).value(plat::AttributeKey::Attachment).to_object());
    }

    // Reads the file itself instead of asking the guard, since only what is on disk outlives a
    // kill. A file that cannot be opened gives an empty list, the same as a file without marks.
    QStringList marks() const {
        QFile file(VDLNoteShowGuard::shared().file_path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
};

TEST_F(NoteShowGuardTest, ANoteTheProgramDiedShowingOpensAsTextOnceThenNormally) {
    const QString shown = table_note();
    const QString other = note_with(QStringLiteral("Other"));
    // The child opens the same database and looks the note up by its zguid, so the record must
    // have landed before it starts.
    settle();

    // The child shows the note, its page made, and dies there.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(NOTE_SHOW_CHILD), {dir.path(), shown});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray line;
    // Ends with a whole line or with the child's end. A child that gave up and returned 2 leaves
    // an empty line, which fails the comparison below.
    while (!child.canReadLine() && child.state() == QProcess::Running)
        child.waitForReadyRead(120000);
    line = child.readLine().trimmed();
    ASSERT_EQ(line, "shown 1") << "the child must have drawn the note with its page";
    // SIGKILL cannot be caught, so no code of the child runs any more: a mark found afterwards was
    // already written while the note was showing.
    ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_EQ(marks(), QStringList{shown}) << "the mark survives the kill";

    // The next start: the note is shown as text, with the notice, no page.
    VDLNoteShowGuard::shared().start(profile);
    // Starting the guard again on the same folder plays the program's next start: the mark left in
    // the file becomes a suspect.
    EXPECT_EQ(VDLNoteShowGuard::shared().suspects(), QStringList{shown});
    select(shown);
    ASSERT_TRUE(pane()->text_mode_notice());
    EXPECT_EQ(pane()->text_mode_notice()->stringValue(), QVRDetailViewController::text_mode_notice_text());
    EXPECT_TRUE(pane()->text_mode_notice()->superview()) << "the notice is in the pane";
    auto table = drawn_table(*window, view());
    ASSERT_TRUE(table);
    EXPECT_FALSE(table->klp_attach_webview(view())) << "no page in text mode";
    ASSERT_TRUE(table->klp_attach_text_box(view()));
    EXPECT_EQ(table->klp_attach_text_box(view())->text(), QStringLiteral("Item | Qty\napples | 3"));
    // Showing the note as text used the suspicion up, which is why the opening further down is
    // normal again.
    EXPECT_TRUE(VDLNoteShowGuard::shared().suspects().isEmpty());
    EXPECT_EQ(marks(), QStringList{shown}) << "shown as text, it is guarded all the same";
    EXPECT_EQ(QFile::permissions(VDLNoteShowGuard::shared().file_path()) &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              0)
        << "the profile's files are the user's alone";
    advance(VDLNoteShowGuard::settle_seconds);
    EXPECT_TRUE(marks().isEmpty()) << "the mark goes once the note settled";

    // Another note's mark goes when the next note is shown.
    select(other);
    EXPECT_EQ(marks(), QStringList{other});
    EXPECT_FALSE(pane()->text_mode_notice());

    // Opened again later: normal, with its page.
    select(shown);
    EXPECT_EQ(marks(), QStringList{shown});
    EXPECT_FALSE(pane()->text_mode_notice());
    table = drawn_table(*window, view());
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->klp_attach_webview(view()));
    EXPECT_FALSE(table->klp_attach_text_box(view()));

    // A clean quit leaves no mark.
    VDLNoteShowGuard::shared().quit();
    // The note is still on screen and its mark still stood a moment ago, so quitting has to take
    // the file away with a mark in it.
    EXPECT_FALSE(QFile::exists(VDLNoteShowGuard::shared().file_path()));
}

TEST_F(NoteShowGuardTest, ANoteWindowShowsASuspectNoteAsTextToo) {
    const QString shown = table_note();
    {
        // A mark file written by hand takes the child's place here. The block closes the file, so
        // its bytes are on disk before the guard reads them.
        QFile file(QDir(profile).filePath(VDLNoteShowGuard::file_name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(shown.toLatin1() + "\nnot-a-zguid\n");
    }
    VDLNoteShowGuard::shared().start(profile);
    EXPECT_EQ(VDLNoteShowGuard::shared().suspects(), QStringList{shown}) << "only canonical zguids are read";

    VDLDetachedDocument::open_notes({stored_note(shown)});
    plat::MainQueue::shared().pump();
    ASSERT_EQ(VDLDetachedDocument::open_panes().size(), 1u);
    const auto detached = VDLDetachedDocument::open_panes().front();
    ASSERT_TRUE(detached->text_mode_notice());
    auto& text_view = *detached->content_controller()->my_textview();
    const auto table = drawn_table(*detached->current_document()->window(), text_view);
    ASSERT_TRUE(table);
    EXPECT_FALSE(table->klp_attach_webview(text_view));
    EXPECT_TRUE(table->klp_attach_text_box(text_view));
    // The file was written with two lines; now it holds just the mark of the note the window
    // shows.
    EXPECT_EQ(marks(), QStringList{shown});
    detached->current_document()->window()->performClose();
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(marks().isEmpty()) << "closing the window clears its mark";
}

} // namespace
