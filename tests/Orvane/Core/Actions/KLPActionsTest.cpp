// The command catalogue: the lists of each menu and bar in order, lookups by
// type and by sender, the shared type 36, the dictionary form of a command,
// and the names of the actions commands send.

#include "Orvane/Core/Actions/KLPActions.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Platform/UI/Control.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"

#include <gtest/gtest.h>

namespace {

// Checks the shared command catalogue as data: which commands each menu and bar holds and in what
// order, how a command is found by type or by sender, and how a single command is written to a
// dictionary and read back. The fixture rebuilds the one shared catalogue before each of its
// tests, so they start from a filled table. The helper reduces a list to its type numbers, which
// lets a whole menu be compared at once. The KLPActionObjectTest cases skip the fixture and work
// on commands taken straight from their constructors.
QList<unsigned> types(const KLPActionList& list) {
    QList<unsigned> result;
    for (const auto& action : list)
        result << klp_action_number(action->action_type());
    return result;
}

class KLPActionsTest : public ::testing::Test {
protected:
    // The catalogue outlives a single test, so it is filled again here; pointers to commands taken
    // in one test mean nothing in the next.
    void SetUp() override { actions.InitializeActions(); }
    KLPActions& actions = KLPActions::shared();
};

} // namespace

TEST_F(KLPActionsTest, ListsComeOutInTheirOrder) {
    using Getter = KLPActionList (KLPActions::*)() const;
    // Each row pairs a getter with the exact numbers it must return. The comparison covers length,
    // order and repeats, so moving a command within a menu fails as much as dropping one.
    struct Row {
        const char* list;
        Getter getter;
        QList<unsigned> expected;
    } rows[] = {
        {"paragraph menu",
         &KLPActions::paragraph_menu_actions,
         {10, 11, 12, 16, 23, 1, 20, 21, 22, 1, 32, 31, 30, 92, 93, 1, 34, 36, 33, 37, 38, 1, 200, 91}},
        {"type menu", &KLPActions::type_menu_actions, {100, 101, 102, 106, 1, 103, 104, 105, 1, 107, 108}},
        {"buttons", &KLPActions::buttons_actions, {10, 11, 12, 16, 20, 21, 22, 23, 30,  31, 32,
                                                   92, 93, 91, 33, 34, 36, 37, 38, 200, 94}},
        {"export menu",
         &KLPActions::export_menu_actions,
         {2002, 2013, 2014, 2011, 2012, 2003, 2010, 2004, 2005, 2007, 2008, 2009}},
        {"export menu, small screens",
         &KLPActions::export_menu_actions_ios,
         {2002, 2011, 2003, 2010, 2004, 2005}},
        {"edit menu", &KLPActions::edit_menu_actions, {2500}},
        {"view menu", &KLPActions::view_menu_actions, {3000}},
        {"lock menu", &KLPActions::lock_menu_actions, {1000, 1002, 1005, 1003, 1004}},
        {"keyboard bar",
         &KLPActions::ios_keyboard_menu_actions,
         {3100, 3101, 4001, 4002, 3300, 10, 11, 12, 16, 3300, 20,  21, 22,   23,   3300, 31, 30,
          32,   3300, 92,   93,   33,   34, 36, 37, 38, 39,   200, 91, 3300, 5001, 5002, 94}},
        {"debug menu", &KLPActions::debug_menu_actions, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        EXPECT_EQ(types((actions.*row.getter)()), row.expected);
    }
    // Entries of one type in a list are one shared object.
    const KLPActionList paragraph = actions.paragraph_menu_actions();
    // Positions 5 and 9 both hold type 1. Comparing shared pointers compares addresses, so an
    // equal copy would not pass.
    EXPECT_EQ(paragraph[5], paragraph[9]);
    // Lists hand out the same objects as the lookup by type, so a change made through one is seen
    // through the other.
    EXPECT_EQ(paragraph[0], actions.get_action(KLPActionType::h1));
}

TEST_F(KLPActionsTest, CommandsCarryTheirTitlesKeysAndSelectors) {
    const auto h1 = actions.get_action(KLPActionType::h1);
    ASSERT_TRUE(h1);
    EXPECT_EQ(h1->name(), "Heading 1");
    EXPECT_EQ(h1->keyEq(), "1");
    EXPECT_EQ(h1->flags(), 0x100000);
    EXPECT_EQ(h1->btnTitle(), "H1");
    EXPECT_EQ(h1->selector(), KLPSelector::klp_action);
    EXPECT_EQ(actions.get_action(KLPActionType::bold)->btnTag(), 2);
    // Both carry 0x100000 as the heading does, and differ in the second bit: 0x20000 here, 0x80000
    // for the lowercase command.
    EXPECT_EQ(actions.get_action(KLPActionType::uppercase)->flags(), 0x120000);
    EXPECT_EQ(actions.get_action(KLPActionType::lowercase)->flags(), 0x180000);
    EXPECT_EQ(actions.get_action(KLPActionType::insert_hashtag)->name(), "#");
    EXPECT_EQ(actions.get_action(KLPActionType::export_markdown)->file_extension(), "md");
    // Export commands carry a selector of their own instead of the common klp_action, so the type
    // number is not what routes them.
    EXPECT_EQ(actions.get_action(KLPActionType::export_markdown)->selector(),
              KLPSelector::doc_export_markdown);
    EXPECT_EQ(actions.get_action(KLPActionType::outline_toggle)->selector(), KLPSelector::doc_outline_toggle);

    // Two commands share Command-I.
    for (unsigned type : {93u, 94u}) {
        // A key equivalent with its flags does not identify a command; only the type number tells
        // these two apart.
        EXPECT_EQ(actions.get_action(KLPActionType{type})->keyEq(), "I");
        EXPECT_EQ(actions.get_action(KLPActionType{type})->flags(), plat::Command);
    }
}

TEST_F(KLPActionsTest, TypeThirtySixIsTheTableAttachmentAndByNameCommandsAreNotTabled) {
    // The lookup keeps one command per type. The klp_action selector shows which of the two
    // claimants to 36 is found: the attachment, not the one that opens the table panel.
    const auto table = actions.get_action(KLPActionType::table);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name(), "Table");
    EXPECT_EQ(table->btnTitle(), "Table");
    EXPECT_TRUE(table->keyEq().isEmpty());
    EXPECT_EQ(table->selector(), KLPSelector::klp_action);
    // The table-panel command exists only by its constructor.
    EXPECT_EQ(KLPActions::table()->selector(), KLPSelector::orderFrontTablePanel);

    // A type without an entry answers null, so callers have to test the result. That holds even
    // for 2000, which exportx() does carry.
    for (unsigned type : {2000u, 2001u, 2100u, 0u, 17u})
        EXPECT_FALSE(actions.get_action(KLPActionType{type})) << type;
    EXPECT_EQ(klp_action_number(KLPActions::exportx()->action_type()), 2000u);
    // The map is keyed by type, so the two commands of type 36 take one entry: 72 - 1 = 71.
    EXPECT_EQ(actions.key_actions().size(), 71) << "72 commands, two of them type 36";
}

