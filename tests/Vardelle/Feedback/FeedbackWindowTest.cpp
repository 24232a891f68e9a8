// The feedback window: one window for the run with its size, minimum and
// hiding on close; the history's rows for each delivery state; the intro
// card dismissed for good; Clear Conversation from the context menu; and
// the conversation shown again by a second run of the program.

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Dragging.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/Screen.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/Feedback/VDLFeedbackIntroCard.h"
#include "Vardelle/Feedback/VDLFeedbackNoticeBanner.h"
#include "Vardelle/Feedback/VDLFeedbackPayload.h"
#include "Vardelle/Feedback/VDLFeedbackSentWith.h"

#include "tests/Vardelle/Feedback/FeedbackWindowTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

using namespace feedback_window_test;

namespace {

VDLFeedbackEntry entry(const QString& text, std::optional<bool> ok, std::optional<bool> queued,
                       std::int64_t images = 0, std::optional<QString> err = std::nullopt) {
    VDLFeedbackEntry e;
    e.text = text;
    e.ok = ok;
    e.queued = queued;
    e.imageCount = images;
    e.err = err;
    e.ts = 1'765'000'000'000.0 + text.size();
    return e;
}

} // namespace

TEST_F(FeedbackWindowTest, OneWindowOfItsSizeThatHidesOnClose) {
    const std::shared_ptr<plat::Window> first = VDLFeedbackChatWindow::shared().window();
    const std::shared_ptr<VDLFeedbackPaletteRoot> palette_before = VDLFeedbackChatWindow::shared().palette();
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isKeyWindow());
    EXPECT_EQ(first->title(), QStringLiteral("Send Feedback"));
    EXPECT_EQ(first->minSize(), (plat::Size{300, 380}));
    EXPECT_EQ(first->contentView().get(), palette_before.get());

    // Not below the minimum.
    first->setFrame({first->frame().x(), first->frame().y(), 100, 100});
    EXPECT_GE(first->frame().width(), 300);
    EXPECT_GE(first->frame().height(), 380);

    // Closing hides it; opening again shows the same window and palette.
    first->performClose();
    plat::MainQueue::shared().pump();
    EXPECT_FALSE(first->isVisible());
    VDLFeedbackChatWindow::shared().show_feedback();
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(VDLFeedbackChatWindow::shared().window(), first);
    EXPECT_EQ(VDLFeedbackChatWindow::shared().palette(), palette_before);
    EXPECT_EQ(first->contentView().get(), palette_before.get());
}

TEST_F(FeedbackWindowTest, MovesAndResizesAreKeptUnderTheWindowsName) {
    const plat::Rect moved{40, 60, 360, 540};
    window().setFrame(moved);
    plat::MainQueue::shared().pump();
    plat::Window probe({0, 0, 1, 1});
    ASSERT_TRUE(
        probe.setFrameFromString(plat::UserDefaults::standard().string(VDLFeedbackChatWindow::FrameKey)));
    EXPECT_EQ(probe.frame().size, window().frame().size);
    EXPECT_EQ(probe.frame().size, (plat::Size{360, 540}));
}

TEST_F(FeedbackWindowTest, EachDeliveryStateHasItsRow) {
    model().setHistory(
        {entry(QString(), std::nullopt, std::nullopt),
         entry(QStringLiteral("queued one"), std::nullopt, true, 2, QStringLiteral("offline")),
         entry(QStringLiteral("sent"), true, true),
         entry(QStringLiteral("failed x"), false, std::nullopt, 0, QStringLiteral("HTTP 500"))});
    const auto& shown = rows();
    ASSERT_EQ(shown.size(), 4u);
    struct Row {
        const char* bubble;
        const char* tag;
        bool paperclip;
        double opacity;
    };
    const Row expected[] = {{"(no text)", "…", false, 0.9},
                            {"queued one", "⏳ queued", true, 0.9},
                            {"sent", "✓ sent", false, 0.9},
                            {"failed x", "✗ failed", false, 0.45}};
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(expected[i].bubble);
        EXPECT_EQ(shown[i]->bubble_text(), QString::fromUtf8(expected[i].bubble));
        EXPECT_TRUE(shown[i]->status_text().endsWith(QString::fromUtf8(expected[i].tag)));
        EXPECT_EQ(shown[i]->status_text().startsWith(QStringLiteral("📎2  ")), expected[i].paperclip);
        EXPECT_EQ(shown[i]->bubble_opacity(), expected[i].opacity);
        // Every bubble sits at the trailing edge.
        EXPECT_NEAR(shown[i]->bubble_rect().x() + shown[i]->bubble_rect().width(), shown[i]->bounds().width(),
                    0.5);
        // A failed message this process never sent can't be retried.
        EXPECT_FALSE(shown[i]->retry_button());
    }
    // The last row is scrolled into view.
    const plat::Rect last =
        shown.back()->convertRect_toView(shown.back()->bounds(), palette().history().get());
    EXPECT_LE(last.y() + last.height(), palette().history()->bounds().height() + 0.5);
}

