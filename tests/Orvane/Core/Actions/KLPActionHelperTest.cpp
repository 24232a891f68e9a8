// Command dispatch on the headless text view: every command of the catalogue
// reaches its handler (a formatting helper, a transformation, an attachment
// insertion, the content controller, the undo manager or the view), the
// commands with a selector of their own run nothing here, and line commands
// restyle their lines and two more on each side.

#include "Orvane/Core/Actions/KLPActionHelper.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Actions/KLPActions.h"
#include "Orvane/Core/Formatting/KLPUndoManager.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/TextView/KLPEditingServices.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Menu.h"
#include "tests/Orvane/Core/Attachments/TestTextView.h"
#include "tests/Orvane/Core/TextView/EditingTestSupport.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using editor_test::body;
using editor_test::range_text;
using plat::AttributedString;
using plat::Range;

namespace {

// The headless view with an undo manager and a record of inserted text.
class CommandView : public TestTextView {
public:
    using TestTextView::TestTextView;
    std::shared_ptr<KLPUndoManager> undo = std::make_shared<KLPUndoManager>();
    QStringList inserted;
    std::shared_ptr<plat::UndoManager> klp_undo_manager() const override { return undo; }
    void klp_insert_text(const QString& text) override { inserted << text; }
};

// Also serves the commands that need the application's interface, and
// records them.
class CommandController : public RecordingContentController, public KLPContentCommandsProtocol {
public:
    void content_document_stats(plat::UserInterfaceItem* sender) override {
        record("content_document_stats", sender);
    }
    void content_attach_panel_file(plat::UserInterfaceItem* sender) override {
        record("content_attach_panel_file", sender);
    }
    void content_link(plat::UserInterfaceItem* sender) override { record("content_link", sender); }
    void content_choose_color(plat::UserInterfaceItem* sender) override {
        record("content_choose_color", sender);
    }
    void content_choose_theme(plat::UserInterfaceItem* sender) override {
        record("content_choose_theme", sender);
    }
    void content_elaborate_type(plat::UserInterfaceItem* sender) override {
        record("content_elaborate_type", sender);
    }
    void content_jot_draw(plat::UserInterfaceItem* sender, std::optional<Range> attachment_range,
                          const QString& base_dir) override {
        calls << QStringLiteral("content_jot_draw(") + (sender ? "sender" : "nil") + ", " +
                     (attachment_range ? range_text(*attachment_range) : QStringLiteral("nil")) + ", " +
                     (base_dir.isNull() ? QStringLiteral("nil") : base_dir) + ")";
    }

private:
    void record(const char* name, plat::UserInterfaceItem* sender) {
        calls << QLatin1String(name) + (sender ? "(sender)" : "(nil)");
    }
};

class KLPActionHelperTest : public ::testing::Test {
protected:
    KLPActionHelperTest() {
        KLPActions::shared().InitializeActions();
        KLPEditingServices::Services services;
        services.restyle = [this](KLPTextViewProtocol&, Range range) {
            events << "restyle" + range_text(range);
        };
        services.share_os = [this](plat::UserInterfaceItem* sender, KLPTextViewProtocol&) {
            events << QStringLiteral("share_os(%1)").arg(sender ? "sender" : "nil");
        };
        services.copy_as_markdown = [this](KLPTextViewProtocol&) { events << "copy_as_markdown"; };
        KLPEditingServices::set_services(std::move(services));
    }
    ~KLPActionHelperTest() override {
        KLPEditingServices::set_services(KLPEditingServices::default_services());
    }

    void use(const QString& text, Range selection) {
        view = std::make_shared<CommandView>(AttributedString(text, body()));
        view->undo->setText_view(view);
        view->undo->setGroupsByEvent(false);
        view->setOriginal_typing_attributes(body());
        view->selection = selection;
        controller = std::make_shared<CommandController>();
        controller->setText_view(view);
        controller->setOrvane_configuration(configuration);
        controller->setDocument_controller_proxy(document);
        view->setContent_controller(controller);
        events.clear();
    }
    // Runs one command as one undo step (undo and redo outside any step).
    void run(unsigned type, plat::UserInterfaceItem* sender = nullptr) {
        const auto action = KLPActions::shared().get_action(KLPActionType{type});
        ASSERT_TRUE(action) << type;
        const bool step = type != 3100 && type != 3101;
        if (step)
            view->undo->beginUndoGrouping();
        KLPActionHelper::util_action_obj(sender, action, *view);
        if (step)
            view->undo->endUndoGrouping();
    }
    // What a command did, in a few words: the controller's and the services'
    // calls, the text inserted, the undo step, and whether the text changed.
    QString effect(const QString& before) const {
        QStringList parts = controller->calls;
        parts << events;
        for (const QString& text : view->inserted)
            parts << "insert " + text;
        if (view->undo->canUndo())
            parts << "undo " + view->undo->undoActionName();
        if (view->klp_string() != before)
            parts << "text changed";
        return parts.join("; ");
    }

