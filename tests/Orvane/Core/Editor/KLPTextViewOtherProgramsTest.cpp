// Pastes and drops that come from another program on the same X display,
// into the editor in a window of its own: the clipboard is read as it is at
// each paste, a copy offers rich text to other programs, and files dragged
// from a file manager are attached. These need
// a display shared between programs and are skipped offscreen.

#include "Orvane/Core/Attachments/KLPFileTextAttachment.h"
#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/UI/Window.h"
#include "tests/Orvane/Core/Editor/EditorFixture.h"
#include "tests/Support/OtherApplication.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>

namespace {

class KLPTextViewOtherProgramsTest : public KLPTextViewTest {
protected:
    void SetUp() override {
        if (!OtherApplication::available())
            GTEST_SKIP() << "another program's clipboard and drags need an X server";
        ASSERT_TRUE(other.started());
        window->setShowsMainMenu(false);
        view->setFrameOrigin({0, 0});
        window->contentView()->addSubview(view);
        window->makeKeyAndOrderFront();
        window->display();
        window->makeFirstResponder(view.get());
    }
    void TearDown() override { window->close(); }

    void press(int qt_key, Qt::KeyboardModifiers modifiers, const QString& text) {
        window->sendEvent(plat::Event::keyEventForQtKey(plat::EventType::KeyDown, qt_key, modifiers.toInt(),
                                                        text, false, window.get()));
        plat::MainQueue::shared().pump();
    }
    void paste() { press(Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16")); }
    void paste_as_plain_text() {
        press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x16"));
    }

    int attachment_count() {
        int count = 0;
        const auto storage = view->textStorage();
        storage->enumerateAttribute(plat::AttributeKey::Attachment, {0, storage->length()}, 0,
                                    [&](const plat::Value& value, plat::Range, bool&) {
                                        count += value.to_object_as<plat::TextAttachment>() != nullptr;
                                    });
        return count;
    }
    QString text_without_attachments() { return view->string().remove(QChar(0xFFFC)); }

    std::shared_ptr<plat::Window> window = std::make_shared<plat::Window>(plat::Rect{100, 100, 600, 400});
    OtherApplication other;
};

TEST_F(KLPTextViewOtherProgramsTest, EachPasteReadsTheClipboardAsItIsNow) {
    ASSERT_TRUE(other.take_clipboard("png 8 8"));
    paste();
    EXPECT_EQ(attachment_count(), 1);

    // Regression: every later paste inserted the first picture again, and
    // Paste as Plain Text inserted nothing.
    ASSERT_TRUE(other.take_clipboard("text after the picture"));
    paste();
    EXPECT_EQ(attachment_count(), 1);
    EXPECT_TRUE(text_without_attachments().endsWith(QStringLiteral("after the picture")));

    ASSERT_TRUE(other.take_clipboard("text plain words"));
    paste_as_plain_text();
    EXPECT_EQ(attachment_count(), 1);
    EXPECT_TRUE(text_without_attachments().endsWith(QStringLiteral("after the pictureplain words")));

    ASSERT_TRUE(other.take_clipboard("png 4 4"));
    paste();
    EXPECT_EQ(attachment_count(), 2);
}

TEST_F(KLPTextViewOtherProgramsTest, PastedWebPagesKeepTheirPicturesAndMarkdownItsCode) {
    QImage dot(4, 4, QImage::Format_RGB32);
    dot.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && dot.save(&buffer, "PNG"));
    ASSERT_TRUE(other.take_clipboard("html <p>see <img src=\"data:image/png;base64," + png.toBase64() +
                                     "\"> and <img src=\"https://example.org/far.png\"></p>"));
    paste();
    ASSERT_EQ(attachment_count(), 1) << "the picture the page holds; the far one is not fetched";
    const auto attachment =
        view->textStorage()
            ->attribute(plat::AttributeKey::Attachment, view->string().indexOf(QChar(0xFFFC)))
            .to_object_as<KLPImageTextAttachment>();
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->klp_file_wrapper()->regular_file_contents(), png);