TEST_F(FeedbackWindowTest, TheIntroCardStaysDismissed) {
    ASSERT_FALSE(palette().intro_dismissed());
    ASSERT_FALSE(palette().intro()->isHidden());
    const double history_top = palette().history()->frame().y();
    click(*palette().intro()->close_button());
    window().layoutIfNeeded();
    EXPECT_TRUE(palette().intro()->isHidden());
    EXPECT_LT(palette().history()->frame().y(), history_top) << "the history takes the room";
    EXPECT_TRUE(plat::UserDefaults::standard().boolean(VDLFeedbackPaletteRoot::IntroDismissedKey));
    // A palette made later (a later run) starts without it.
    const auto later = VDLFeedbackPaletteRoot::make();
    EXPECT_TRUE(later->intro_dismissed());
    (void)plat::UserDefaults::standard().remove(VDLFeedbackPaletteRoot::IntroDismissedKey);
}

TEST_F(FeedbackWindowTest, ClearConversationEmptiesTheStoredHistoryOnly) {
    std::vector<bool> enabled;
    plat::Menu::setPopUpHandler([&](plat::Menu& menu, plat::Point) {
        enabled.push_back(menu.itemAtIndex(0)->isEnabled());
        EXPECT_EQ(menu.itemAtIndex(0)->title(), QStringLiteral("Clear Conversation"));
        return 0;
    });
    const plat::Point corner = palette().convertPoint_toView({4, 4}, nullptr);
    mouse(window(), plat::EventType::RightMouseDown, corner);
    EXPECT_EQ(enabled, std::vector<bool>{false}) << "nothing to clear";

    model().setHistory(
        {entry(QStringLiteral("one"), true, false), entry(QStringLiteral("two"), false, false)});
    model().saveHistory();
    model().setDraft(QStringLiteral("half written"));
    ASSERT_EQ(rows().size(), 2u);
    mouse(window(), plat::EventType::RightMouseDown, corner);
    plat::MainQueue::shared().pump();
    plat::Menu::setPopUpHandler({});
    EXPECT_EQ(enabled, (std::vector<bool>{false, true}));
    EXPECT_TRUE(model().history().isEmpty());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(model().draft(), QStringLiteral("half written")) << "the draft stays";
    EXPECT_EQ(plat::UserDefaults::standard().data(VDLFeedbackChatVM::HistoryKey), QByteArray("[]"));
}

// What the feedback window of a second run of the program shows: a line
// per row, then its frame. On this profile, or on the one in `home`.
static QString next_run_shows(const QString& home = {}) {
    QTemporaryDir out;
    const QString listing = out.filePath(QStringLiteral("rows.txt"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(feedback_test::ChildVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("FEEDBACK_ROWS_FILE"), listing);
    if (!home.isEmpty())
        environment.insert(QStringLiteral("LARKSPAN_HOME"), home);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=FeedbackWindowChild.ListsTheRowsOfItsWindow")});
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    QFile file(listing);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// The conversation of this run, shown by the next one: a second process on
// the same profile opens its feedback window and writes what its rows show.
TEST_F(FeedbackWindowTest, TheHistorySurvivesARestart) {
    write(QStringLiteral("first"));
    key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(wait_for_tag(QStringLiteral("✓ sent")));
    set_reply({400, "bad", {}});
    write(QStringLiteral("second"));
    key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_TRUE(wait_for_tag(QStringLiteral("✗ failed")));

    // The user moved the window too.
    window().setFrame({60, 80, 380, 560});
    plat::MainQueue::shared().pump();
    EXPECT_EQ(next_run_shows(),
              QStringLiteral("first|✓ sent\nsecond|✗ failed\n") + window().stringWithSavedFrame());

    // A first run on a fresh profile: no messages, the window centred at
    // 340 by 520.
    QTemporaryDir fresh;
    const QString shown = next_run_shows(fresh.path());
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" centred"))) << shown.toStdString();
    plat::Window probe({0, 0, 1, 1});
    ASSERT_TRUE(probe.setFrameFromString(shown.section(u' ', 0, -2)));
    EXPECT_EQ(probe.frame().size, (plat::Size{340, 520}));
}

