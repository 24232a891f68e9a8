// Links in the note editor: what a click on a link opens (recorded through
// the desktop's opener, nothing is opened), the link editor popover, the
// context menu and the cursor over links.

#include "tests/Vardelle/Editor/EditorWindowFixture.h"

#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Export/KLPMarkdownExportHelper.h"
#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Layout/KLPLayoutManager.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Alert.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/Workspace.h"
#include "Vardelle/Editor/VDLLinkEditController.h"
#include "Vardelle/Editor/VDLLinkOpening.h"
#include "tests/Vardelle/Editor/NoteWindowTestSupport.h"

using plat::Range;

namespace {

// Collects what a link leads to in three lists: addresses given to the desktop, questions put to
// the user and links handed to the note handler. A test acts on the editor and then compares the
// lists, so an address that takes the wrong route shows up in another list.
class LinkTest : public EditorWindowTest {
protected:
    LinkTest() {
        // An "open" is kept as the bare address and any other verb is put in front of it, so a
        // call with an unexpected verb fails the comparison with a plain address. Returning true
        // reports that the desktop opened it.
        plat::Workspace::setHandler([this](const QString& verb, const QList<QUrl>& urls) {
            for (const QUrl& url : urls)
                desktop << (verb == QStringLiteral("open") ? url.toString() : verb + u' ' + url.toString());
            return true;
        });
        // Reads the answer when the question is asked, so a test can change it at any time before
        // the click.
        plat::Alert::setModalHandler([this](const plat::Alert& alert) {
            questions << alert.informativeText();
            return answer;
        });
        VDLLinkOpening::set_note_link_handler([this](const QUrl& url) { notes << url.toString(); });
    }
    // The handlers are shared by the process and capture this fixture, so they must go before it
    // does. The destructor runs after TearDown, so they still record while the window is being
    // taken down.
    ~LinkTest() override {
        plat::Workspace::setHandler(nullptr);
        plat::Alert::setModalHandler({});
        VDLLinkOpening::set_note_link_handler({});
    }

    // "see " + a link over `label` + " here".
    void load_link(const plat::Value& link, const QString& label = QStringLiteral("site")) {
        // The tests count on these positions: with the default label "see " is 0 to 3, "site" 4 to
        // 7 and " here" 8 to 12. Index 5 lies in the link, 1 in plain text, and 8 is the place
        // just behind the link.
        plat::MutableAttributedString text(QStringLiteral("see "), body_attributes());
        // Starts from the body attributes, so the linked run differs from its surroundings in the
        // link alone.
        plat::ValueMap linked = body_attributes();
        linked.insert(plat::AttributeKey::Link, link);
        text.appendAttributedString(plat::AttributedString(label, linked));
        text.appendAttributedString(plat::AttributedString(QStringLiteral(" here"), body_attributes()));
        load(text);
    }

    // Gives no value where the character has no link, which the tests use to find the end of a
    // link.
    std::optional<QUrl> link_at(plat::Index index) const {
        return plat::link_url(view().textStorage()->attribute(plat::AttributeKey::Link, index));
    }

    // Null if there is no popover, if it is not shown, or if it shows another kind of controller.
    // The tests therefore also use it to ask whether the link editor is open.
    std::shared_ptr<VDLLinkEditController> open_editor() {
        const auto popover = controller->link_popover();
        if (!popover || !popover->isShown())
            return nullptr;
        return std::dynamic_pointer_cast<VDLLinkEditController>(popover->contentViewController());
    }

    QStringList desktop;
    QStringList questions;
    QStringList notes;
    // Questions are agreed to unless a test sets the second button.
    int answer = plat::ModalResponse::FirstButton;
};

} // namespace