    ASSERT_TRUE(other.take_clipboard("text then run `make -j2` here"));
    paste();
    EXPECT_TRUE(view->string().endsWith(QStringLiteral("then run make -j2 here")));
    const plat::Index code = view->string().indexOf(QStringLiteral("make -j2"));
    EXPECT_TRUE(view->textStorage()->attributesAtIndex(code).contains(plat::AttributeKey::BackgroundColor))
        << "inline code, as typed";
}

TEST_F(KLPTextViewOtherProgramsTest, ACopyOffersRichTextBesideThePlainText) {
    view->setString(QStringLiteral("a bold word"));
    view->textStorage()->addAttribute(plat::AttributeKey::Font, plat::font_value(plat::Font::bold_system(14)),
                                      {2, 4});
    press(Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    press(Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));

    EXPECT_EQ(other.read_clipboard(QStringLiteral("text/plain")), QByteArray("a bold word"));
    const QByteArray rtf = other.read_clipboard(QStringLiteral("text/rtf"));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.left(60).toStdString();
    EXPECT_TRUE(rtf.contains("\\b")) << "the bold word stays bold";
    EXPECT_TRUE(rtf.contains("bold")) << rtf.toStdString();
}

TEST_F(KLPTextViewOtherProgramsTest, FilesDraggedFromAFileManagerAreAttached) {
    QTemporaryDir folder;
    const QString text = folder.filePath(QStringLiteral("notes.txt"));
    const QString picture = folder.filePath(QStringLiteral("dot.png"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("some text");
    }
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture));
    view->setString(QStringLiteral("ab"));

    // The other program's window sits beside ours; a press there drags the
    // files over the text, and the button goes up once the editor has
    // answered, as a person's hand is slower than the programs.
    ASSERT_TRUE(other.show_drag_source(800, 100, {text, picture}));
    QStringList path{QStringLiteral("mousemove"), QStringLiteral("830"), QStringLiteral("130"),
                     QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int x = 780; x >= 300; x -= 40)
        path << QStringLiteral("mousemove") << QString::number(x) << QStringLiteral("110");
    path << QStringLiteral("mousemove") << QStringLiteral("290") << QStringLiteral("108");
    const auto pointer = [](const QStringList& steps) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), steps);
        EXPECT_TRUE(xdotool.waitForStarted());
        OtherApplication::run_events_until([&] { return xdotool.state() == QProcess::NotRunning; });
    };
    // Our window must be on the screen before the pointer reaches it.
    ASSERT_TRUE(OtherApplication::run_events_until([] {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.begin(), windows.end(), [](QWindow* w) { return w->isExposed(); });
    }));
    pointer(path);
    // The other program starts its drag when it has read the press, which
    // may be after xdotool's moves: the pointer keeps moving a little until
    // the drag has reached the editor.
    int accepted = other.wait_for_report("accepted ", 250);
    for (int step = 0; accepted < 0 && step < 40; ++step) {
        pointer({QStringLiteral("mousemove"), QString::number(290 + step % 2 * 4), QStringLiteral("108")});
        accepted = other.wait_for_report("accepted ", 250);
    }
    EXPECT_EQ(accepted, int(Qt::CopyAction)) << "the editor refused the files";
    pointer({QStringLiteral("mouseup"), QStringLiteral("1")});
    const int action = other.wait_for_report("dropped ");
    EXPECT_EQ(action, int(Qt::CopyAction)) << "the drop was refused";
    // The other program hears of the drop before this one has read it.
    OtherApplication::run_events_until(5000, [&] {
        plat::MainQueue::shared().pump();
        return attachment_count() == 2;
    });
    ASSERT_EQ(attachment_count(), 2);
    EXPECT_EQ(text_without_attachments(), QStringLiteral("ab"));
}

} // namespace