// Runs only as the child of the test above.
TEST(FeedbackWindowChild, ListsTheRowsOfItsWindow) {
    const QString listing = qEnvironmentVariable("FEEDBACK_ROWS_FILE");
    if (!qEnvironmentVariableIsSet(feedback_test::ChildVariable) || listing.isEmpty())
        GTEST_SKIP() << "started by TheHistorySurvivesARestart";
    VDLFeedbackChatWindow::shared().show_feedback();
    plat::MainQueue::shared().pump();
    VDLFeedbackChatWindow::shared().window()->layoutIfNeeded();
    const plat::Window& window = *VDLFeedbackChatWindow::shared().window();
    QString text;
    for (const auto& row : VDLFeedbackChatWindow::shared().palette()->history()->rows())
        text += row->bubble_text() + u'|' + VDLFeedbackMessageRow::status_tag(row->entry()) + u'\n';
    // Then where the window opened: its frame, and whether it is centred.
    const auto screen = plat::Screen::mainScreen();
    const bool centred = screen && std::abs(window.frame().mid_x() - screen->visibleFrame().mid_x()) < 1 &&
                         std::abs(window.frame().mid_y() - screen->visibleFrame().mid_y()) < 1;
    text += window.stringWithSavedFrame() + (centred ? QStringLiteral(" centred") : QString());
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

// Where the look is the state: the outline while a drag hovers, and the
// paler bubble of a failed message.
TEST_F(FeedbackWindowTest, TheDropOutlineAndAFailedBubbleAreDrawn) {
    const auto render = [](plat::View& view) {
        window().layoutIfNeeded();
        auto bitmap = view.bitmapImageRepForCachingDisplayInRect(view.bounds(), 1);
        view.cacheDisplayInRect(view.bounds(), *bitmap);
        return bitmap;
    };
    const int mid = int(palette().bounds().height() / 2);
    const std::uint32_t edge_before = render(palette())->pixelAt(1, mid);

    auto drag = plat::Pasteboard::pasteboardWithUniqueName();
    auto item = std::make_shared<plat::PasteboardItem>();
    item->setString(QStringLiteral("https://example.org/a.png"), plat::PasteboardType::URL);
    drag->writeObjects({item});
    plat::DraggingInfo info(drag, palette().convertPoint_toView({20, 200}, nullptr), plat::DragOperationCopy,
                            nullptr, &window());
    ASSERT_NE(window().draggingEntered(info), plat::DragOperationNone);
    const std::uint32_t edge_hovered = render(palette())->pixelAt(1, mid);
    window().draggingExited(info);
    EXPECT_NE(edge_hovered, edge_before) << "the outline shows";
    EXPECT_EQ(render(palette())->pixelAt(1, mid), edge_before) << "and goes with the drag";

    model().setHistory(
        {entry(QStringLiteral("delivered"), true, false), entry(QStringLiteral("refused"), false, false)});
    ASSERT_EQ(rows().size(), 2u);
    const auto bubble_pixel = [&](const VDLFeedbackMessageRow& row) {
        const plat::Rect bubble = row.bubble_rect();
        // The bubble's left padding, clear of its text.
        return render(const_cast<VDLFeedbackMessageRow&>(row))
            ->pixelAt(int(bubble.x() + 3), int(bubble.y() + bubble.height() / 2));
    };
    const std::uint32_t sent = bubble_pixel(*rows()[0]);
    const std::uint32_t failed = bubble_pixel(*rows()[1]);
    // Drawn alone, the bubble's opacity is the pixel's: 0.9, and 0.45 failed.
    EXPECT_NEAR(double(sent >> 24), 0.9 * 255, 2) << std::hex << sent;
    EXPECT_NEAR(double(failed >> 24), 0.45 * 255, 2) << std::hex << failed;
}

namespace {

// Drags across the whole of `view`'s first line and copies with Ctrl+C; the
// text that reached the pasteboard.
QString drag_and_copy(plat::TextView& view) {
    plat::Window& w = *view.window();
    w.layoutIfNeeded();
    const double y = std::min(6.0, view.bounds().height() / 2);
    const plat::Point from = view.convertPoint_toView({0.5, y}, nullptr);
    const plat::Point to = view.convertPoint_toView({view.bounds().width() - 0.5, y}, nullptr);
    plat::Pasteboard::generalPasteboard()->clearContents();
    mouse(w, plat::EventType::LeftMouseDown, from);
    mouse(w, plat::EventType::LeftMouseDragged, to);
    mouse(w, plat::EventType::LeftMouseUp, to);
    plat::MainQueue::shared().pump();
    key(w, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    return plat::Pasteboard::generalPasteboard()
        ->stringForType(plat::PasteboardType::String)
        .value_or(QString());
}

} // namespace

// Messages, their reasons and the notice can be selected and copied.
TEST_F(FeedbackWindowTest, MessagesReasonsAndTheNoticeCanBeCopied) {
    model().setHistory({entry(QStringLiteral("copy me"), false, false, 0, QStringLiteral("HTTP 500"))});
    model().setAttachNotice(QStringLiteral("Only 6 attachments"));
    const auto& shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(drag_and_copy(*shown[0]->bubble_view()), QStringLiteral("copy me"));
    ASSERT_TRUE(shown[0]->error_view());
    EXPECT_EQ(drag_and_copy(*shown[0]->error_view()), QStringLiteral("HTTP 500"));
    window().layoutIfNeeded();
    ASSERT_FALSE(palette().banner()->isHidden());
    EXPECT_EQ(drag_and_copy(*palette().banner()->text_view()), QStringLiteral("Only 6 attachments"));
    EXPECT_EQ(model().history().at(0).text, QStringLiteral("copy me")) << "selectable, not editable";
}

// The paperclip and the hourglass of the status line are the window's own
// symbols, which show without a font that has them.
TEST_F(FeedbackWindowTest, TheStatusMarksAreDrawnAsSymbols) {
    model().setHistory({entry(QStringLiteral("waiting"), std::nullopt, true, 2, QStringLiteral("offline"))});
    const auto& shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0]->status_text().startsWith(QStringLiteral("📎2  ")));
    const auto storage = shown[0]->status_view()->textStorage();
    const QString drawn = storage->string();
    EXPECT_FALSE(drawn.contains(QStringLiteral("📎")) || drawn.contains(QStringLiteral("⏳")));
    EXPECT_TRUE(drawn.endsWith(QStringLiteral(" queued")));
    int symbols = 0;
    for (plat::Index i = 0; i < storage->length(); ++i) {
        const auto symbol =
            storage->attribute(plat::AttributeKey::Attachment, i).to_object_as<plat::TextAttachment>();
        if (!symbol)
            continue;
        ++symbols;
        const QImage picture = symbol->image().qimage();
        ASSERT_FALSE(picture.isNull());
        int inked = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                inked += qAlpha(picture.pixel(x, y)) > 40;
        EXPECT_GT(inked, picture.width()) << "a drawn mark, not an empty box";
    }
    EXPECT_EQ(symbols, 2);
}