TEST_F(LinkTest, ClickedLinkOpensByItsScheme) {
    struct Case {
        const char* name;
        plat::Value link;
        int answer;
        const char* desktop; // what reached the desktop, "" for nothing
        bool asked;
        bool note;
    };
    const int open = plat::ModalResponse::FirstButton;
    const int cancel = plat::ModalResponse::SecondButton;
    // https, http and mailto open without a question, while file and ftp ask first. A note link
    // goes to the note handler and never to the desktop. A link stored as bare text gets http in
    // front, unlike an address typed into the popover, which gets https.
    const Case cases[] = {
        {"https", plat::url_value(QUrl("https://example.com/a")), open, "https://example.com/a", false,
         false},
        {"http", plat::url_value(QUrl("http://example.com")), open, "http://example.com", false, false},
        {"mailto", plat::url_value(QUrl("mailto:me@example.com")), open, "mailto:me@example.com", false,
         false},
        {"file, declined", plat::url_value(QUrl("file:///etc/passwd")), cancel, "", true, false},
        {"other scheme, agreed", plat::url_value(QUrl("ftp://files.example.com/x")), open,
         "ftp://files.example.com/x", true, false},
        {"note link", plat::url_value(QUrl("larkspan://note?title=Groceries")), open, "", false, true},
        {"bare address", plat::Value(QStringLiteral("example.com")), open, "http://example.com", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handlers only append, so the lists are emptied for each case.
        desktop.clear();
        questions.clear();
        notes.clear();
        answer = c.answer;
        load_link(c.link);
        click_character(5);
        // Joining gives an empty string when nothing was opened and would show two addresses if
        // the link were opened twice.
        EXPECT_EQ(desktop.join(u' '), QString::fromUtf8(c.desktop));
        EXPECT_EQ(questions.size(), c.asked ? 1 : 0);
        EXPECT_EQ(notes.size(), c.note ? 1 : 0);
        EXPECT_EQ(view().string(), QStringLiteral("see site here")); // the click changed nothing
    }
}

TEST_F(LinkTest, PopoverRewritesTextAndAddressAsOneUndoStep) {
    load_link(plat::url_value(QUrl("https://old.example.com")));
    // An empty selection inside the link is enough: the command has to find the whole link around
    // the caret.
    view().setSelectedRange({5, 0});
    press_command_k();
    const auto editor = open_editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title_field()->stringValue(), QStringLiteral("site"));
    EXPECT_EQ(editor->url_field()->stringValue(), QStringLiteral("https://old.example.com"));

    // Both fields are given spaces at their ends, which must not reach the text or the address.
    // The address also lacks a scheme and gets https.
    editor->title_field()->setStringValue(QStringLiteral(" new site "));
    editor->url_field()->setStringValue(QStringLiteral("  new.example.com "));
    editor->save_link();
    plat::MainQueue::shared().pump();
    EXPECT_EQ(view().string(), QStringLiteral("see new site here"));
    // "new site" has eight characters and so fills 4 to 11. Both ends carry the new address, the
    // space at 12 carries none, and the caret stands there, right behind the link.
    EXPECT_EQ(link_at(4), QUrl("https://new.example.com"));
    EXPECT_EQ(link_at(11), QUrl("https://new.example.com"));
    EXPECT_FALSE(link_at(12));
    EXPECT_EQ(view().selectedRange(), Range(12, 0));
    EXPECT_FALSE(controller->link_popover()->isShown());

    // A single undo has to bring back the old text and the old address together.
    undo();
    EXPECT_EQ(view().string(), QStringLiteral("see site here"));
    EXPECT_EQ(link_at(5), QUrl("https://old.example.com"));
}

TEST_F(LinkTest, PopoverSaveAndRemoveEdgeCases) {
    // An address that is no URL beeps and keeps the popover open.
    load_link(plat::url_value(QUrl("https://old.example.com")));
    controller->content_edit_link_at_index(5);
    auto editor = open_editor();
    ASSERT_TRUE(editor);
    editor->url_field()->setStringValue(QStringLiteral("file:///nowhere"));
    // A refused address leaves both the text and the popover alone, so the same editor is used
    // again for the next attempt.
    editor->save_link();
    EXPECT_TRUE(controller->link_popover()->isShown());
    EXPECT_EQ(view().string(), QStringLiteral("see site here"));

    // An empty title writes the address as typed.
    editor->title_field()->setStringValue(QString());
    editor->url_field()->setStringValue(QStringLiteral("example.org"));
    editor->save_link();
    // The text shows what was typed, without a scheme, while the link below it has https added.
    EXPECT_EQ(view().string(), QStringLiteral("see example.org here"));
    EXPECT_EQ(link_at(4), QUrl("https://example.org"));

    // Remove Link with an empty title keeps the text and drops the link.
    load_link(plat::url_value(QUrl("https://old.example.com")));
    controller->content_edit_link_at_index(5);
    editor = open_editor();
    ASSERT_TRUE(editor);
    editor->title_field()->setStringValue(QString());
    editor->remove_link();
    EXPECT_EQ(view().string(), QStringLiteral("see site here"));
    EXPECT_FALSE(link_at(5));
    // Position 8 is the end of "site" (4 + 4), so the caret is placed behind the text that lost
    // its link.
    EXPECT_EQ(view().selectedRange(), Range(8, 0));
}