TEST_F(KLPActionsTest, ActionsFromTypesKeepsRepeatsAndSkipsUnknownTypes) {
    // The unknown 99 in the middle is dropped and leaves no null entry behind: three types go in,
    // two commands come out, and the list can be walked without null checks.
    const KLPActionList list =
        actions.actions_from_types({KLPActionType::separator, KLPActionType{99}, KLPActionType::separator});
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], list[1]);
    EXPECT_EQ(list[0]->name(), "Separator");
}

TEST_F(KLPActionsTest, InitializingAgainBuildsNewObjects) {
    // Holding this pointer keeps the old command alive, so its address cannot be reused and the
    // inequality below is reliable.
    const auto before = actions.get_action(KLPActionType::bold);
    actions.InitializeActions();
    EXPECT_NE(actions.get_action(KLPActionType::bold), before);
    // Index 4 of the buttons is type 20. The lists must follow the rebuilt table and not keep the
    // earlier objects.
    EXPECT_EQ(actions.buttons_actions()[4], actions.get_action(KLPActionType::bold));
}

TEST_F(KLPActionsTest, SenderAnswersItsRepresentedCommandOnly) {
    const auto bold = actions.get_action(KLPActionType::bold);
    plat::MenuItem item(QStringLiteral("Bold"), klp_selector_action(bold->selector()));
    // The item already has the selector of the bold command, but that is not enough: the answer
    // comes from the represented object alone.
    EXPECT_FALSE(actions.get_action_from_sender(&item));
    item.setRepresentedObject(bold);
    EXPECT_EQ(actions.get_action_from_sender(&item), bold);
    // Stored as a pointer to the base class, the command must still be recognised by its real
    // type.
    item.setRepresentedObject(std::shared_ptr<KLPObject>(bold));
    EXPECT_EQ(actions.get_action_from_sender(&item), bold);
    // This text is the identifier of the bold command, yet it is not looked up; only a command
    // object counts.
    item.setRepresentedObject(QStringLiteral("action_20"));
    EXPECT_FALSE(actions.get_action_from_sender(&item));

    // The word class makes the name mean the type even if plat also has a value called Control,
    // which would otherwise hide it.
    class plat::Control button;
    button.setRepresentedObject(bold);
    EXPECT_EQ(actions.get_action_from_sender(&button), bold);
    EXPECT_FALSE(actions.get_action_from_sender(nullptr));
}

