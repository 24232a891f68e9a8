/*
 * Checks when an open note reaches its file: after a pause in typing, after a write that failed,
 * and when its window closes. Time is a manual clock that advance() moves before it pumps the main
 * queue, so the one-second delay is tested to a tenth without waiting. Errors meant for the user
 * are collected in `shown`.
 */
#include "Vardelle/Editor/VDLDetachedNotePane.h"

#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Platform/Documents/DocumentController.h"
#include "Platform/Foundation/Clock.h"
#include "tests/Support/FileSizeLimit.h"

#include "NoteWindowTestSupport.h"

namespace {

using namespace window_test;

class VDLDetachedNotePaneTest : public NoteWindowTest {
protected:
    plat::ManualClock clock;
    // Declared after `clock`, so it is destroyed before the clock it refers to.
    std::unique_ptr<plat::ScopedClock> scoped;
    QList<plat::Error> shown;

    void SetUp() override {
        NoteWindowTest::SetUp();
        scoped = std::make_unique<plat::ScopedClock>(clock);
        KLPErrorUtilities::set_presenter(
            [this](const plat::Error& error, const void*) { shown.append(error); });
    }
    // The presenter goes first because its lambda captures this fixture. The manual clock stays
    // installed until the base class has finished with the window.
    void TearDown() override {
        KLPErrorUtilities::set_presenter(nullptr);
        NoteWindowTest::TearDown();
        scoped.reset();
    }
    // The pump runs the requests that have come due at the new time before the call returns.
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        plat::MainQueue::shared().pump();
    }
};

TEST_F(VDLDetachedNotePaneTest, TypingIsSavedASecondAfterTheLastKey) {
    open_note("Shopping");
    EXPECT_TRUE(std::any_of(plat::DocumentController::shared().documents().begin(),
                            plat::DocumentController::shared().documents().end(),
                            [&](const auto& d) { return d == pane->document(); }))
        << "changes made elsewhere reach the open note through its document";
    view().setSelectedRange({8, 0});
    type("\n- milk");
    advance(0.9);
    EXPECT_EQ(saved_text(), "Shopping") << "not before a second has passed";
    type(" ");
    advance(0.9);
    EXPECT_EQ(saved_text(), "Shopping") << "each key starts the second again";
    // The space was typed at 0.9 s, which moved the save to 1.9 s; the clock stood at 1.8 s and
    // now reaches it.
    advance(0.1);
    EXPECT_EQ(saved_text(), text());
    EXPECT_TRUE(saved_text().startsWith("Shopping\n"));
    EXPECT_FALSE(pane->document()->isDocumentEdited());

    // Opening the same file again brings its window back instead of a second one.
    plat::Error error;
    EXPECT_EQ(VDLDetachedNotePane::open(pane->document()->fileURL(), &error), pane);
    EXPECT_EQ(VDLDetachedNotePane::open_panes().size(), 1u);
}

TEST_F(VDLDetachedNotePaneTest, AFailedSaveKeepsTheFileTellsOnceAndTriesAgain) {
    open_note("keep me");
    const QByteArray good = file_bytes();
    view().setSelectedRange({7, 0});
    {
        // The disk is full: nothing the note had is lost.
        FileSizeLimit disk_full(rlim_t(good.size()) + 100);
        // Meant to outgrow the limit, which leaves 100 bytes above the file's present size.
        view().insertText(QString(4000, u'x')); // a paste
        advance(1.0);
        EXPECT_EQ(file_bytes(), good);
        EXPECT_TRUE(pane->document()->isDocumentEdited()) << "the changes are still to be saved";
        type("y");
        advance(1.0);
        EXPECT_EQ(file_bytes(), good);
    }
    plat::MainQueue::shared().pump();
    // Two saves failed above, one after the paste and one after "y", so a count of 1 shows that
    // the second stayed quiet.
    EXPECT_EQ(shown.size(), 1) << "told once, not at every try";

    // With room again, the next change saves everything.
    type("z");
    advance(1.0);
    // The paste and the "y" stayed in the document through the failures, so one successful save
    // writes them along with the "z".
    EXPECT_EQ(saved_text(), QStringLiteral("keep me") + QString(4000, u'x') + "yz");
    EXPECT_FALSE(pane->document()->isDocumentEdited());
}

TEST_F(VDLDetachedNotePaneTest, AFileThatCannotBeReadOpensNothing) {
    const QString path = tmp.filePath("broken.kelpin");
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a note");
    broken.close();
    plat::Error error;
    EXPECT_FALSE(VDLDetachedNotePane::open(QUrl::fromLocalFile(path), &error));
    EXPECT_FALSE(error.description.isEmpty());
    EXPECT_TRUE(VDLDetachedNotePane::open_panes().empty());
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), "not a note") << "a file that failed to open is never written";
}

TEST_F(VDLDetachedNotePaneTest, ClosingTheWindowSavesWhatIsPending) {
    open_note("draft");
    view().setSelectedRange({5, 0});
    type(" two");
    const QUrl url = pane->document()->fileURL();
    // The clock has not moved since the typing, so the delayed save cannot have run: what the file
    // holds comes from the closing.
    window()->performClose();
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(VDLDetachedNotePane::open_panes().empty());
    plat::Error error;
    // A fresh document reads the file itself, so the comparison does not rest on the closed note's
    // memory.
    auto reread = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->document_controller()->doc_text_storage()->string(), "draft two");
    advance(2.0); // no save is left waiting for a closed note
}

} // namespace
