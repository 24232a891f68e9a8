/*
 * Builds the catalogue of editor commands and the menus drawn from it. Each static constructor
 * describes its command as a Row, which command turns into a KLPActionObject. InitializeActions
 * calls the listed constructors, indexes the objects by action type and then resolves the type
 * lists of menu_lists through that index, so lookups and menus hand out the same shared objects.
 * The index must be complete before the lists are made, because actions_from_types reads it.
 * get_action_from_sender goes the other way, from an interface element back to the command it
 * carries.
 */
#include "Orvane/Core/Actions/KLPActions.h"

#include "Orvane/Core/Actions/KLPActionObject.h"
#include "Orvane/Core/Attachments/KLPImageManager.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/UI/Control.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/Menu.h"

#include <any>

namespace {

// Modifier flags of the key equivalents.
constexpr std::int64_t kCommand = plat::Command;
constexpr std::int64_t kCommandShift = plat::Command | plat::Shift;
constexpr std::int64_t kCommandOption = plat::Command | plat::Option;
// KLPActionObject writes the flags to its dictionary as plain numbers, so a changed platform
// constant would give stored commands other modifiers. The build stops instead. The sums are
// 0x100000 + 0x20000 = 0x120000 with Shift and 0x100000 + 0x80000 = 0x180000 with Option.
static_assert(kCommand == 0x100000 && kCommandShift == 0x120000 && kCommandOption == 0x180000);

// One row of the command table. Empty texts mean none.
struct Row {
    // The constructors below fill a Row with designated initializers, which C++ accepts in
    // declaration order only. Moving a field here breaks the rows that name it in the old order.
    KLPActionType type = KLPActionType::none;
    // The texts default to an empty literal and not to a null pointer, because image() reads the
    // first character without a null check.
    const char* title = "";
    const char* key = "";
    std::int64_t flags = 0;
    const char* btn_title = "";
    // Bold sets 2 and italic 1; the other rows leave it at 0.
    int tag = 0;
    const char* btn_image = "";
    const char* menu_image = "";
    // With this default a command reaches the dispatch in KLPActionHelper, which chooses by type.
    // A row that names another selector is carried out by that selector's handler.
    KLPSelector selector = KLPSelector::klp_action;
    // Filled in for the export formats and the web page commands, without a leading dot.
    const char* extension = "";
    // The character commands show their character as it is.
    bool localized = true;
};

// An empty name gives an empty image without asking the manager, and a name the manager cannot
// resolve gives one too. A missing picture therefore never keeps a command from being built.
plat::Image image(const char* name) {
    if (!*name)
        return {};
    return KLPImageManager::shared().image_named(QString::fromUtf8(name)).value_or(plat::Image());
}

// Copies one row into a new object. The alternate image, the global shortcut and the active state
// are not part of a row, so they keep the object's defaults, with active at 1.
std::shared_ptr<KLPActionObject> command(const Row& row) {
    auto object = std::make_shared<KLPActionObject>();
    object->setAction_type(row.type);
    const QString title = QString::fromUtf8(row.title);
    // The English title is also the key for the translation, so rewording a title in a row changes
    // which translation is looked up. The button title is set further down without localization.
    object->setName(row.localized ? KLPLocalizedString(title) : title);
    object->setKeyEq(QString::fromUtf8(row.key));
    object->setFlags(row.flags);
    object->setBtnTitle(QString::fromUtf8(row.btn_title));
    object->setBtnTag(row.tag);
    object->setBtnImage(image(row.btn_image));
    object->setMenuImage(image(row.menu_image));
    object->setSelector(row.selector);
    object->setFile_extension(QString::fromUtf8(row.extension));
    return object;
}

// The menus and bars, by action type.
struct MenuLists {
    // The initializer in menu_lists names these fields in this order, so the two have to be kept
    // in step.
    QList<KLPActionType> paragraph, type, buttons, exports, exports_small, edit, view, lock, keyboard_bar;
};

// The lists hold types and not objects, so they can be built once, on the first call, whether or
// not the catalogue exists yet. InitializeActions turns them into commands.
const MenuLists& menu_lists() {
    using enum KLPActionType;
    // The order of a list is the order of the menu, and a type may appear more than once:
    // separator stands four times in paragraph and bar_separator five times in keyboard_bar. Being
    // in the catalogue does not put a command in a menu; h4, h5, h6 and code_web, for example, are
    // in none of these lists.
    static const MenuLists lists{
        .paragraph = {h1,           h2,      h3,        paragraph, strikethrough, separator,
                      bold,         italic,  underline, separator, checkbox_list, unordered_list,
                      ordered_list, link,    line,      separator, code_block,    table,
                      blockquote,   mathjax, chart,     separator, sticky_note,   attach_file},
        .type = {uppercase, lowercase, titlecase, sentencecase, separator, sort_ascending, sort_descending,
                 remove_duplicates, separator, make_one_paragraph, remove_white_lines},
        .buttons = {h1,
                    h2,
                    h3,
                    paragraph,
                    bold,
                    italic,
                    underline,
                    strikethrough,
                    ordered_list,
                    unordered_list,
                    checkbox_list,
                    link,
                    line,
                    attach_file,
                    blockquote,
                    code_block,
                    table,
                    mathjax,
                    chart,
                    sticky_note,
                    document_stats},
        .exports = {export_text, export_textbundle_markdown, export_textbundle_html, export_rtf, export_rtfd,
                    export_html, export_html_with_attachment, export_markdown, export_pdf, export_doc,
                    export_docx, export_odt},
        .exports_small = {export_text, export_rtf, export_html, export_html_with_attachment, export_markdown,
                          export_pdf},
        .edit = {copy_as_markdown},
        .view = {outline_toggle},
        .lock = {password_protect, edit_password_protect, remove_password_protect, read_only, read_write},
        .keyboard_bar = {undo,
                         redo,
                         insert_dash,
                         insert_hashtag,
                         bar_separator,
                         h1,
                         h2,
                         h3,
                         paragraph,
                         bar_separator,
                         bold,
                         italic,
                         underline,
                         strikethrough,
                         bar_separator,
                         unordered_list,
                         ordered_list,
                         checkbox_list,
                         bar_separator,
                         link,
                         line,
                         blockquote,
                         code_block,
                         table,
                         mathjax,
                         chart,
                         draw,
                         sticky_note,
                         attach_file,
                         bar_separator,
                         choose_color,
                         choose_theme,
                         document_stats},
    };
    return lists;
}

} // namespace