TEST(KLPActionObjectTest, NewCommandAndIdentity) {
    // These are the values a command has before anything is set or loaded, and they show through
    // wherever a dictionary gives no usable value.
    KLPActionObject fresh;
    EXPECT_EQ(fresh.name(), "None");
    EXPECT_TRUE(fresh.keyEq().isEmpty());
    EXPECT_EQ(fresh.active(), 1);
    EXPECT_EQ(fresh.selector(), KLPSelector::klp_action);
    EXPECT_EQ(fresh.flags(), 0);

    EXPECT_EQ(KLPActionObject::key_for_type(KLPActionType::bold), "action_20");
    EXPECT_EQ(KLPActions::bold()->ouuid(), "action_20");
    EXPECT_TRUE(KLPActions::bold()->isEqual(KLPActions::bold().get()));
    EXPECT_EQ(KLPActions::bold()->description(), "KLPActionObject Bold");
}

TEST(KLPActionObjectTest, StoredNumbersReadAndWriteBackUnchanged) {
    // Numbers of commands this build knows and of none: both survive a load
    // and a store, and keep the identifier made from them.
    for (const long long number : {20LL, 2013LL, 10001LL, 9999LL}) {
        SCOPED_TRACE(number);
        // The dictionary of the bold command serves as the base and only its number is replaced,
        // so any difference after loading comes from the number.
        plat::ValueMap stored = KLPActions::bold()->okey_value();
        stored.insert(QStringLiteral("action_type"), plat::Value(number));
        KLPActionObject loaded;
        loaded.oload_key_value(stored);
        EXPECT_EQ(klp_action_number(loaded.action_type()), unsigned(number));
        EXPECT_EQ(loaded.okey_value().value("action_type").to_integer(), number);
        // The identifier follows the loaded number: 9999 gives action_9999 although the dictionary
        // began as that of action_20.
        EXPECT_EQ(loaded.oCalculateUuid(), QStringLiteral("action_%1").arg(number));
    }
}

TEST(KLPActionObjectTest, DictionaryFormKeepsEverythingButImages) {
    const auto original = KLPActions::export_markdown();
    // Three fields are set by hand, so that one lost on the way through the dictionary shows up in
    // the copy.
    original->setBtnTitle(QStringLiteral("MD"));
    original->setBtnTag(7);
    original->setGlobal_shortcut(3);
    const plat::ValueMap dict = original->okey_value();
    // The selector is stored by its name with the trailing colon, the form klp_selector_named
    // reads back.
    EXPECT_EQ(dict.value("selector").to_string(), "doc_export_markdown:");
    EXPECT_EQ(dict.value("action_type").to_integer(), 2004);
    for (const char* image_key : {"btnImage", "menuImage", "btnAlternateImage"})
        EXPECT_FALSE(dict.contains(image_key)) << image_key;

    // CreateObject returns the base type; the cast succeeds only if the dictionary led it to the
    // right class.
    const auto copy = std::dynamic_pointer_cast<KLPActionObject>(KLPObject::CreateObject(dict));
    ASSERT_TRUE(copy);
    EXPECT_EQ(klp_action_number(copy->action_type()), 2004u);
    EXPECT_EQ(copy->keyEq(), "e");
    EXPECT_EQ(copy->flags(), 0x100000);
    EXPECT_EQ(copy->btnTitle(), "MD");
    EXPECT_EQ(copy->btnTag(), 7);
    EXPECT_EQ(copy->global_shortcut(), 3);
    EXPECT_EQ(copy->active(), 1);
    EXPECT_EQ(copy->file_extension(), "md");
    EXPECT_EQ(copy->selector(), KLPSelector::doc_export_markdown);
    EXPECT_EQ(copy->name(), "Markdown");
    EXPECT_EQ(copy->ouuid(), "action_2004");
}

TEST(KLPActionObjectTest, StoredSelectorsResolveOnlyThroughTheTable) {
    for (KLPSelector selector : {KLPSelector::klp_action, KLPSelector::doc_lock,
                                 KLPSelector::orderFrontTablePanel, KLPSelector::doc_browse_web_page}) {
        const QString name = klp_selector_name(selector);
        EXPECT_TRUE(name.endsWith(':'));
        EXPECT_EQ(klp_selector_named(name), selector);
        // The platform action sent by a menu item resolves to the same selector as the stored name
        // does.
        EXPECT_EQ(klp_selector_named(klp_selector_action(selector)), selector);
    }
    EXPECT_FALSE(klp_selector_named(u"terminate:"));
    EXPECT_FALSE(klp_selector_named(u""));
    // A lone colon is no selector either, so an empty name gains nothing from the suffix.
    EXPECT_FALSE(klp_selector_named(u":"));

    plat::ValueMap dict = KLPActions::lock()->okey_value();
    // The load itself still succeeds with a name outside the table; only the selector falls back
    // to the one a new command has.
    dict.insert("selector", QStringLiteral("terminate:"));
    const auto loaded = std::dynamic_pointer_cast<KLPActionObject>(KLPObject::CreateObject(dict));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->selector(), KLPSelector::klp_action) << "an unknown action is not taken";
}