TEST_F(LinkTest, CommandKWithoutALinkOpensNothing) {
    press_command_k();
    EXPECT_FALSE(open_editor());
    load_link(plat::url_value(QUrl("https://example.com")));
    // The caret stands within "see", outside the link, although the same paragraph holds one.
    view().setSelectedRange({1, 0});
    press_command_k();
    EXPECT_FALSE(open_editor());
    // At the very end of a text that ends with a link, that link opens.
    plat::ValueMap linked = body_attributes();
    linked.insert(plat::AttributeKey::Link, plat::url_value(QUrl("https://end.example.com")));
    load(plat::AttributedString(QStringLiteral("end"), linked));
    // Position 3 is the length of the text, so there is no character there to read a link from;
    // the one before the caret has to count.
    view().setSelectedRange({3, 0});
    press_command_k();
    ASSERT_TRUE(open_editor());
    EXPECT_EQ(open_editor()->link_range(), Range(0, 3));
}

// url_from_string() is static and needs no window, so this test does without the fixture.
TEST(LinkAddress, TypedAddressesBecomeUrlsOrNothing) {
    struct Case {
        const char* typed;
        const char* url; // "" for none
    };
    // Space around the address is dropped, a space within it is encoded, and a missing scheme
    // becomes https. Existing http and mailto schemes stay, while a file address and blank input
    // give no URL.
    const Case cases[] = {
        {"  example.com \n", "https://example.com"},
        {"mailto:me@example.com", "mailto:me@example.com"},
        {"file:///etc/passwd", ""},
        {"https://example.com/a b", "https://example.com/a%20b"},
        {"", ""},
        {"   ", ""},
        {"http://example.com/x?y=1", "http://example.com/x?y=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<QUrl> url = VDLLinkEditController::url_from_string(QString::fromUtf8(c.typed));
        // Fully encoded, because the default form of QUrl would print the "%20" as a space again.
        // No URL and the expected "" both become an empty string.
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), QString::fromUtf8(c.url));
    }
}

TEST_F(LinkTest, ContextMenuOfALinkStartsWithEditLink) {
    load_link(plat::url_value(QUrl("https://example.com")));
    // A fresh menu of two items for each call, since the controller may change the menu it is
    // given.
    const auto make_menu = [] {
        auto menu = std::make_shared<plat::Menu>();
        menu->addItem(std::make_shared<plat::MenuItem>(QStringLiteral("Font")));
        menu->addItem(std::make_shared<plat::MenuItem>(QStringLiteral("Copy")));
        return menu;
    };
    const plat::Event click;
    auto menu = controller->textView_menu(view(), make_menu(), click, 5);
    // Edit Link and a separator come on top of the two items given, which makes four. Font at
    // index 2 is hidden but not removed, so it still counts.
    ASSERT_EQ(menu->numberOfItems(), 4);
    EXPECT_EQ(menu->items()[0]->title(), QStringLiteral("Edit Link…"));
    EXPECT_TRUE(menu->items()[1]->isSeparatorItem());
    EXPECT_TRUE(menu->items()[2]->isHidden());
    // Performs the item through its own target and action, so the test also shows that both are
    // set up to open the editor.
    menu->items()[0]->target()->tryToPerform(menu->items()[0]->action(), menu->items()[0].get());
    EXPECT_TRUE(open_editor());

    // Index 1 is plain text, so the menu keeps its two items.
    menu = controller->textView_menu(view(), make_menu(), click, 1);
    EXPECT_EQ(menu->numberOfItems(), 2);
}

