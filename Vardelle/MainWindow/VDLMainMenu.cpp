/*
 * Builds the menu tree from short tables of entries. Each top menu is one call of the helper,
 * which turns the entries into items, hangs the finished menu under a holder item of the main menu
 * and returns it for later changes. The order of these calls fixes the positions of the top menus,
 * and the order of the entries fixes the indexes at which other commands go in. Actions are plain
 * selector names, so a renamed handler has to be renamed here too.
 */
#include "Vardelle/MainWindow/VDLMainMenu.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/Shell/QVRConfig.h"

namespace {

// One row of a menu table. The defaults let a row name only what differs: Command as the modifier,
// tag 0, no key and no fixed target.
struct Entry {
    const char* title; // empty: a separator
    const char* action = "";
    const char* key = "";
    plat::ModifierFlags modifiers = plat::Command;
    int tag = 0;
    bool application = false; // sent to the application target
};

// The titles of the entries are localised here, but `title` is used as given, so callers localise
// it themselves where it needs that. With no entries the menu is added empty.
std::shared_ptr<plat::Menu> submenu(plat::Menu& main_menu, const QString& title,
                                    std::initializer_list<Entry> entries,
                                    const std::shared_ptr<plat::Responder>& application_target) {
    auto menu = std::make_shared<plat::Menu>(title);
    for (const Entry& entry : entries) {
        // Tests the first character, so a title may be empty but never null.
        if (!*entry.title) {
            menu->addItem(plat::MenuItem::separatorItem());
            continue;
        }
        auto item = menu->addItemWithTitle(KLPLocalizedString(QString::fromUtf8(entry.title)),
                                           QString::fromLatin1(entry.action), QString::fromLatin1(entry.key));
        item->setKeyEquivalentModifierMask(entry.modifiers);
        // The tag tells apart items that share one action, such as the four find commands with 1,
        // 12, 2 and 3.
        item->setTag(entry.tag);
        if (entry.application)
            item->setTarget(application_target);
    }
    auto holder = std::make_shared<plat::MenuItem>(title);
    holder->setSubmenu(menu);
    main_menu.addItem(holder);
    return menu;
}

} // namespace

std::shared_ptr<plat::Menu> VDLMainMenu::make(const std::shared_ptr<plat::Responder>& application_target) {
    using namespace plat;
    auto main_menu = std::make_shared<Menu>(QStringLiteral("Main Menu"));
    // The name the person sees everywhere (window title, About, messages);
    // QVRConfig::app_name stays the program's own name for its folders.
    const QString app = QVRConfig::display_name;
    // Quit is made with the bare word and retitled at index 0, so only that word needs a
    // translation and the name follows after a space.
    submenu(*main_menu, app, {{.title = "Quit", .action = "terminate:", .key = "q", .application = true}},
            application_target)
        ->itemAtIndex(0)
        ->setTitle(KLPLocalizedString(QStringLiteral("Quit")) + u' ' + app);
    // The note commands go in from index 4, before Print….
    submenu(*main_menu, KLPLocalizedString(QStringLiteral("File")),
            {{.title = "New Note", .action = "newDocument:", .key = "n"},
             {.title = ""},
             {.title = "Close", .action = "performClose:", .key = "w"},
             {.title = "Save", .action = "saveDocument:", .key = "s"},
             {.title = "Print…", .action = "printDocument:", .key = "p"}},
            application_target);
    // The catalogue's edit commands go in at index 5, after Copy.
    submenu(*main_menu, KLPLocalizedString(QStringLiteral("Edit")),
            {{.title = "Undo", .action = "undo:", .key = "z"},
             {.title = "Redo", .action = "redo:", .key = "Z"},
             {.title = ""},
             {.title = "Cut", .action = "cut:", .key = "x"},
             {.title = "Copy", .action = "copy:", .key = "c"},
             {.title = "Paste", .action = "paste:", .key = "v"},
             {.title = "Paste as Plain Text", .action = "pasteAsPlainText:", .key = "V"},
             {.title = "Select All", .action = "selectAll:", .key = "a"},
             {.title = ""},
             {.title = "Find…", .action = "performFindPanelAction:", .key = "f", .tag = 1},
             {.title = "Find and Replace…",
              .action = "performFindPanelAction:",
              .key = "f",
              .modifiers = plat::Command | plat::Option,
              .tag = 12},
             {.title = "Find Next", .action = "performFindPanelAction:", .key = "g", .tag = 2},
             {.title = "Find Previous", .action = "performFindPanelAction:", .key = "G", .tag = 3},
             {.title = ""},
             {.title = "Check Spelling", .action = "checkTextInDocument:", .key = ";"},
             {.title = "Check Spelling While Typing", .action = "toggleContinuousSpellChecking:"}},
            application_target);
    // Holds the catalogue's view commands.
    submenu(*main_menu, KLPLocalizedString(QStringLiteral("View")), {}, application_target);
    // Control joins Command here because Command with f alone already belongs to Find….
    submenu(*main_menu, KLPLocalizedString(QStringLiteral("Window")),
            {{.title = "Enter Full Screen",
              .action = "toggleFullScreen:",
              .key = "f",
              .modifiers = Command | Control}},
            application_target);
    // "Show Logs…" goes in at the top.
    submenu(*main_menu, KLPLocalizedString(QStringLiteral("Help")), {}, application_target);
    return main_menu;
}
