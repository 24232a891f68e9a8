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
#include "Platform/UI/LayoutManager.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/internal/WindowHost.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/MainWindow/VDLRollDetailViewController.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "Vardelle/Store/VDLNote.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QWidget>

#include <algorithm>

namespace {

using namespace page_input;

// Counts the page widgets that take part in the program while `busy` holds:
// every event the application hands to one of them (made, shown, given a
// page) counts.
class PageWidgetWatch : public QObject {
public:
    explicit PageWidgetWatch(std::function<bool()> busy) : m_busy(std::move(busy)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PageWidgetWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
    int events_while_busy = 0;

protected:
    bool eventFilter(QObject* watched, QEvent*) override {
        if (watched->inherits("QWebEngineView") && m_busy())
            ++events_while_busy;
        return false;
    }

private:
    std::function<bool()> m_busy;
};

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
    // Where the layout puts the character of `attachment`, in the content
    // view's coordinates; empty while the text holds no such character.
    plat::Rect laid_out(const plat::TextAttachment& attachment) {
        const auto storage = editor()->textStorage();
        plat::Index at = plat::NotFound;
        storage->enumerateAttribute(plat::AttributeKey::Attachment, {0, storage->length()}, 0,
                                    [&](const plat::Value& value, plat::Range run, bool& stop) {
                                        if (value.to_object_as<plat::TextAttachment>().get() == &attachment) {
                                            at = run.location;
                                            stop = true;
                                        }
                                    });
        if (at == plat::NotFound)
            return {};
        const auto layout = editor()->layoutManager();
        const plat::Rect glyph = layout->boundingRectForGlyphRange(
            layout->glyphRangeForCharacterRange({at, 1}), *editor()->textContainer());
        const plat::Point origin = editor()->textContainerOrigin();
        return editor()->convertRect_toView(glyph.offset(origin.x, origin.y), nullptr);
    }
    // The page widgets shown over the window, top to bottom.
    std::vector<QRect> page_widgets() {
        QWidget* canvas = static_cast<plat::WindowHost*>(plat::host_widget(*window))->canvas();
        std::vector<QRect> shown;
        for (QWidget* widget : canvas->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (widget->inherits("QWebEngineView") && widget->isVisible())
                shown.push_back(widget->geometry());
        std::sort(shown.begin(), shown.end(), [](const QRect& a, const QRect& b) { return a.y() < b.y(); });
        return shown;
    }
    // Whether each block in sight has its page widget over its character's
    // place (to a point: the pages leave a point free at each side), and no
    // other page widget shows.
    bool pages_over(const std::vector<const plat::TextAttachment*>& blocks) {
        const plat::Rect visible = editor()->convertRect_toView(editor()->visibleRect(), nullptr);
        std::vector<plat::Rect> places;
        for (const plat::TextAttachment* block : blocks)
            if (const plat::Rect place = laid_out(*block); place.intersects(visible))
                places.push_back(place);
        const std::vector<QRect> widgets = page_widgets();
        if (widgets.size() != places.size())
            return false;
        for (std::size_t i = 0; i < places.size(); ++i) {
            const plat::Rect& place = places[i];
            const QRect& widget = widgets[i];
            if (std::abs(widget.y() - place.y()) > 1 || std::abs(widget.height() - place.height()) > 1 ||
                std::abs(widget.x() - place.x()) > 2 || std::abs(widget.width() - place.width()) > 3)
                return false;
        }
        return true;
    }
    // The share of the pixels of two pictures of one size that differ by
    // more than a shade.
    static double differing(const QImage& a, const QImage& b) {
        if (a.size() != b.size() || a.isNull())
            return 1;
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y);
                const QRgb q = b.pixel(x, y);
                if (std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
                    std::abs(qBlue(p) - qBlue(q)) > 40)
                    ++count;
            }
        return double(count) / (a.width() * a.height());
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

// Regression: leaving a note kept its table's page answering to the text
// view that had shown it, which goes with the note; the page's report of
// an edit typed just before arrived later and called into that text view
// (a crash, one run in three under load). Leaving the note lets its pages
// go, and what they still send reaches nobody.
TEST_F(EditorWebBlocksTest, LeavingANoteLetsItsPagesGo) {
    ASSERT_FALSE(new_note(QStringLiteral("Groceries")).isEmpty());
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    choose(QStringLiteral("Paragraph"), QStringLiteral("Table"));
    const auto table = first_attachment<KLPSimpleTableViewTextAttachment>(*editor()->textStorage());
    ASSERT_TRUE(table) << "no table in the text";
    std::shared_ptr<KLPAttachmentWebView> page;
    ASSERT_TRUE(run_loop_until([&] {
        page = table->klp_attach_webview(text_view());
        return page && page->doc_ready();
    })) << "the table's page never loaded";

    ASSERT_FALSE(new_note(QStringLiteral("Other")).isEmpty());
    EXPECT_EQ(page->klp_web_delegatex(), nullptr) << "the page still answers to the note it showed";
    EXPECT_TRUE(table->klp_attachment_objects().isEmpty())
        << "the table still holds a view of the closed editor";
    page->klp_did_receive_script_message(QStringLiteral("msg"),
                                         plat::ValueMap{{QStringLiteral("cell_edited"), true}});
}

// Regression: a block's page stayed where it was first drawn when the text
// above it grew or shrank, painted over the text that took its place, until
// the note scrolled. Each edit above the blocks moves their pages with their
// lines at once, and the pasted text shows where a page stood.
TEST_F(EditorWebBlocksTest, BlocksFollowTheirTextWhenTheTextAboveChanges) {
    ASSERT_FALSE(new_note(QStringLiteral("Sums")).isEmpty());
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    type(QStringLiteral("above"));
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    choose(QStringLiteral("Paragraph"), QStringLiteral("MathJax"));
    key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    choose(QStringLiteral("Paragraph"), QStringLiteral("Table"));
    const auto formula = first_attachment<KLPMathjaxViewTextAttachment>(*editor()->textStorage());
    const auto table = first_attachment<KLPSimpleTableViewTextAttachment>(*editor()->textStorage());
    ASSERT_TRUE(formula && table) << editor()->textStorage()->string().toStdString();
    const std::vector<const plat::TextAttachment*> blocks{formula.get(), table.get()};
    ASSERT_TRUE(run_loop_until([&] {
        for (KLPWebViewTextAttachment* block : {static_cast<KLPWebViewTextAttachment*>(formula.get()),
                                                static_cast<KLPWebViewTextAttachment*>(table.get())}) {
            const auto page = block->klp_attach_webview(text_view());
            if (!page || !page->doc_ready() || page->my_last_wk_height() <= 0)
                return false;
        }
        return pages_over(blocks);
    })) << "the pages never showed over their blocks";

    // Paragraphs enough to push both blocks out of sight.
    QString html;
    for (int i = 1; i <= 40; ++i)
        html += QStringLiteral("<p>line <b>%1</b></p>").arg(i);
    struct Edit {
        const char* name;
        std::function<void()> act;
    };
    const Edit edits[] = {
        {"rich text pasted above",
         [&] {
             const auto board = plat::Pasteboard::generalPasteboard();
             board->clearContents();
             board->setString(html, plat::PasteboardType::HTML);
             editor()->setSelectedRange({5, 0});
             key(Qt::Key_V, Qt::ControlModifier);
         }},
        {"the paste undone", [&] { key(Qt::Key_Z, Qt::ControlModifier); }},
        {"a line typed above",
         [&] {
             editor()->setSelectedRange({4, 0});
             key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
             type(QStringLiteral("typed"));
         }},
        {"lines deleted above",
         [&] {
             editor()->setSelectedRange({4, editor()->textStorage()->string().indexOf(u'\n', 5) - 4});
             key(Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
         }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        const plat::Rect before = laid_out(*formula);
        edit.act();
        const plat::Rect after = laid_out(*formula);
        ASSERT_NE(after.y(), before.y()) << "the edit left the blocks' lines where they were";
        EXPECT_TRUE(run_loop_until([&] { return pages_over(blocks); }))
            << "a page is not over its block, now at y " << after.y() << ", before at y " << before.y();
        if (on_display() && after.y() > before.y()) {
            // Where the formula stood, the screen shows what the note draws
            // there now, not the formula's page.
            const plat::Rect stood =
                before.intersected(editor()->convertRect_toView(editor()->visibleRect(), nullptr));
            EXPECT_TRUE(run_loop_until([&] {
                const QImage drawn = render()->image().qimage().copy(int(stood.x()), int(stood.y()),
                                                                     int(stood.width()), int(stood.height()));
                return differing(shown(stood), drawn.convertToFormat(QImage::Format_RGB32)) < 0.05;
            })) << "the screen shows something else where the formula stood";
        }
    }
}

// Regression: the first note with a block after the start stopped its roll
// half way (the old note half off the top, the new one faded) for seconds:
// the block's page, made while the note rolled in, loaded the web engine,
// which holds the main thread. The roll ends with the new note in place and
// the old one gone before any page of it starts; the page then ends drawn.
TEST_F(EditorWebBlocksTest, TheFirstNoteWithABlockRollsFullyInBeforeItsPageStarts) {
    VDLSampleNote plain;
    plain.blocks = {VDLSampleBlock::markdown(QStringLiteral("Plain\nno blocks here"))};
    VDLSampleNote sums;
    sums.blocks = {VDLSampleBlock::markdown(QStringLiteral("Sums")),
                   VDLSampleBlock::math(QStringLiteral("a^2 + b^2 = c^2"))};
    sums.modified = 60;
    ASSERT_EQ(run_samples({plain, sums}), 2);
    const auto sums_note = note_titled(QStringLiteral("Sums"));
    ASSERT_TRUE(sums_note);
    show(note_titled(QStringLiteral("Plain"))->zguid());
    const auto old_pane = main_pane();
    ASSERT_TRUE(old_pane);
    const auto container = old_pane->roll_dekegatex.lock();
    ASSERT_TRUE(container);
    ASSERT_TRUE(run_loop_until([&] { return !container->animating(); }));
    PageWidgetWatch watch([&] { return container->animating(); });

    delegate->vdl_state()->set_selected_notes({sums_note}, change_event_type::user);
    ASSERT_TRUE(run_loop_until([&] { return container->my_current_detail_controller() != old_pane; }));
    const auto pane = container->my_current_detail_controller();
    ASSERT_TRUE(run_loop_until([&] { return !container->animating(); }));
    const auto formula = first_attachment<KLPMathjaxViewTextAttachment>(*editor()->textStorage());
    ASSERT_TRUE(formula);
    const auto page = formula->klp_attach_webview(text_view());
    EXPECT_FALSE(page && page->doc_ready()) << "the roll waited for the page";
    EXPECT_EQ(pane->view()->frame().origin, (plat::Point{0, 0}));
    EXPECT_EQ(pane->view()->alphaValue(), 1.0);
    EXPECT_FALSE(old_pane->current_document());
    EXPECT_EQ(container->view()->subviews().size(), 1u) << "the old note is still in the column";
    EXPECT_EQ(watch.events_while_busy, 0) << "a page started while its note rolled in";

    // Then the page starts, and shows over its block.
    ASSERT_TRUE(run_loop_until([&] {
        const auto shown = formula->klp_attach_webview(text_view());
        return shown && shown->doc_ready() && shown->my_last_wk_height() > 0 && pages_over({formula.get()});
    })) << "the formula's page never showed";
    if (on_display()) {
        const plat::Rect place = laid_out(*formula);
        EXPECT_TRUE(run_loop_until([&] { return colours(shown(place)) > 1; })) << "the formula is not drawn";
    }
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
    // Nobody types: no note may change. A page that reported what it was
    // handed twice made its note count as edited, so browsing saved it,
    // moved it to the top of the list, and the next key chose another note.
    QHash<QString, std::optional<plat::Date>> dates;
    for (int row = 0; row < 4; ++row)
        dates.insert(note_at(row)->zguid(), note_at(row)->date());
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
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(note_at(row)->date(), dates.value(note_at(row)->zguid()))
            << note_at(row)->title().toStdString() << " changed while nobody typed";
}

// Pages that a note let go serve the next note's blocks of their kind:
// going from a note with a code block to a plain one, to another with a
// code block and back, each block shows its own code and keeps it, never
// the code the page showed before.
TEST_F(EditorWebBlocksTest, ComingBackToANoteShowsItsOwnBlocks) {
    const QString alpha = QStringLiteral("alpha = 1\nprint(alpha)");
    const QString beta = QStringLiteral("beta = 2");
    QList<VDLSampleNote> notes;
    for (const auto& [title, code] : {std::pair{QStringLiteral("Alpha"), alpha},
                                      {QStringLiteral("Plain"), QString()},
                                      {QStringLiteral("Beta"), beta}}) {
        VDLSampleNote note;
        note.blocks = {VDLSampleBlock::markdown(title)};
        if (!code.isEmpty())
            note.blocks << VDLSampleBlock::code(code);
        notes << note;
    }
    ASSERT_EQ(run_samples(notes), 3);
    // The code the shown note's block holds and the code its page shows.
    const auto shown_code = [&](QString& held, QString& drawn) {
        QString why;
        if (!run_loop_until([&] { return (why = undrawn_block()).isEmpty(); }))
            return why.toStdString();
        const auto block = first_attachment<KLPCodeBlockViewTextAttachment>(*editor()->textStorage());
        if (!block)
            return std::string("no code block");
        held = block->klp_attach_html().value_or(QString());
        std::optional<QString> value;
        block->klp_attach_webview(text_view())
            ->evaluateJavaScript(
                "editor.getValue()",
                [&](const plat::Value& v, const std::optional<plat::Error>&) { value = v.to_string(); });
        if (!run_loop_until([&] { return value.has_value(); }))
            return std::string("the page never answered");
        drawn = *value;
        return std::string();
    };
    for (const QString& title : {QStringLiteral("Alpha"), QStringLiteral("Plain"), QStringLiteral("Beta"),
                                 QStringLiteral("Alpha")}) {
        show(note_titled(title)->zguid());
        if (title == QStringLiteral("Plain"))
            continue;
        QString held, drawn;
        const std::string why = shown_code(held, drawn);
        ASSERT_EQ(why, "") << title.toStdString();
        const QString code = title == QStringLiteral("Alpha") ? alpha : beta;
        EXPECT_EQ(held.trimmed(), code) << title.toStdString() << ": the note's code changed";
        EXPECT_EQ(drawn.trimmed(), code) << title.toStdString() << ": the page shows other code";
    }
}

// Coming back to a note straight after a plain one: its code block takes a
// page ready for it (the page the note let go, put back as just loaded)
// instead of loading its template again, and shows the note's own code in
// it, with nothing to undo.
TEST_F(EditorWebBlocksTest, ComingStraightBackAfterAPlainNoteReusesThePageLetGo) {
    const QString code = QStringLiteral("gamma = 3\nprint(gamma)");
    VDLSampleNote gamma;
    gamma.blocks = {VDLSampleBlock::markdown(QStringLiteral("Gamma")), VDLSampleBlock::code(code)};
    VDLSampleNote plain;
    plain.blocks = {VDLSampleBlock::markdown(QStringLiteral("Plain\nno blocks here"))};
    ASSERT_EQ(run_samples({gamma, plain}), 2);
    const QString ace = KLPWebViewTextAttachment::template_folder() + QStringLiteral("/ace.html");
    const auto show_gamma = [&] {
        show(note_titled(QStringLiteral("Gamma"))->zguid());
        QString why;
        EXPECT_TRUE(run_loop_until([&] { return (why = undrawn_block()).isEmpty(); })) << why.toStdString();
    };
    show_gamma();
    show(note_titled(QStringLiteral("Plain"))->zguid());
    ASSERT_TRUE(run_loop_until([&] { return plat::ready_spare_web_pages(ace) >= 1; }));
    // The pages ready for the block loaded before this (the one the note let
    // go, or one loaded ahead for its template): coming back loads none.
    const double back = double(QDateTime::currentMSecsSinceEpoch());
    show_gamma();
    const auto block = first_attachment<KLPCodeBlockViewTextAttachment>(*editor()->textStorage());
    ASSERT_TRUE(block);
    const auto page = block->klp_attach_webview(text_view());
    ASSERT_TRUE(page);
    EXPECT_LE(call(*page, QStringLiteral("performance.timing.loadEventEnd")).to_real(), back)
        << "the page loaded its template again";
    EXPECT_EQ(call(*page, QStringLiteral("editor.getValue()")).to_string().trimmed(), code);
    EXPECT_FALSE(call(*page, QStringLiteral("editor.session.getUndoManager().hasUndo()")).to_bool())
        << "the page can undo to what it showed before";
}

} // namespace
