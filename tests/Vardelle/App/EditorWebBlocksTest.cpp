// Blocks drawn by web pages (tables, formulas, code) in the whole program's
// main window, as a person meets them: a table inserted from the menu and
// filled in, edits above a formula, quick moves between notes with code
// blocks. On a real X server the screen itself is read back where the look
// is the behaviour.

#include "tests/Vardelle/App/MainWindowFixture.h"
#include "tests/Vardelle/App/PageInput.h"

#include "Orvane/Core/Attachments/KLPAttachmentWebView.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/internal/WindowHost.h"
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

} // namespace