// The instance is allocated on the first call and never deleted. Its destructor does not run at
// program exit, so references to it stay valid while other static objects are destroyed.
KLPActions& KLPActions::shared() {
    static KLPActions* const instance = new KLPActions();
    return *instance;
}

// Fills the catalogue and then the menus. In the table below, names such as h1 or undo mean the
// static member functions of this class, not the enumerators of the same name that menu_lists
// uses. A new command needs a line in this table to be found by type, and an entry in menu_lists
// to appear in a menu. Calling the method again makes new objects; whoever still holds an old one
// keeps it alive through the shared pointer.
void KLPActions::InitializeActions() {
    using Constructor = std::shared_ptr<KLPActionObject> (*)();
    // A later command replaces an earlier one of the same type: code_table
    // after table makes type 36 the table attachment command.
    static const Constructor constructors[] = {
        separator,
        h1,
        h2,
        h3,
        h4,
        h5,
        h6,
        paragraph,
        bold,
        italic,
        underline,
        strikethrough,
        ordered_list,
        unordered_list,
        checkbox_list,
        attach_file,
        link,
        table,
        line,
        document_stats,
        blockquote,
        code,
        code_web,
        code_table,
        mathjax,
        chart,
        jot_draw,
        note,
        uppercase,
        lowercase,
        titlecase,
        sort_ascending,
        sort_descending,
        remove_duplicates,
        sentencecase,
        make_one_paragraph,
        remove_white_line,
        lock,
        unlock,
        edit_lock,
        remove_lock,
        read_only,
        read_write,
        export_text,
        export_textbundle_markdown,
        export_textbundle_html,
        export_rtf,
        export_rtfd,
        export_html,
        export_html_with_attachment,
        export_markdown,
        export_pdf,
        export_open_office,
        export_doc,
        export_docx,
        export_odt,
        create_web_page,
        delete_web_page,
        browse_web_page,
        copy_as_markdown,
        outline_toggle,
        ios_separator,
        undo,
        redo,
        letter_dash,
        letter_hashtag,
        letter_asterisco,
        letter_interrogativo,
        type,
        color,
        theme,
        share_os,
    };
    // The map is gathered in a local variable, so the member goes from its old content to the
    // complete new one in a single assignment.
    QHash<KLPActionType, std::shared_ptr<KLPActionObject>> actions;
    for (Constructor make : constructors) {
        std::shared_ptr<KLPActionObject> object = make();
        // The key comes from the object itself, so a constructor's name need not match its type:
        // code, for instance, is stored under code_block. QHash::insert overwrites the value of an
        // existing key, which is why the order of the table matters for a type that is made twice.
        actions.insert(object->action_type(), object);
    }
    // Must come before the calls below, since actions_from_types looks its commands up in this
    // member.
    m_key_actions = actions;

    const MenuLists& lists = menu_lists();
    m_export_menu_actions = actions_from_types(lists.exports);
    m_export_menu_actions_ios = actions_from_types(lists.exports_small);
    m_lock_menu_actions = actions_from_types(lists.lock);
    m_edit_menu_actions = actions_from_types(lists.edit);
    m_view_menu_actions = actions_from_types(lists.view);
    m_ios_keyboard_action_menu = actions_from_types(lists.keyboard_bar);
    m_paragraph_menu_actions = actions_from_types(lists.paragraph);
    m_type_menu = actions_from_types(lists.type);
    m_buttons_actions = actions_from_types(lists.buttons);
}