    plat::ScopedFontDatabase fonts{themes_test::pinned_fonts()};
    std::shared_ptr<CommandView> view;
    std::shared_ptr<CommandController> controller;
    std::shared_ptr<RecordingDocumentController> document = std::make_shared<RecordingDocumentController>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    QStringList events;
};

} // namespace

TEST_F(KLPActionHelperTest, EveryCatalogueCommandReachesItsHandler) {
    // Over "Beta alpha" of "Beta alpha\nGamma\n"; the line commands restyle
    // the whole (short) text.
    const std::map<unsigned, QString> expected{
        {10, "restyle{0, 17}; undo Heading"},
        {11, "restyle{0, 17}; undo Heading"},
        {12, "restyle{0, 17}; undo Heading"},
        {13, "restyle{0, 17}; undo Heading"},
        {14, "restyle{0, 17}; undo Heading"},
        {15, "restyle{0, 17}; undo Heading"},
        {16, "restyle{0, 17}; undo Paragraph"},
        {20, "undo Bold"},
        {21, "undo Italic"},
        {22, "undo Underline"},
        {23, "undo Strike"},
        {30, "restyle{0, 19}; undo Decimal List; text changed"},
        {31, "restyle{0, 19}; undo List; text changed"},
        {32, "restyle{0, 19}; undo CheckBox List; text changed"},
        {33, "restyle{0, 18}; undo Blockquote; text changed"},
        {34, "restyle{0, 18}; undo Codeblock; text changed"},
        {35, "undo Code; text changed"},
        {36, "undo Table; text changed"},
        {37, "undo Mathjax; text changed"},
        {38, "undo Chart; text changed"},
        {39, "content_jot_draw(sender, nil, nil)"},
        {91, "content_attach_panel_file(sender)"},
        {92, "content_link(sender)"},
        {93, "undo Line; text changed"},
        {94, "content_document_stats(sender)"},
        {100, "undo Upper Case; text changed"},
        {101, "undo Lower Case; text changed"},
        {102, "undo Title Case; text changed"},
        {103, "undo Sort Ascending; text changed"},
        {104, "undo Sort Descending; text changed"},
        {106, "undo Sentence Case; text changed"},
        {107, "undo Make One Paragraph; text changed"},
        {200, "show_note_attachment(attachment, {0, 0, 0, 0}); undo Note; text changed"},
        {2200, "share_os(sender)"},
        {2500, "copy_as_markdown"},
        {4001, "insert -"},
        {4002, "insert #"},
        {4003, "insert *"},
        {4004, "insert ?"},
        {5000, "content_elaborate_type(sender)"},
        {5001, "content_choose_color(sender)"},
        {5002, "content_choose_theme(sender)"},
    };
    // Separators, and the commands a selector of their own performs.
    const std::set<unsigned> nothing{1,    1000, 1001, 1002, 1003, 1004, 1005, 2002, 2003,
                                     2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012,
                                     2013, 2014, 2015, 2016, 2017, 3000, 3300};
    // Undo and redo (3100, 3101), removing duplicates and blank lines (105,
    // 108) have tests of their own below.
    const std::set<unsigned> elsewhere{105, 108, 3100, 3101};

    const QString text = QStringLiteral("Beta alpha\nGamma\n");
    for (const auto& [named, action] : KLPActions::shared().key_actions().asKeyValueRange()) {
        const unsigned type = klp_action_number(named);
        SCOPED_TRACE(type);
        if (elsewhere.count(type))
            continue;
        use(text, {0, 10});
        plat::MenuItem sender;
        run(type, &sender);
        if (nothing.count(type)) {
            EXPECT_EQ(effect(text), "");
            continue;
        }
        ASSERT_TRUE(expected.count(type)) << "a catalogue command without an expected handler";
        EXPECT_EQ(effect(text), expected.at(type));
    }

    struct Row {
        unsigned type;
        QString text, after, undo_name;
    } lines[] = {
        {105, "a\n\na\n\n", "a\n\n", "Remove Duplicates"},
        {108, "a\n\na\n\n", "a\na\n", "Remove White Lines"},
    };
    for (const Row& row : lines) {
        SCOPED_TRACE(row.type);
        use(row.text, {0, row.text.size()});
        run(row.type);
        EXPECT_EQ(view->klp_string(), row.after);
        EXPECT_EQ(view->undo->undoActionName(), row.undo_name);
    }
}

