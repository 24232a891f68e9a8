// Blocks drawn by web pages (tables, formulas, code) in the whole program's
// main window, as a person meets them: a table inserted from the menu and
// filled in, edits above a formula, quick moves between notes with code
// blocks. On a real X server the screen itself is read back where the look
// is the behaviour.

#include "tests/Vardelle/App/MainWindowFixture.h"
#include "tests/Vardelle/App/PageInput.h"

#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Orvane/Core/Attachments/KLPWebViewTextAttachment.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/internal/WindowHost.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Store/VDLNote.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSet>

namespace {

using namespace page_input;

class EditorWebBlocksTest : public app_test::MainWindowFixture {
protected:
    void show(const QString& zguid) {
        for (const auto& note : all_notes())
            if (note->zguid() == zguid)
                delegate->vdl_state()->set_selected_notes({note}, change_event_type::user);
        EXPECT_TRUE(run_loop_until([&] { return shown_zguid() == zguid && editor(); }));
    }
    KLPTextViewProtocol& text_view() { return *dynamic_cast<KLPTextViewProtocol*>(editor().get()); }
    static bool on_display() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
    // What the screen shows of `rect`, in the content view's coordinates.
    QImage shown(plat::Rect rect) {
        QWidget* canvas = static_cast<plat::WindowHost*>(plat::host_widget(*window))->canvas();
        const QPoint at = canvas->mapToGlobal(QPoint(int(rect.x()), int(rect.y())));
        return canvas->screen()
            ->grabWindow(0, at.x(), at.y(), int(rect.width()), int(rect.height()))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Why a block of the shown note is not drawn yet (its page missing, not
    // loaded, of no height, or on a display nothing but one colour where it
    // is), or empty when every block is.
    QString undrawn_block() {
        if (!editor())
            return QStringLiteral("no editor");
        QList<std::shared_ptr<KLPWebViewTextAttachment>> blocks;
        plat::TextStorage& storage = *editor()->textStorage();
        storage.enumerateAttribute(plat::AttributeKey::Attachment, {0, storage.length()}, 0,
                                   [&](const plat::Value& value, plat::Range, bool&) {
                                       if (auto block = value.to_object_as<KLPWebViewTextAttachment>())
                                           blocks << block;
                                   });
        if (blocks.isEmpty())
            return {};
        for (const auto& block : blocks) {
            const auto page = block->klp_attach_webview(text_view());
            if (!page)
                return QStringLiteral("a block has no page");
            if (!page->doc_ready() || page->my_last_wk_height() <= 0)
                return QStringLiteral("a block's page never became ready (loading %1, in a window %2)")
                    .arg(page->isLoading())
                    .arg(page->window() != nullptr);
            if (on_display() && colours(shown(page->convertRect_toView(page->bounds(), nullptr))) < 2)
                return QStringLiteral("nothing drawn where a block is");
        }
        return {};
    }
    static int colours(const QImage& image) {
        QSet<QRgb> seen;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                seen.insert(image.pixel(x, y));
        return int(seen.size());
    }
};

// Regression: the table that Paragraph ▸ Table inserted had no cells, so its
// page showed nothing over a tall empty line.
TEST_F(EditorWebBlocksTest, ParagraphTableInsertsAnEmptyTableReadyToFillThatStays) {
    const QString zguid = new_note(QStringLiteral("Groceries"));
    ASSERT_FALSE(zguid.isEmpty());
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    choose(QStringLiteral("Paragraph"), QStringLiteral("Table"));
    const auto table = first_attachment<KLPSimpleTableViewTextAttachment>(*editor()->textStorage());
    ASSERT_TRUE(table) << "no table in the text";
    const plat::ValueMap json = table->json_table().value_or(plat::ValueMap{});
    EXPECT_EQ(json.value(QStringLiteral("headers")).to_array().size(), 2);
    EXPECT_EQ(json.value(QStringLiteral("rows")).to_array().size(), 2);

    // Its page shows the table and says how tall it is.
    std::shared_ptr<KLPAttachmentWebView> page;
    ASSERT_TRUE(run_loop_until([&] {
        page = table->klp_attach_webview(text_view());
        return page && page->doc_ready() && page->my_last_wk_height() > 0;
    })) << "the table's page showed nothing";
    EXPECT_GE(call(*page, QStringLiteral("document.querySelectorAll('.editor_table_cell').length")).to_int(),
              4);
    if (on_display()) {
        const plat::Rect frame = page->convertRect_toView(page->bounds(), nullptr);
        EXPECT_TRUE(run_loop_until([&] { return colours(shown(frame)) > 1; }))
            << "nothing drawn where the table is";
    }

    // A click into the first cell and typing fill it.
    fill_first_cell(*window, *page, QStringLiteral("plums"));
    EXPECT_TRUE(run_loop_until([&] { return cell(*table, 0, 0) == QLatin1String("plums"); }))
        << "the typing did not reach the cell";

    // Typing on in the note, then the note shown again from its file: the
    // table stays, filled.
    window->makeFirstResponder(editor().get());
    editor()->setSelectedRange({editor()->textStorage()->length(), 0});
    type(QStringLiteral("more"));
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    type(QStringLiteral("and more"));
    ASSERT_FALSE(new_note(QStringLiteral("Other")).isEmpty());
    show(zguid);
    const auto again = first_attachment<KLPSimpleTableViewTextAttachment>(*editor()->textStorage());
    ASSERT_TRUE(again) << "the table was dropped: " << editor()->textStorage()->string().toStdString();
    EXPECT_EQ(cell(*again, 0, 0), QStringLiteral("plums"));
    EXPECT_TRUE(editor()->textStorage()->string().endsWith(QStringLiteral("more\nand more")));
}

// Moving quickly through the list with Up and Down, between notes with code
// blocks and plain notes, once left a code block blank until its note was
// chosen again. Here the keys come as fast as the notes show; on a note
// with blocks the next key comes, in turn, at once, once its pages are made
// (loading), or once they are ready, so that pages go at each of those
// points, and block notes follow plain ones, whose choice let the last page
// go. Every fifth note with blocks waits: its blocks must all come drawn.
TEST_F(EditorWebBlocksTest, QuickMovesThroughTheListEndWithEveryBlockDrawn) {
    QList<VDLSampleNote> notes;
    for (int i = 0; i < 4; ++i) {
        VDLSampleNote note;
        if (i % 2 == 0)
            note.blocks = {VDLSampleBlock::markdown(QStringLiteral("Code %1").arg(i)),
                           VDLSampleBlock::code(QStringLiteral("let n%1 = %1;\nprint(n%1)").arg(i))};
        else
            note.blocks = {VDLSampleBlock::markdown(QStringLiteral("Plain %1\n\nOnly words.").arg(i))};
        notes << note;
    }
    ASSERT_EQ(run_samples(notes), 4);
    ASSERT_TRUE(run_loop_until([&] { return list->table_view()->number_of_rows >= 4; }));
    const auto note_at = [&](int row) {
        return std::dynamic_pointer_cast<VDLNote>(list->object_at_row(row));
    };
    // The shown note's block pages, made and (when asked) ready.
    const auto pages_made = [&](bool ready) {
        if (!editor())
            return false;
        bool made = true, any = false;
        plat::TextStorage& storage = *editor()->textStorage();
        storage.enumerateAttribute(plat::AttributeKey::Attachment, {0, storage.length()}, 0,
                                   [&](const plat::Value& value, plat::Range, bool&) {
                                       if (auto block = value.to_object_as<KLPWebViewTextAttachment>()) {
                                           const auto page = block->klp_attach_webview(text_view());
                                           any = true;
                                           made = made && page && (!ready || page->doc_ready());
                                       }
                                   });
        return any && made;
    };
    VDLState::shared()->set_selected_notes({note_at(0)}, change_event_type::user);
    ASSERT_TRUE(run_loop_until([&] { return shown_zguid() == note_at(0)->zguid(); }));
    list->take_first_responder(QStringLiteral("test"));

    int row = 0;
    int block_notes = 0;
    for (int step = 1; step <= 24; ++step) {
        // A page that loaded again, or the editor, may have taken the keys
        // while the test waited: a person clicks the list again.
        if (window->firstResponder() != list.get())
            list->take_first_responder(QStringLiteral("test"));
        const bool down = (step / 4) % 2 == 0 ? row < 3 : row == 0;
        key(down ? Qt::Key_Down : Qt::Key_Up);
        row += down ? 1 : -1;
        const QString zguid = note_at(row)->zguid();
        ASSERT_TRUE(run_loop_until([&] { return shown_zguid() == zguid && editor(); }))
            << "step " << step << ": the chosen note was never shown";
        if (!note_at(row)->title().startsWith(QStringLiteral("Code")))
            continue;
        const int phase = block_notes++ % 4;
        if (phase == 0)
            continue;
        ASSERT_TRUE(run_loop_until([&] { return pages_made(phase == 2); }))
            << "step " << step << ": the pages never came (" << undrawn_block().toStdString() << ")";
        if (phase < 3)
            continue;
        QString why;
        EXPECT_TRUE(run_loop_until([&] { return (why = undrawn_block()).isEmpty(); }))
            << "step " << step << ": " << why.toStdString();
    }
}

} // namespace