TEST_F(LinkTest, PointerShowsTheHandOverLinksTheBeamOverTextTheArrowBelow) {
    load_link(plat::url_value(QUrl("https://example.com")));
    // The points are worked out in the view, but the controller is asked in window coordinates, so
    // they are converted first.
    const auto at = [&](plat::Point point) {
        return controller->content_cursor_at_point(view().convertPoint_toView(point, nullptr));
    };
    EXPECT_EQ(at(character_rect(5).center()), plat::Cursor::pointingHandCursor());
    EXPECT_EQ(at(character_rect(1).center()), plat::Cursor::IBeamCursor());
    const plat::Rect line = character_rect(1);
    // Below the last line, still over the text view (at least 80 points tall).
    EXPECT_EQ(at({line.mid_x(), line.max_y() + 25}), plat::Cursor::arrowCursor());
}

TEST_F(LinkTest, ClickOnALinkIconOpensTheEditorAndADoubleClickIsSwallowed) {
    load_link(plat::url_value(QUrl("https://example.com")));
    // Index 7 is the last character of "site", the one that carries the icon of the link.
    const plat::Rect icon = view().klp_layoutManager()->klp_link_icon_rect(7);
    ASSERT_FALSE(icon.empty()); // placed by the deferred update after loading
    // A caret at 0 makes a selection visible: if the double click selected a word, the range
    // checked below would no longer be empty.
    view().setSelectedRange({0, 0});
    click_at(icon.center(), 2);
    EXPECT_FALSE(open_editor());
    EXPECT_EQ(view().selectedRange(), Range(0, 0));
    click_at(icon.center(), 1);
    ASSERT_TRUE(open_editor());
    // The range covers all of "site", four characters from 4 on, although the click was on the
    // icon. The address itself is not opened.
    EXPECT_EQ(open_editor()->link_range(), Range(4, 4));
    EXPECT_TRUE(desktop.isEmpty());
}

TEST_F(LinkTest, LinkIconsFollowEditsOnTheNextTurnOnly) {
    load_link(plat::url_value(QUrl("https://example.com")));
    // The icon is marked by an attribute on one character, so its mere presence tells where the
    // mark is.
    const auto icon_at = [&](plat::Index index) {
        return !view().textStorage()->attribute(QStringLiteral("custom_link_icon"), index).is_null();
    };
    ASSERT_TRUE(icon_at(7));
    // The link grows over " he" in three edits: the mark moves to its new
    // last character once the turn ends, not before.
    const auto storage = view().textStorage();
    // Links the characters 8, 9 and 10, each in its own pair of beginEditing and endEditing, so
    // the storage sees three separate edits. The link then covers 4 to 10, and 10 is its last
    // character.
    for (plat::Index i = 8; i < 11; ++i) {
        storage->beginEditing();
        storage->addAttribute(plat::AttributeKey::Link, plat::url_value(QUrl("https://example.com")), {i, 1});
        storage->endEditing();
    }
    // Before the queue is pumped the mark still stands at its old place, which shows that the
    // edits only schedule the update.
    EXPECT_FALSE(icon_at(10));
    EXPECT_TRUE(icon_at(7));
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(icon_at(10));
    EXPECT_FALSE(icon_at(7));
    // The update's own changes start no further update: the queue runs dry.
    std::size_t ran = 1;
    // pump() returns how many jobs it ran. Starting at 1 lets the loop begin, and it ends with the
    // first turn that finds nothing. An update that kept scheduling another would still leave the
    // count above zero after four turns.
    for (int turn = 0; turn < 4 && ran > 0; ++turn)
        ran = plat::MainQueue::shared().pump();
    EXPECT_EQ(ran, 0u);
}