TEST_F(KLPActionHelperTest, UndoAndRedoCommandsUseTheViewsUndoManager) {
    const QString text = QStringLiteral("Beta alpha\n");
    use(text, {0, 4});
    run(100);
    ASSERT_EQ(view->klp_string(), "BETA alpha\n");
    run(3100);
    EXPECT_EQ(view->klp_string(), text);
    run(3101);
    EXPECT_EQ(view->klp_string(), "BETA alpha\n");
    // With nothing to undo the command does nothing.
    use(text, {0, 4});
    run(3100);
    run(3101);
    EXPECT_EQ(view->klp_string(), text);
}

TEST_F(KLPActionHelperTest, LineCommandsRestyleTheirLinesAndTwoMoreEachSide) {
    // Lines of 3 characters: line n starts at 3n.
    const QString text = QStringLiteral("l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\n");
    use(text, {10, 1});
    run(10);
    EXPECT_EQ(events, QStringList{"restyle{3, 15}"}) << "lines 1 to 5 around the heading on line 3";

    // The code block adds a tab: the growth widens the range it starts from.
    use(text, {9, 4});
    run(34);
    EXPECT_EQ(events, QStringList{"restyle{3, 20}"});

    // A paragraph that removes the list marks of line 3 ("-\tl3\n", 9 to
    // 13) shrinks the text by 2: the old selection, capped, now reaches into
    // line 4, so lines 1 to 6 are restyled.
    use(text, {9, 2});
    run(31);
    ASSERT_EQ(view->klp_string().mid(11, 3), "l3\n");
    events.clear();
    view->selection = {9, 5};
    run(16);
    EXPECT_EQ(view->klp_string(), text);
    EXPECT_EQ(events, QStringList{"restyle{3, 18}"});

    // Commands that do not change whole lines restyle nothing.
    for (unsigned type : {20u, 100u, 92u}) {
        use(text, {9, 2});
        run(type);
        EXPECT_TRUE(events.isEmpty()) << type;
    }
}

TEST_F(KLPActionHelperTest, TypesOutsideTheTableDoNothing) {
    const QString text = QStringLiteral("Beta\n");
    for (unsigned type : {0u, 17u, 19u, 29u, 95u, 109u, 199u, 2000u, 2100u, 9999u}) {
        SCOPED_TRACE(type);
        use(text, {0, 4});
        auto action = std::make_shared<KLPActionObject>();
        action->setAction_type(KLPActionType{type});
        KLPActionHelper::util_action_obj(nullptr, action, *view);
        EXPECT_EQ(effect(text), "");
    }
    EXPECT_TRUE(KLPActionHelper::util_action_restyles(KLPActionType::h1));
    EXPECT_TRUE(KLPActionHelper::util_action_restyles(KLPActionType::code_block));
    EXPECT_FALSE(KLPActionHelper::util_action_restyles(KLPActionType::code_web));
    EXPECT_FALSE(KLPActionHelper::util_action_restyles(KLPActionType{17}));
    // No command at all.
    KLPActionHelper::util_action_obj(nullptr, nullptr, *view);
}

TEST_F(KLPActionHelperTest, InterfaceCommandsWithoutAControllerDoNothing) {
    use(QStringLiteral("Beta\n"), {0, 4});
    view->setContent_controller({});
    for (unsigned type : {39u, 91u, 92u, 94u, 5000u, 5001u, 5002u})
        run(type);
    EXPECT_TRUE(controller->calls.isEmpty());
}
