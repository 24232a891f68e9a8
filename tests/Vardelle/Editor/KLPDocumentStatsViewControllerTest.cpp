/*
 * Checks how a note's words, characters and lines are counted and shown, first on the controller
 * alone and then through the popover that hosts it. Each test puts its text into a fresh storage
 * behind a text view and hands that view to make_for or show. The results are read either from the
 * controller's own getters or back out of the laid-out fields, where a label and its value are
 * matched by row. Tests that expect an exact age for the last edit install a manual clock first,
 * so that real time passing cannot change the wording.
 */
#include "Vardelle/Editor/KLPDocumentStatsViewController.h"

#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Views/KLPTextField.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The range {0, 0} replaces nothing, so the text is inserted at the start of the empty storage
// before the view receives it.
std::shared_ptr<KLPMarkdownDummyTextView> text_view_with(const QString& text) {
    auto view = std::make_shared<KLPMarkdownDummyTextView>();
    auto storage = std::make_shared<plat::TextStorage>();
    storage->replaceCharactersInRange({0, 0}, text);
    view->setStorage(storage);
    return view;
}

// What the popover shows: each label's text mapped to the value beside it,
// read from the laid-out fields (labels at the left edge, values 100 points
// in, on the same row).
std::map<QString, QString> shown_rows(KLPDocumentStatsViewController& controller) {
    // Both maps are keyed by the top edge, so a label finds its value only if the two y positions
    // are exactly equal; a value slightly off its row lands under a key that no label has.
    std::map<double, QString> labels, values;
    for (const auto& subview : controller.view()->subviews()) {
        const auto field = std::dynamic_pointer_cast<KLPTextField>(subview);
        if (!field)
            continue;
        EXPECT_EQ(field->frame().size.width, 100);
        EXPECT_EQ(field->frame().size.height, 20);
        const double top = field->frame().origin.y;
        if (field->frame().origin.x == 0) {
            EXPECT_EQ(field->alignment(), plat::TextAlignment::Right) << field->stringValue().toStdString();
            labels[top] = field->stringValue();
        } else {
            EXPECT_EQ(field->frame().origin.x, 100);
            values[top] = field->stringValue();
        }
    }
    std::map<QString, QString> rows;
    // A label with nothing beside it gets an empty string from values[top], so its row stays in
    // the result and fails the caller's comparison rather than vanishing.
    for (const auto& [top, label] : labels)
        rows[label] = values[top];
    return rows;
}