TEST_F(LinkTest, LinkCommandFromAMenuReachesTheEditorThroughTheResponderChain) {
    KLPActions::shared().InitializeActions();
    load_link(plat::url_value(QUrl("https://example.com")));
    view().setSelectedRange({5, 0});
    plat::MenuItem item(QStringLiteral("Link"), QStringLiteral("klp_action:"));
    // The action "klp_action:" is shared by the catalogue's commands, so the represented object is
    // what tells the receiver that a link is meant. The catalogue must be filled before
    // get_action() is asked.
    item.setRepresentedObject(KLPActions::shared().get_action(KLPActionType::link));
    ASSERT_TRUE(view().tryToPerform(item.action(), &item));
    ASSERT_TRUE(open_editor());
    EXPECT_EQ(open_editor()->link_range(), Range(4, 4));
}

TEST_F(LinkTest, OpenButtonFollowsTheSameRuleAsAClick) {
    load_link(plat::url_value(QUrl("https://example.com")));
    controller->content_edit_link_at_index(5);
    const auto editor = open_editor();
    ASSERT_TRUE(editor);
    // Only the field is changed and nothing is saved, so the address that opens must come from
    // what is typed there and not from the link in the text.
    editor->url_field()->setStringValue(QStringLiteral("example.org/page"));
    editor->open_link();
    EXPECT_EQ(desktop, QStringList{QStringLiteral("https://example.org/page")});
    answer = plat::ModalResponse::SecondButton;
    editor->url_field()->setStringValue(QStringLiteral("smb://server.example/share"));
    editor->open_link();
    EXPECT_EQ(questions.size(), 1);
    // Still the one address from before: the declined question added nothing.
    EXPECT_EQ(desktop.size(), 1);
    // The count belongs to the whole application, so the test compares it with its value just
    // before the call.
    const int beeps = plat::Application::shared().beepCount();
    editor->url_field()->setStringValue(QStringLiteral("   "));
    editor->open_link();
    EXPECT_EQ(plat::Application::shared().beepCount(), beeps + 1);
    EXPECT_EQ(view().string(), QStringLiteral("see site here"));
}

TEST_F(LinkTest, CursorRectanglesGiveTheHandOverLinksAndTheBeamOverText) {
    load_link(plat::url_value(QUrl("https://example.com")));
    // Has the window work out its cursor rectangles again after the text was loaded. Unlike the
    // pointer test above, which asks the controller, this one asks the window.
    window->invalidateCursorRectsForView(&view());
    const auto at = [&](plat::Point point) {
        return window->cursorAtPoint(view().convertPoint_toView(point, nullptr));
    };
    EXPECT_EQ(at(character_rect(5).center()), plat::Cursor::pointingHandCursor());
    EXPECT_EQ(at(character_rect(1).center()), plat::Cursor::IBeamCursor());
    // The icon behind the link, grown by two points, shows the hand too.
    const plat::Rect icon = view().klp_layoutManager()->klp_link_icon_rect(7);
    ASSERT_FALSE(icon.empty());
    // One point to the right of the icon's edge lies outside the icon but within the area grown
    // around it.
    EXPECT_EQ(at({icon.max_x() + 1, icon.mid_y()}), plat::Cursor::pointingHandCursor());
}

// MARK: Addresses typed key by key