// Keeps the order and the repetitions of the input. The four separators of the paragraph list
// become four entries that point to one object.
KLPActionList KLPActions::actions_from_types(const QList<KLPActionType>& types) const {
    KLPActionList list;
    for (const KLPActionType type : types) {
        // value() gives a null pointer for a type without a command. Such a type is left out, so
        // the list holds no null entries and may be shorter than the input. The move takes from
        // the local copy and leaves the map's own pointer in place.
        if (std::shared_ptr<KLPActionObject> object = m_key_actions.value(type))
            list.append(std::move(object));
    }
    return list;
}

// Null if the catalogue has no such type. The result is the catalogue's own object and not a copy,
// so a setter called on it also affects the menus that hold it.
std::shared_ptr<KLPActionObject> KLPActions::get_action(KLPActionType type) const {
    return m_key_actions.value(type);
}

// Works in two steps: first find the value attached to the menu item or control, then unpack a
// command from it. Failure at either step gives null.
std::shared_ptr<KLPActionObject>
KLPActions::get_action_from_sender(const plat::UserInterfaceItem* sender) const {
    const std::any* represented = nullptr;
    // dynamic_cast of a null pointer is null, so a null sender passes through both tests and ends
    // at the check below.
    if (const auto* item = dynamic_cast<const plat::MenuItem*>(sender))
        represented = &item->representedObject();
    else if (const auto* control = dynamic_cast<const class plat::Control*>(sender))
        represented = &control->representedObject();
    // Covers a sender that is neither a menu item nor a control, and one that carries no value.
    if (!represented || !represented->has_value())
        return nullptr;
    // any_cast matches the exact type that was stored and does not convert a derived pointer to a
    // base one, so each possible holder type is tried in turn. Given a pointer to the std::any, it
    // returns null on a mismatch and does not throw.
    if (const auto* object = std::any_cast<std::shared_ptr<KLPActionObject>>(represented))
        return *object;
    // A command held under one of its bases.
    if (const auto* object = std::any_cast<std::shared_ptr<KLPObject>>(represented))
        return std::dynamic_pointer_cast<KLPActionObject>(*object);
    // The cast back down gives null when the stored object is not a command.
    if (const auto* object = std::any_cast<std::shared_ptr<plat::Object>>(represented))
        return std::dynamic_pointer_cast<KLPActionObject>(*object);
    // Something is attached, but under a type that is not one of the three above.
    return nullptr;
}

// MARK: Constructors