TEST(KLPDocumentStatsViewController, CountsWordsTheirCharactersAndLines) {
    // Characters count only inside words: "Hi, you!  \t(ok)" gives 2 + 3 + 2 = 7. A final line
    // break ends its line without opening another, so "alpha\nbeta gamma\n" has 2 lines, while the
    // blank line inside "alpha\n\nbeta" counts and makes 3. The last case adds up as 4 units for
    // the first word, 2 for the surrogate pair and 1 for "b".
    struct Case {
        const char* name;
        QString text;
        std::uint64_t words, chars, lines;
    } cases[] = {
        {"three words, one and two spaces apart", "one two  three", 3, 11, 1},
        {"empty note", "", 0, 0, 0},
        {"last line ends with a line break", "alpha\nbeta gamma\n", 3, 14, 2},
        {"last line without a line break counts", "alpha\n\nbeta", 2, 9, 3},
        {"punctuation and blanks are not characters", "Hi, you!  \t(ok)", 3, 7, 1},
        {"a letter outside the BMP counts two code units", QStringLiteral("caf\u00e9 \U0001D49Cb"), 2, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = text_view_with(c.text);
        // The null document controller shows that the three counts come from the text view alone.
        auto controller = KLPDocumentStatsViewController::make_for(*view, nullptr);
        EXPECT_EQ(controller->words_count(), c.words);
        EXPECT_EQ(controller->char_count(), c.chars);
        EXPECT_EQ(controller->lines_count(), c.lines);
    }
}

TEST(KLPDocumentStatsViewController, ShowsTheFiveRowsOfTheNote) {
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    auto document = KLPDocument::create();
    auto doc = document->document_controller();
    doc->doc_preference()->setVersion(7);
    // 90 minutes hold one whole hour, and the remaining 30 minutes are dropped rather than rounded
    // up, hence "1 hour ago" below.
    doc->doc_preference()->setLast_edited_date(plat::Date(clock.wall_seconds() - 90 * 60));

    auto view = text_view_with("one two  three");
    auto controller = KLPDocumentStatsViewController::make_for(*view, doc);
    EXPECT_EQ(controller->document_controller_proxy(), doc);
    controller->view(); // loads the interface

    const std::map<QString, QString> expected = {
        {"Last Edit:", "1 hour ago"}, {"Words:", "3"}, {"Chars:", "11"}, {"Lines:", "1"}, {"Version:", "7"},
    };
    EXPECT_EQ(shown_rows(*controller), expected);

    // The rows stand 30 points apart from 20 points below the top.
    std::vector<double> tops;
    // The tops are collected in subview order without sorting, so the comparison also requires the
    // labels to have been added from top to bottom. The test x == 0 leaves out the values, which
    // start at 100.
    for (const auto& subview : controller->view()->subviews())
        if (subview->frame().origin.x == 0)
            tops.push_back(subview->frame().origin.y);
    EXPECT_EQ(tops, (std::vector<double>{20, 50, 80, 110, 140}));
}

TEST(KLPDocumentStatsViewController, LastEditIsRelativeWithinAnHourAheadElseADate) {
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    const double now = clock.wall_seconds();
    struct Case {
        const char* name;
        // Seconds added to the frozen time, negative for the past. An offset of -121 is two
        // minutes and one second, and the odd second is dropped.
        double offset;
        QString shown; // empty: a date, checked apart
    } cases[] = {
        {"90 minutes ago", -90 * 60, "1 hour ago"},       {"3 days ago", -3 * 86400, "3 days ago"},
        {"one second ago", -1, "1 second ago"},           {"2 minutes ago", -121, "2 minutes ago"},
        {"two hours ahead shows the date", 2 * 3600, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = KLPDocument::create();
        document->document_controller()->doc_preference()->setLast_edited_date(plat::Date(now + c.offset));
        auto view = text_view_with("x");
        auto controller = KLPDocumentStatsViewController::make_for(*view, document->document_controller());
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(controller->last_edit_string(), c.shown);
        } else {
            // The format of the date is left open: the text must be neither empty nor worded as a
            // past age.
            EXPECT_FALSE(controller->last_edit_string().endsWith("ago"))
                << controller->last_edit_string().toStdString();
            EXPECT_FALSE(controller->last_edit_string().isEmpty());
        }
    }
}

TEST(KLPDocumentStatsPopover, ShowsOneAtATimeAndCountsAgainAfterAnEdit) {
    auto window = std::make_shared<plat::Window>(plat::Rect{100, 100, 600, 400});
    auto anchor = std::make_shared<plat::View>(plat::Rect{10, 10, 30, 20});
    window->contentView()->addSubview(anchor);
    window->makeKeyAndOrderFront();

    auto text = text_view_with("one two  three");
    auto document = KLPDocument::create();
    // One object answers all three requests below, so each answer depends on whether the popover
    // it handed out before is still open.
    KLPDocumentStatsPopover stats;

    auto first = stats.show(*text, document->document_controller(), anchor.get(), anchor->bounds());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isShown());
    EXPECT_EQ(first->behavior(), plat::Popover::Behavior::Transient);
    EXPECT_EQ(first->contentSize(), (plat::Size{200, 200}));
    // shown_rows takes the concrete controller, so this cast also proves that the popover holds
    // the statistics and not some other content.
    auto shown = std::dynamic_pointer_cast<KLPDocumentStatsViewController>(first->contentViewController());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown_rows(*shown)["Words:"], "3");

    // While it is shown, asking again shows nothing more.
    EXPECT_FALSE(stats.show(*text, document->document_controller(), anchor.get(), anchor->bounds()));

    // An edit after it closed is counted by the next showing.
    first->close();
    // Inserts at the front of the same storage, leaving "four\nfive one two  three" behind the
    // unchanged text view.
    text->klp_textStorage()->replaceCharactersInRange({0, 0}, "four\nfive ");
    auto second = stats.show(*text, document->document_controller(), anchor.get(), anchor->bounds());
    ASSERT_TRUE(second);
    auto again = std::dynamic_pointer_cast<KLPDocumentStatsViewController>(second->contentViewController());
    const auto rows = shown_rows(*again);
    // Two words join the three, their 4 + 4 letters raise 11 characters to 19, and the inserted
    // break splits the text into 2 lines. Numbers kept from the first showing would still read 3,
    // 11 and 1.
    EXPECT_EQ(rows.at("Words:"), "5");
    EXPECT_EQ(rows.at("Chars:"), "19");
    EXPECT_EQ(rows.at("Lines:"), "2");
    second->close();
    window->close();
}

} // namespace