namespace {

// "text{url}" for each link run of `text`, in order.
QStringList links_of(const plat::AttributedString& text) {
    QStringList links;
    // Each run gives the text it covers as well as its address, so a link over only part of an
    // address shows up as shortened text.
    text.enumerateAttribute(
        plat::AttributeKey::Link, {0, text.length()}, 0, [&](const plat::Value& value, Range run, bool&) {
            if (const std::optional<QUrl> url = plat::link_url(value))
                links << text.string().mid(run.location, run.length) + u'{' + url->toString() + u'}';
        });
    return links;
}

QString markdown_of(const plat::AttributedString& text) {
    return KLPMarkdownExportHelper::util_markdown_from_attributed_string(text).string();
}

// Types into a note whose time moves on only through advance(), so a test decides which timers run
// between two keys.
class TypedAddressTest : public window_test::ClockedNoteWindowTest {
protected:
    // Typed as a person types: one key every `seconds`, the pane's timers
    // (its saves among them) running in between.
    void type_slowly(const QString& text, double seconds) {
        // A line break is sent as the Return key with "\r", and space has a key code of its own.
        // Other characters go by their text alone, with an unknown key code.
        for (QChar c : text) {
            if (c == u'\n')
                key(plat::KeyCode::Return, QStringLiteral("\r"));
            else
                key(c == u' ' ? plat::KeyCode::Space : plat::KeyCode::Unknown, QString(c));
            advance(seconds);
        }
    }
    // The note as it was saved, read back from its file.
    plat::AttributedString saved() const {
        // Opens the file as a second document, so the result comes from the disk and not from the
        // open note. The pane must have saved before this is called.
        plat::Error error;
        auto reread =
            KLPDocument::initWithContentsOfURL(pane->document()->fileURL(), window_test::NoteType, &error);
        // An EXPECT, since an ASSERT cannot be used in a function that returns a value. If reading
        // fails, an empty text is returned and null is not dereferenced.
        EXPECT_TRUE(reread) << error.description.toStdString();
        return reread ? plat::AttributedString(*reread->document_controller()->doc_text_storage())
                      : plat::AttributedString();
    }
    // What the whole-text pass makes of `markdown`.
    plat::AttributedString formatted(const QString& markdown) const {
        // Uses the typing attributes of the same view, so a comparison with typed text starts from
        // equal attributes.
        return KLPMarkdownParserUtilities::attributed_string_integrated_assets(
            markdown, nullptr, view().original_typing_attributes());
    }
    // Undoes the typing as it counts, so it belongs at the end of a test. The name is read before
    // each undo because it describes the step about to be undone. The limit of 200 ends the loop
    // if undoing keeps producing new steps.
    int markdown_undo_steps() {
        int steps = 0;
        const auto undo = view().undoManager();
        for (int i = 0; i < 200 && undo->canUndo(); ++i) {
            steps += undo->undoActionName() == QStringLiteral("Markdown");
            undo->undo();
            plat::MainQueue::shared().pump();
        }
        return steps;
    }
};

} // namespace

TEST_F(TypedAddressTest, TypedAddressIsLinkedWholeAndSavedAsTheWholeTextPassFormatsIt) {
    struct Case {
        const char* typed;
        double seconds; // between keys
        const char* links;
    };
    // A space, a comma, a full stop or a line break after the address must stay outside the link.
    // Addresses without a scheme get http, and a mail address gets mailto. The first text is typed
    // at two speeds, so timers fall at different places within the word.
    const Case cases[] = {
        // Regression: stored as "[https://e](https://e)xample.org/page".
        {"see https://example.org/page now", 0.03, "https://example.org/page{https://example.org/page}"},
        {"see https://example.org/page now", 0.15, "https://example.org/page{https://example.org/page}"},
        {"at www.example.org/a_b, then", 0.03, "www.example.org/a_b{http://www.example.org/a_b}"},
        {"see example.com/x\nnext", 0.03, "example.com/x{http://example.com/x}"},
        {"mail ann@example.org now", 0.03, "ann@example.org{mailto:ann@example.org}"},
        {"two https://a.example.org/1 and b.example.com/2. End", 0.03,
         "https://a.example.org/1{https://a.example.org/1} b.example.com/2{http://b.example.com/2}"},
    };
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        SCOPED_TRACE(typed.toStdString() + " at " + std::to_string(c.seconds));
        open_note();
        type_slowly(typed, c.seconds);
        // Checked once before the save and again on the stored note below, so a link that goes
        // wrong only in saving can be told apart.
        EXPECT_EQ(links_of(*view().textStorage()).join(u' '), QString::fromUtf8(c.links));
        advance(2); // the pane's save of the typing
        const plat::AttributedString stored = saved();
        EXPECT_EQ(stored.string(), typed);
        EXPECT_EQ(links_of(stored).join(u' '), QString::fromUtf8(c.links));
        // Linking key by key and formatting the whole text at once must give the same Markdown.
        EXPECT_EQ(markdown_of(stored), markdown_of(formatted(typed)));
        // Each case opens a note of its own, so the old one is closed and its queued work finished
        // before the next begins.
        pane->document()->window()->close();
        pane->document()->force_close();
        plat::MainQueue::shared().pump();
    }
}