std::shared_ptr<KLPActionObject> KLPActions::separator() {
    // A separator is an ordinary command object, which lets the menu lists name it by type like
    // the rest. It keeps the default selector, and the dispatch does nothing for its type.
    return command({.type = KLPActionType::separator, .title = "Separator"});
}
// Has a type of its own, so it can stand in the map beside the plain separator and carry an image
// for the keyboard bar.
std::shared_ptr<KLPActionObject> KLPActions::ios_separator() {
    return command(
        {.type = KLPActionType::bar_separator, .title = "Separator", .btn_image = "ios_separator"});
}
// The first three headings and the paragraph command share a series of keys, Command with 1 to 4.
// The number in the key has no part in choosing the level; the type does that in the dispatch.
std::shared_ptr<KLPActionObject> KLPActions::h1() {
    return command({.type = KLPActionType::h1,
                    .title = "Heading 1",
                    .key = "1",
                    .flags = kCommand,
                    .btn_title = "H1",
                    .btn_image = "heading-1",
                    .menu_image = "h_h1"});
}
std::shared_ptr<KLPActionObject> KLPActions::h2() {
    return command({.type = KLPActionType::h2,
                    .title = "Heading 2",
                    .key = "2",
                    .flags = kCommand,
                    .btn_title = "H2",
                    .btn_image = "heading-2",
                    .menu_image = "h_h2"});
}
std::shared_ptr<KLPActionObject> KLPActions::h3() {
    return command({.type = KLPActionType::h3,
                    .title = "Heading 3",
                    .key = "3",
                    .flags = kCommand,
                    .btn_title = "H3",
                    .btn_image = "heading-3",
                    .menu_image = "h_h3"});
}
// Levels 4 to 6 have a title and nothing else to show. The type and the default selector are
// enough for them to run through the same heading helper as levels 1 to 3.
std::shared_ptr<KLPActionObject> KLPActions::h4() {
    return command({.type = KLPActionType::h4, .title = "Heading 4"});
}
std::shared_ptr<KLPActionObject> KLPActions::h5() {
    return command({.type = KLPActionType::h5, .title = "Heading 5"});
}
std::shared_ptr<KLPActionObject> KLPActions::h6() {
    return command({.type = KLPActionType::h6, .title = "Heading 6"});
}
// Takes key 4, after the three headings. Its type is number 16 or lower in the same restyled group
// as the headings, so the lines around the change are restyled.
std::shared_ptr<KLPActionObject> KLPActions::paragraph() {
    return command({.type = KLPActionType::paragraph,
                    .title = "Paragraph",
                    .key = "4",
                    .flags = kCommand,
                    .btn_title = "P",
                    .btn_image = "paragraph",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::bold() {
    return command({.type = KLPActionType::bold,
                    .title = "Bold",
                    .key = "b",
                    .flags = kCommand,
                    .btn_title = "B",
                    .tag = 2,
                    .btn_image = "bold",
                    .menu_image = "h_b"});
}
std::shared_ptr<KLPActionObject> KLPActions::italic() {
    return command({.type = KLPActionType::italic,
                    .title = "Italic",
                    .key = "i",
                    .flags = kCommand,
                    .btn_title = "I",
                    .tag = 1,
                    .btn_image = "italic",
                    .menu_image = "h_i"});
}
std::shared_ptr<KLPActionObject> KLPActions::underline() {
    return command({.type = KLPActionType::underline,
                    .title = "Underline",
                    .key = "u",
                    .flags = kCommand,
                    .btn_title = "U",
                    .btn_image = "underline",
                    .menu_image = "h_u"});
}
// The slash is used with Command alone, so it needs no modifier beyond the one given in flags.
std::shared_ptr<KLPActionObject> KLPActions::strikethrough() {
    return command({.type = KLPActionType::strikethrough,
                    .title = "Strikethrough",
                    .key = "/",
                    .flags = kCommand,
                    .btn_title = "S",
                    .btn_image = "strike",
                    .menu_image = "h_s"});
}
// The flags are set but the key is empty, and an empty key means no key equivalent, so this row
// defines no shortcut. The same holds for the two other list commands and for table.
std::shared_ptr<KLPActionObject> KLPActions::ordered_list() {
    return command({.type = KLPActionType::ordered_list,
                    .title = "Ordered List",
                    .flags = kCommand,
                    .btn_title = "L1",
                    .btn_image = "numbered-list",
                    .menu_image = "h_n"});
}
std::shared_ptr<KLPActionObject> KLPActions::unordered_list() {
    return command({.type = KLPActionType::unordered_list,
                    .title = "Unordered List",
                    .flags = kCommand,
                    .btn_title = "L-",
                    .btn_image = "ordered-list",
                    .menu_image = "h_l"});
}
// The three list constructors lead to one helper, util_create_list, which gets the type and picks
// the kind of list from it.
std::shared_ptr<KLPActionObject> KLPActions::checkbox_list() {
    return command({.type = KLPActionType::checkbox_list,
                    .title = "Checkbox List",
                    .flags = kCommand,
                    .btn_title = "Lc",
                    .btn_image = "checkbox-list",
                    .menu_image = "h_c"});
}
// Running this asks the view's content controller for content_link. A view without a controller
// ignores the command.
std::shared_ptr<KLPActionObject> KLPActions::link() {
    return command({.type = KLPActionType::link,
                    .title = "Link",
                    .key = "k",
                    .flags = kCommand,
                    .btn_title = "K",
                    .btn_image = "html-link",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::line() {
    return command({.type = KLPActionType::line,
                    .title = "Line",
                    .key = "I",
                    .flags = kCommand,
                    .btn_title = "Line Break",
                    .btn_image = "line",
                    .menu_image = "h_p"});
}
// The dispatch passes this to the content controller as content_document_stats; the text view
// itself is not changed.
std::shared_ptr<KLPActionObject> KLPActions::document_stats() {
    return command({.type = KLPActionType::document_stats,
                    .title = "Stats",
                    .key = "I",
                    .flags = kCommand,
                    .btn_title = "-",
                    .btn_image = "word-count",
                    .menu_image = "h_p"});
}
// Also a request to the content controller, which receives the sender along with it.
std::shared_ptr<KLPActionObject> KLPActions::attach_file() {
    return command({.type = KLPActionType::attach_file,
                    .title = "Attach File",
                    .key = "A",
                    .flags = kCommand,
                    .btn_title = "A",
                    .btn_image = "attach",
                    .menu_image = "h_p"});
}
// Blockquote belongs to the restyled group 30 to 34, so its lines and their neighbours are styled
// again after the change.
std::shared_ptr<KLPActionObject> KLPActions::blockquote() {
    return command({.type = KLPActionType::blockquote,
                    .title = "Blockquote",
                    .btn_title = "Blockquote",
                    .btn_image = "quote",
                    .menu_image = "h_p"});
}
// Makes the type code_block, whose name differs from the constructor's. Look it up by the type.
std::shared_ptr<KLPActionObject> KLPActions::code() {
    return command({.type = KLPActionType::code_block,
                    .title = "Code",
                    .btn_title = "Code",
                    .btn_image = "code",
                    .menu_image = "h_p"});
}
// Shows the same button title and image as code. The type is what sends it to KLPCodeWebHelper and
// not to the code block helper.
std::shared_ptr<KLPActionObject> KLPActions::code_web() {
    return command({.type = KLPActionType::code_web,
                    .title = "Code Web",
                    .btn_title = "Code",
                    .btn_image = "code",
                    .menu_image = "h_p"});
}
// Shares its type with table but keeps the default selector, so it goes through the dispatch to
// KLPTableHelper. It stands after table in InitializeActions and is therefore the one that
// get_action and the menus return. Swapping the two would make the table command open with
// orderFrontTablePanel.
std::shared_ptr<KLPActionObject> KLPActions::code_table() {
    return command({.type = KLPActionType::table,
                    .title = "Table",
                    .btn_title = "Table",
                    .btn_image = "table",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::mathjax() {
    return command({.type = KLPActionType::mathjax,
                    .title = "MathJax",
                    .btn_title = "MathJax",
                    .btn_image = "formula",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::chart() {
    return command({.type = KLPActionType::chart,
                    .title = "Chart",
                    .btn_title = "Chart",
                    .btn_image = "math",
                    .menu_image = "h_p"});
}
// The type is draw. When it runs, the controller gets content_jot_draw with no existing drawing
// data, just the sender and two empty arguments.
std::shared_ptr<KLPActionObject> KLPActions::jot_draw() {
    return command({.type = KLPActionType::draw,
                    .title = "Draw",
                    .btn_title = "Draw",
                    .btn_image = "draw",
                    .menu_image = "h_p"});
}
// Stored as sticky_note, which is the name the menu lists use.
std::shared_ptr<KLPActionObject> KLPActions::note() {
    return command({.type = KLPActionType::sticky_note,
                    .title = "Note",
                    .key = "N",
                    .flags = kCommand,
                    .btn_title = "Note",
                    .btn_image = "note",
                    .menu_image = "h_p"});
}
// The variant that sends orderFrontTablePanel, for which the dispatch has no part to play. Its
// entry in the map is replaced by code_table when the catalogue is built.
std::shared_ptr<KLPActionObject> KLPActions::table() {
    return command({.type = KLPActionType::table,
                    .title = "Table",
                    .flags = kCommand,
                    .selector = KLPSelector::orderFrontTablePanel});
}
// Uses the letter K, as lowercase and link do. The modifiers keep the three apart: Command and
// Shift here, Command and Option for lowercase, and Command alone for link.
std::shared_ptr<KLPActionObject> KLPActions::uppercase() {
    return command(
        {.type = KLPActionType::uppercase, .title = "Upper Case", .key = "K", .flags = kCommandShift});
}
std::shared_ptr<KLPActionObject> KLPActions::lowercase() {
    return command(
        {.type = KLPActionType::lowercase, .title = "Lower Case", .key = "k", .flags = kCommandOption});
}
// This row and the text commands after it, down to remove_white_line, give a type and a title
// only. They have no key and no image, and the dispatch sends them to KLPGenericHelper by type.
std::shared_ptr<KLPActionObject> KLPActions::titlecase() {
    return command({.type = KLPActionType::titlecase, .title = "Title Case"});
}
std::shared_ptr<KLPActionObject> KLPActions::sentencecase() {
    return command({.type = KLPActionType::sentencecase, .title = "Sentence Case"});
}
// Both sort commands end in util_sort_lines. The type of this one makes the ascending flag true.
std::shared_ptr<KLPActionObject> KLPActions::sort_ascending() {
    return command({.type = KLPActionType::sort_ascending, .title = "Sort Ascending"});
}
std::shared_ptr<KLPActionObject> KLPActions::sort_descending() {
    return command({.type = KLPActionType::sort_descending, .title = "Sort Descending"});
}
std::shared_ptr<KLPActionObject> KLPActions::remove_duplicates() {
    return command({.type = KLPActionType::remove_duplicates, .title = "Remove Duplicates"});
}
std::shared_ptr<KLPActionObject> KLPActions::make_one_paragraph() {
    return command({.type = KLPActionType::make_one_paragraph, .title = "Make One Paragraph"});
}
// The function's name is in the singular, while the type it makes is remove_white_lines.
std::shared_ptr<KLPActionObject> KLPActions::remove_white_line() {
    return command({.type = KLPActionType::remove_white_lines, .title = "Remove White Lines"});
}
// Sends its own selector, so the work is done by whoever handles doc_outline_toggle. Giving it the
// default selector would leave it without effect, because the dispatch simply returns for this
// type.
std::shared_ptr<KLPActionObject> KLPActions::outline_toggle() {
    return command({.type = KLPActionType::outline_toggle,
                    .title = "Show-Hide Outline",
                    .key = "'",
                    .flags = kCommand,
                    .selector = KLPSelector::doc_outline_toggle});
}
// Makes elaborate_selection, which the dispatch turns into a request to the content controller.
std::shared_ptr<KLPActionObject> KLPActions::type() {
    return command({.type = KLPActionType::elaborate_selection, .title = "Elaborate Selection"});
}
// Keeps the default selector and runs through KLPEditingServices::util_share_os, which gets the
// sender as well as the view.
std::shared_ptr<KLPActionObject> KLPActions::share_os() {
    return command({.type = KLPActionType::share, .title = "Share", .btn_image = "share"});
}
// Color and theme change nothing by themselves: the dispatch asks the content controller to offer
// the choice.
std::shared_ptr<KLPActionObject> KLPActions::color() {
    return command({.type = KLPActionType::choose_color, .title = "Color", .btn_image = "color"});
}
std::shared_ptr<KLPActionObject> KLPActions::theme() {
    return command({.type = KLPActionType::choose_theme, .title = "Theme", .btn_image = "theme"});
}
// The command keeps no record of whether there is a step to undo. The dispatch asks the view's
// undo manager each time the command runs.
std::shared_ptr<KLPActionObject> KLPActions::undo() {
    return command({.type = KLPActionType::undo, .title = "Undo", .btn_image = "undo"});
}
std::shared_ptr<KLPActionObject> KLPActions::redo() {
    return command({.type = KLPActionType::redo, .title = "Redo", .btn_image = "redo"});
}
// Not localized, since the title is the character itself and must not be looked up as a
// translation key. The key has no modifier flags. The character typed is written separately in the
// dispatch, so a change here has to be made there too.
std::shared_ptr<KLPActionObject> KLPActions::letter_dash() {
    return command({.type = KLPActionType::insert_dash,
                    .title = "-",
                    .key = "-",
                    .btn_image = "dash_char",
                    .localized = false});
}
std::shared_ptr<KLPActionObject> KLPActions::letter_hashtag() {
    return command({.type = KLPActionType::insert_hashtag,
                    .title = "#",
                    .key = "#",
                    .btn_image = "hashtag_char",
                    .localized = false});
}
// Listed in the catalogue and so found by its type insert_asterisk, but not part of the keyboard
// bar, which offers the dash and the hashtag. The question mark below is in the same position.
std::shared_ptr<KLPActionObject> KLPActions::letter_asterisco() {
    return command({.type = KLPActionType::insert_asterisk,
                    .title = "*",
                    .key = "*",
                    .btn_image = "asterisco_char",
                    .localized = false});
}
std::shared_ptr<KLPActionObject> KLPActions::letter_interrogativo() {
    return command({.type = KLPActionType::insert_question_mark,
                    .title = "?",
                    .key = "?",
                    .btn_image = "question_char",
                    .localized = false});
}
// The lock and read-only commands each send a selector of their own. Their types still matter, as
// keys of the catalogue and as entries of the lock menu list.
std::shared_ptr<KLPActionObject> KLPActions::lock() {
    return command({.type = KLPActionType::password_protect,
                    .title = "Password Protect",
                    .selector = KLPSelector::doc_lock});
}
// Has the same title as read_write, so the two can be told apart by type or selector but not by
// the text shown. This one is not in the lock menu list.
std::shared_ptr<KLPActionObject> KLPActions::unlock() {
    return command({.type = KLPActionType::unlock, .title = "Unlock", .selector = KLPSelector::doc_unlock});
}
std::shared_ptr<KLPActionObject> KLPActions::edit_lock() {
    return command({.type = KLPActionType::edit_password_protect,
                    .title = "Edit Password Protect",
                    .selector = KLPSelector::doc_edit_lock});
}
std::shared_ptr<KLPActionObject> KLPActions::remove_lock() {
    return command({.type = KLPActionType::remove_password_protect,
                    .title = "Remove Password Protect",
                    .selector = KLPSelector::doc_remove_lock});
}
// The title "Lock" belongs to this command, while the constructor named lock makes "Password
// Protect". Search by type and not by title.
std::shared_ptr<KLPActionObject> KLPActions::read_only() {
    return command(
        {.type = KLPActionType::read_only, .title = "Lock", .selector = KLPSelector::doc_read_only});
}
std::shared_ptr<KLPActionObject> KLPActions::read_write() {
    return command(
        {.type = KLPActionType::read_write, .title = "Unlock", .selector = KLPSelector::doc_read_write});
}
std::shared_ptr<KLPActionObject> KLPActions::importx() {
    return command(
        {.type = KLPActionType::import_panel, .title = "Import...", .selector = KLPSelector::doc_import_mac});
}
// export is a reserved word in C++, so the function cannot have that plain name.
std::shared_ptr<KLPActionObject> KLPActions::exportx() {
    return command(
        {.type = KLPActionType::export_panel, .title = "Export...", .selector = KLPSelector::doc_export_mac});
}
std::shared_ptr<KLPActionObject> KLPActions::exportx_attachments() {
    return command({.type = KLPActionType::export_attachments,
                    .title = "Export Attachments...",
                    .selector = KLPSelector::doc_export_attachments_mac});
}
// Sets the pattern for the export formats: a type for the catalogue, a selector that picks the
// handler, and the extension of the file to write. The dispatch in KLPActionHelper takes no part
// in them.
std::shared_ptr<KLPActionObject> KLPActions::export_text() {
    return command({.type = KLPActionType::export_text,
                    .title = "Text",
                    .selector = KLPSelector::doc_export_text,
                    .extension = "txt"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_rtf() {
    return command({.type = KLPActionType::export_rtf,
                    .title = "RTF",
                    .selector = KLPSelector::doc_export_rtf,
                    .extension = "rtf"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_rtfd() {
    return command({.type = KLPActionType::export_rtfd,
                    .title = "RTF with Attachments",
                    .selector = KLPSelector::doc_export_rtfd,
                    .extension = "rtfd"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_html() {
    return command({.type = KLPActionType::export_html,
                    .title = "HTML",
                    .selector = KLPSelector::doc_export_html,
                    .extension = "html"});
}
// The three web page commands carry the extension "html" as the HTML exports do. This is the one
// of the three with a key equivalent.
std::shared_ptr<KLPActionObject> KLPActions::create_web_page() {
    return command({.type = KLPActionType::create_web_page,
                    .title = "Publish Web Page",
                    .key = "Y",
                    .flags = kCommand,
                    .selector = KLPSelector::doc_create_web_page,
                    .extension = "html"});
}
std::shared_ptr<KLPActionObject> KLPActions::delete_web_page() {
    return command({.type = KLPActionType::delete_web_page,
                    .title = "Stop Publish Web Page",
                    .selector = KLPSelector::doc_delete_web_page,
                    .extension = "html"});
}
std::shared_ptr<KLPActionObject> KLPActions::browse_web_page() {
    return command({.type = KLPActionType::browse_web_page,
                    .title = "Browse Web Page",
                    .selector = KLPSelector::doc_browse_web_page,
                    .extension = "html"});
}
// Has the same extension as export_html, and the two text bundle formats share one as well. An
// extension therefore does not identify an export command; use the type or the selector.
std::shared_ptr<KLPActionObject> KLPActions::export_html_with_attachment() {
    return command({.type = KLPActionType::export_html_with_attachment,
                    .title = "HTML with Attachments",
                    .selector = KLPSelector::doc_export_html_with_attachment,
                    .extension = "html"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_textbundle_html() {
    return command({.type = KLPActionType::export_textbundle_html,
                    .title = "Text Bundle Html",
                    .selector = KLPSelector::doc_export_textbundle_html,
                    .extension = "textbundle"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_textbundle_markdown() {
    return command({.type = KLPActionType::export_textbundle_markdown,
                    .title = "Text Bundle Markdown",
                    .selector = KLPSelector::doc_export_textbundle_markdown,
                    .extension = "textbundle"});
}
// The one export format with a key equivalent, Command with e.
std::shared_ptr<KLPActionObject> KLPActions::export_markdown() {
    return command({.type = KLPActionType::export_markdown,
                    .title = "Markdown",
                    .key = "e",
                    .flags = kCommand,
                    .selector = KLPSelector::doc_export_markdown,
                    .extension = "md"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_pdf() {
    return command({.type = KLPActionType::export_pdf,
                    .title = "PDF",
                    .selector = KLPSelector::doc_export_pdf,
                    .extension = "pdf"});
}
// Part of the catalogue, but named by neither of the two export lists.
std::shared_ptr<KLPActionObject> KLPActions::export_open_office() {
    return command({.type = KLPActionType::export_open_office,
                    .title = "Open Office",
                    .selector = KLPSelector::doc_export_open_office,
                    .extension = "docx"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_doc() {
    return command({.type = KLPActionType::export_doc,
                    .title = "Open Doc",
                    .selector = KLPSelector::doc_export_doc,
                    .extension = "doc"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_docx() {
    return command({.type = KLPActionType::export_docx,
                    .title = "Open Docx",
                    .selector = KLPSelector::doc_export_docx,
                    .extension = "docx"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_odt() {
    return command({.type = KLPActionType::export_odt,
                    .title = "Open Odt",
                    .selector = KLPSelector::doc_export_odt,
                    .extension = "odt"});
}
// Keeps the default selector, unlike export_markdown, so it runs in the dispatch on the text view
// and needs no handler of its own. It is the single entry of the edit list.
std::shared_ptr<KLPActionObject> KLPActions::copy_as_markdown() {
    return command({.type = KLPActionType::copy_as_markdown, .title = "Copy as Markdown"});
}