// Before the first message the window says what goes with one, and shows
// the whole report on request; once a message went, the line makes room.
TEST_F(FeedbackWindowTest, WhatAMessageCarriesIsShownBeforeTheFirstSend) {
    window().layoutIfNeeded();
    const auto& line = palette().sent_with();
    ASSERT_FALSE(line->isHidden());
    EXPECT_GT(line->frame().height(), 0);
    EXPECT_EQ(line->text_view()->string(), VDLFeedbackPayload::SentWithText);
    EXPECT_TRUE(line->text_view()->string().contains(QStringLiteral("device id")));

    model().setDraft(QStringLiteral("the toolbar vanished"));
    QString shown;
    plat::Alert::setModalHandler([&](const plat::Alert& alert) {
        shown = alert.informativeText();
        return plat::ModalResponse::FirstButton;
    });
    click(*line->show_all_button());
    plat::Alert::setModalHandler({});
    for (const char* part :
         {"\"message\" : \"the toolbar vanished\"", "\"host\"", "\"locale\"", "\"version\"", "\"os\""})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(part))) << part << "\n" << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Device id: ") + VDLFeedbackDiagnostics::device_id()));

    write(QStringLiteral(" now"));
    key(window(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    window().layoutIfNeeded();
    EXPECT_TRUE(line->isHidden()) << "after the first message";
}