TEST_F(TypedAddressTest, AddressIsLinkedOnceItsWordEndsInOneUndoStep) {
    open_note();
    // The full stop and the caret directly behind the address mean that the word may still go on,
    // so no link is made yet.
    type(QStringLiteral("see https://example.org/page."));
    EXPECT_TRUE(links_of(*view().textStorage()).isEmpty()) << "the caret still ends the address's word";
    type(QStringLiteral(" "));
    EXPECT_EQ(links_of(*view().textStorage()),
              QStringList{QStringLiteral("https://example.org/page{https://example.org/page}")});
    EXPECT_EQ(view().undoManager()->undoActionName(), QStringLiteral("Markdown"));
    // Takes back only the link. The typed text stays, including the space that set off the
    // linking.
    view().undoManager()->undo();
    plat::MainQueue::shared().pump();
    EXPECT_EQ(text(), QStringLiteral("see https://example.org/page. "));
    EXPECT_TRUE(links_of(*view().textStorage()).isEmpty());
    // Counts what is left after that undo: zero means the link was made in one step and not first
    // over a shorter piece of the address.
    EXPECT_EQ(markdown_undo_steps(), 0) << "no link was made on the way";
}

TEST_F(TypedAddressTest, LinkedAddressTypedOnIsLinkedAgainWhole) {
    // A link made from what an address was, then typed on at its end and in
    // its middle; and a note that holds such a link from before.
    open_note();
    type(QStringLiteral("see https://example.org now"));
    // The address starts at 4 and has 19 characters, so 23 is its end, right behind the linked
    // text.
    view().setSelectedRange({23, 0});
    type(QStringLiteral("/page"));
    EXPECT_EQ(links_of(*view().textStorage()),
              QStringList{QStringLiteral("https://example.org/page{https://example.org/page}")});
    // Position 19 lies behind "example" (4 + 8 for the scheme + 7), in the middle of the linked
    // address. The link must follow the changed text, not keep the old address.
    view().setSelectedRange({19, 0});
    type(QStringLiteral("s"));
    EXPECT_EQ(text(), QStringLiteral("see https://examples.org/page now"));
    EXPECT_EQ(links_of(*view().textStorage()),
              QStringList{QStringLiteral("https://examples.org/page{https://examples.org/page}")});

    plat::MutableAttributedString cut(QStringLiteral("see https://example.org/page now"),
                                      view().original_typing_attributes());
    // Links only the first nine characters of the address, to just those nine characters as a URL.
    cut.addAttribute(plat::AttributeKey::Link, plat::url_value(QUrl(QStringLiteral("https://e"))), {4, 9});
    editor().assign_content_controller(cut);
    // Position 32 is the end of the text. The "!" is typed behind "now" and does not touch the
    // address, yet the short link must be replaced by one over the whole address.
    view().setSelectedRange({32, 0});
    type(QStringLiteral("!"));
    EXPECT_EQ(links_of(*view().textStorage()),
              QStringList{QStringLiteral("https://example.org/page{https://example.org/page}")});
}

TEST_F(TypedAddressTest, ChosenLinksOverAnAddressStayAsTheyAre) {
    open_note();
    plat::MutableAttributedString chosen(QStringLiteral("see example.org now"),
                                         view().original_typing_attributes());
    // Covers "example" alone and leads to an address that differs from the text below it. That
    // sets it apart from the cut link in the test above, whose address was its own text, so it
    // must stay.
    chosen.addAttribute(plat::AttributeKey::Link,
                        plat::url_value(QUrl(QStringLiteral("https://docs.example.com"))), {4, 7});
    editor().assign_content_controller(chosen);
    // Typing at the end, position 19, has the paragraph looked at again. Neither the chosen link
    // nor the unlinked rest of the address may change.
    view().setSelectedRange({19, 0});
    type(QStringLiteral("!"));
    EXPECT_EQ(links_of(*view().textStorage()),
              QStringList{QStringLiteral("example{https://docs.example.com}")});
}
