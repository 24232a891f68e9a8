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
static_assert(kCommand == 0x100000 && kCommandShift == 0x120000 && kCommandOption == 0x180000);

// One row of the command table. Empty texts mean none.
struct Row {
    unsigned type = 0;
    const char* title = "";
    const char* key = "";
    std::int64_t flags = 0;
    const char* btn_title = "";
    int tag = 0;
    const char* btn_image = "";
    const char* menu_image = "";
    KLPSelector selector = KLPSelector::klp_action;
    const char* extension = "";
    // The character commands show their character as it is.
    bool localized = true;
};

plat::Image image(const char* name) {
    if (!*name)
        return {};
    return KLPImageManager::shared().image_named(QString::fromUtf8(name)).value_or(plat::Image());
}

std::shared_ptr<KLPActionObject> command(const Row& row) {
    auto object = std::make_shared<KLPActionObject>();
    object->setAction_type(row.type);
    const QString title = QString::fromUtf8(row.title);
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

// The menus and bars, by action type (1 and 3300 are separators).
const QList<unsigned> kParagraphMenu{10, 11, 12, 16, 23, 1,  20, 21, 22, 1, 32,  31,
                                     30, 92, 93, 1,  34, 36, 33, 37, 38, 1, 200, 91};
const QList<unsigned> kTypeMenu{100, 101, 102, 106, 1, 103, 104, 105, 1, 107, 108};
const QList<unsigned> kButtons{10, 11, 12, 16, 20, 21, 22, 23, 30,  31, 32,
                               92, 93, 91, 33, 34, 36, 37, 38, 200, 94};
const QList<unsigned> kExportMenu{2002, 2013, 2014, 2011, 2012, 2003, 2010, 2004, 2005, 2007, 2008, 2009};
const QList<unsigned> kExportMenuSmall{2002, 2011, 2003, 2010, 2004, 2005};
const QList<unsigned> kEditMenu{2500};
const QList<unsigned> kViewMenu{3000};
const QList<unsigned> kLockMenu{1000, 1002, 1005, 1003, 1004};
const QList<unsigned> kKeyboardBar{3100, 3101, 4001, 4002, 3300, 10,  11, 12,   16,   3300, 20,
                                   21,   22,   23,   3300, 31,   30,  32, 3300, 92,   93,   33,
                                   34,   36,   37,   38,   39,   200, 91, 3300, 5001, 5002, 94};

} // namespace

KLPActions& KLPActions::shared() {
    static KLPActions* const instance = new KLPActions();
    return *instance;
}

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
    QHash<unsigned, std::shared_ptr<KLPActionObject>> actions;
    for (Constructor make : constructors) {
        std::shared_ptr<KLPActionObject> object = make();
        actions.insert(object->action_type(), object);
    }
    m_key_actions = actions;

    m_export_menu_actions = actions_from_types(kExportMenu);
    m_export_menu_actions_ios = actions_from_types(kExportMenuSmall);
    m_lock_menu_actions = actions_from_types(kLockMenu);
    m_edit_menu_actions = actions_from_types(kEditMenu);
    m_view_menu_actions = actions_from_types(kViewMenu);
    m_ios_keyboard_action_menu = actions_from_types(kKeyboardBar);
    m_paragraph_menu_actions = actions_from_types(kParagraphMenu);
    m_type_menu = actions_from_types(kTypeMenu);
    m_buttons_actions = actions_from_types(kButtons);
}

KLPActionList KLPActions::actions_from_types(const QList<unsigned>& types) const {
    KLPActionList list;
    for (unsigned type : types) {
        if (std::shared_ptr<KLPActionObject> object = m_key_actions.value(type))
            list.append(std::move(object));
    }
    return list;
}

std::shared_ptr<KLPActionObject> KLPActions::get_action(unsigned type) const {
    return m_key_actions.value(type);
}

std::shared_ptr<KLPActionObject>
KLPActions::get_action_from_sender(const plat::UserInterfaceItem* sender) const {
    const std::any* represented = nullptr;
    if (const auto* item = dynamic_cast<const plat::MenuItem*>(sender))
        represented = &item->representedObject();
    else if (const auto* control = dynamic_cast<const class plat::Control*>(sender))
        represented = &control->representedObject();
    if (!represented || !represented->has_value())
        return nullptr;
    if (const auto* object = std::any_cast<std::shared_ptr<KLPActionObject>>(represented))
        return *object;
    // A command held under one of its bases.
    if (const auto* object = std::any_cast<std::shared_ptr<KLPObject>>(represented))
        return std::dynamic_pointer_cast<KLPActionObject>(*object);
    if (const auto* object = std::any_cast<std::shared_ptr<plat::Object>>(represented))
        return std::dynamic_pointer_cast<KLPActionObject>(*object);
    return nullptr;
}

// MARK: Constructors

std::shared_ptr<KLPActionObject> KLPActions::separator() {
    return command({.type = 1, .title = "Separator"});
}
std::shared_ptr<KLPActionObject> KLPActions::ios_separator() {
    return command({.type = 3300, .title = "Separator", .btn_image = "ios_separator"});
}
std::shared_ptr<KLPActionObject> KLPActions::h1() {
    return command({.type = 10,
                    .title = "Heading 1",
                    .key = "1",
                    .flags = kCommand,
                    .btn_title = "H1",
                    .btn_image = "heading-1",
                    .menu_image = "h_h1"});
}
std::shared_ptr<KLPActionObject> KLPActions::h2() {
    return command({.type = 11,
                    .title = "Heading 2",
                    .key = "2",
                    .flags = kCommand,
                    .btn_title = "H2",
                    .btn_image = "heading-2",
                    .menu_image = "h_h2"});
}
std::shared_ptr<KLPActionObject> KLPActions::h3() {
    return command({.type = 12,
                    .title = "Heading 3",
                    .key = "3",
                    .flags = kCommand,
                    .btn_title = "H3",
                    .btn_image = "heading-3",
                    .menu_image = "h_h3"});
}
std::shared_ptr<KLPActionObject> KLPActions::h4() {
    return command({.type = 13, .title = "Heading 4"});
}
std::shared_ptr<KLPActionObject> KLPActions::h5() {
    return command({.type = 14, .title = "Heading 5"});
}
std::shared_ptr<KLPActionObject> KLPActions::h6() {
    return command({.type = 15, .title = "Heading 6"});
}
std::shared_ptr<KLPActionObject> KLPActions::paragraph() {
    return command({.type = 16,
                    .title = "Paragraph",
                    .key = "4",
                    .flags = kCommand,
                    .btn_title = "P",
                    .btn_image = "paragraph",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::bold() {
    return command({.type = 20,
                    .title = "Bold",
                    .key = "b",
                    .flags = kCommand,
                    .btn_title = "B",
                    .tag = 2,
                    .btn_image = "bold",
                    .menu_image = "h_b"});
}
std::shared_ptr<KLPActionObject> KLPActions::italic() {
    return command({.type = 21,
                    .title = "Italic",
                    .key = "i",
                    .flags = kCommand,
                    .btn_title = "I",
                    .tag = 1,
                    .btn_image = "italic",
                    .menu_image = "h_i"});
}
std::shared_ptr<KLPActionObject> KLPActions::underline() {
    return command({.type = 22,
                    .title = "Underline",
                    .key = "u",
                    .flags = kCommand,
                    .btn_title = "U",
                    .btn_image = "underline",
                    .menu_image = "h_u"});
}
std::shared_ptr<KLPActionObject> KLPActions::strikethrough() {
    return command({.type = 23,
                    .title = "Strikethrough",
                    .key = "/",
                    .flags = kCommand,
                    .btn_title = "S",
                    .btn_image = "strike",
                    .menu_image = "h_s"});
}
std::shared_ptr<KLPActionObject> KLPActions::ordered_list() {
    return command({.type = 30,
                    .title = "Ordered List",
                    .flags = kCommand,
                    .btn_title = "L1",
                    .btn_image = "numbered-list",
                    .menu_image = "h_n"});
}
std::shared_ptr<KLPActionObject> KLPActions::unordered_list() {
    return command({.type = 31,
                    .title = "Unordered List",
                    .flags = kCommand,
                    .btn_title = "L-",
                    .btn_image = "ordered-list",
                    .menu_image = "h_l"});
}
std::shared_ptr<KLPActionObject> KLPActions::checkbox_list() {
    return command({.type = 32,
                    .title = "Checkbox List",
                    .flags = kCommand,
                    .btn_title = "Lc",
                    .btn_image = "checkbox-list",
                    .menu_image = "h_c"});
}
std::shared_ptr<KLPActionObject> KLPActions::link() {
    return command({.type = 92,
                    .title = "Link",
                    .key = "k",
                    .flags = kCommand,
                    .btn_title = "K",
                    .btn_image = "html-link",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::line() {
    return command({.type = 93,
                    .title = "Line",
                    .key = "I",
                    .flags = kCommand,
                    .btn_title = "Line Break",
                    .btn_image = "line",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::document_stats() {
    return command({.type = 94,
                    .title = "Stats",
                    .key = "I",
                    .flags = kCommand,
                    .btn_title = "-",
                    .btn_image = "word-count",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::attach_file() {
    return command({.type = 91,
                    .title = "Attach File",
                    .key = "A",
                    .flags = kCommand,
                    .btn_title = "A",
                    .btn_image = "attach",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::blockquote() {
    return command({.type = 33,
                    .title = "Blockquote",
                    .btn_title = "Blockquote",
                    .btn_image = "quote",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::code() {
    return command(
        {.type = 34, .title = "Code", .btn_title = "Code", .btn_image = "code", .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::code_web() {
    return command(
        {.type = 35, .title = "Code Web", .btn_title = "Code", .btn_image = "code", .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::code_table() {
    return command(
        {.type = 36, .title = "Table", .btn_title = "Table", .btn_image = "table", .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::mathjax() {
    return command({.type = 37,
                    .title = "MathJax",
                    .btn_title = "MathJax",
                    .btn_image = "formula",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::chart() {
    return command(
        {.type = 38, .title = "Chart", .btn_title = "Chart", .btn_image = "math", .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::jot_draw() {
    return command(
        {.type = 39, .title = "Draw", .btn_title = "Draw", .btn_image = "draw", .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::note() {
    return command({.type = 200,
                    .title = "Note",
                    .key = "N",
                    .flags = kCommand,
                    .btn_title = "Note",
                    .btn_image = "note",
                    .menu_image = "h_p"});
}
std::shared_ptr<KLPActionObject> KLPActions::table() {
    return command(
        {.type = 36, .title = "Table", .flags = kCommand, .selector = KLPSelector::orderFrontTablePanel});
}
std::shared_ptr<KLPActionObject> KLPActions::uppercase() {
    return command({.type = 100, .title = "Upper Case", .key = "K", .flags = kCommandShift});
}
std::shared_ptr<KLPActionObject> KLPActions::lowercase() {
    return command({.type = 101, .title = "Lower Case", .key = "k", .flags = kCommandOption});
}
std::shared_ptr<KLPActionObject> KLPActions::titlecase() {
    return command({.type = 102, .title = "Title Case"});
}
std::shared_ptr<KLPActionObject> KLPActions::sentencecase() {
    return command({.type = 106, .title = "Sentence Case"});
}
std::shared_ptr<KLPActionObject> KLPActions::sort_ascending() {
    return command({.type = 103, .title = "Sort Ascending"});
}
std::shared_ptr<KLPActionObject> KLPActions::sort_descending() {
    return command({.type = 104, .title = "Sort Descending"});
}
std::shared_ptr<KLPActionObject> KLPActions::remove_duplicates() {
    return command({.type = 105, .title = "Remove Duplicates"});
}
std::shared_ptr<KLPActionObject> KLPActions::make_one_paragraph() {
    return command({.type = 107, .title = "Make One Paragraph"});
}
std::shared_ptr<KLPActionObject> KLPActions::remove_white_line() {
    return command({.type = 108, .title = "Remove White Lines"});
}
std::shared_ptr<KLPActionObject> KLPActions::outline_toggle() {
    return command({.type = 3000,
                    .title = "Show-Hide Outline",
                    .key = "'",
                    .flags = kCommand,
                    .selector = KLPSelector::doc_outline_toggle});
}
std::shared_ptr<KLPActionObject> KLPActions::type() {
    return command({.type = 5000, .title = "Elaborate Selection"});
}
std::shared_ptr<KLPActionObject> KLPActions::share_os() {
    return command({.type = 2200, .title = "Share", .btn_image = "share"});
}
std::shared_ptr<KLPActionObject> KLPActions::color() {
    return command({.type = 5001, .title = "Color", .btn_image = "color"});
}
std::shared_ptr<KLPActionObject> KLPActions::theme() {
    return command({.type = 5002, .title = "Theme", .btn_image = "theme"});
}
std::shared_ptr<KLPActionObject> KLPActions::undo() {
    return command({.type = 3100, .title = "Undo", .btn_image = "undo"});
}
std::shared_ptr<KLPActionObject> KLPActions::redo() {
    return command({.type = 3101, .title = "Redo", .btn_image = "redo"});
}
std::shared_ptr<KLPActionObject> KLPActions::letter_dash() {
    return command({.type = 4001, .title = "-", .key = "-", .btn_image = "dash_char", .localized = false});
}
std::shared_ptr<KLPActionObject> KLPActions::letter_hashtag() {
    return command({.type = 4002, .title = "#", .key = "#", .btn_image = "hashtag_char", .localized = false});
}
std::shared_ptr<KLPActionObject> KLPActions::letter_asterisco() {
    return command(
        {.type = 4003, .title = "*", .key = "*", .btn_image = "asterisco_char", .localized = false});
}
std::shared_ptr<KLPActionObject> KLPActions::letter_interrogativo() {
    return command(
        {.type = 4004, .title = "?", .key = "?", .btn_image = "question_char", .localized = false});
}
std::shared_ptr<KLPActionObject> KLPActions::lock() {
    return command({.type = 1000, .title = "Password Protect", .selector = KLPSelector::doc_lock});
}
std::shared_ptr<KLPActionObject> KLPActions::unlock() {
    return command({.type = 1001, .title = "Unlock", .selector = KLPSelector::doc_unlock});
}
std::shared_ptr<KLPActionObject> KLPActions::edit_lock() {
    return command({.type = 1002, .title = "Edit Password Protect", .selector = KLPSelector::doc_edit_lock});
}
std::shared_ptr<KLPActionObject> KLPActions::remove_lock() {
    return command(
        {.type = 1005, .title = "Remove Password Protect", .selector = KLPSelector::doc_remove_lock});
}
std::shared_ptr<KLPActionObject> KLPActions::read_only() {
    return command({.type = 1003, .title = "Lock", .selector = KLPSelector::doc_read_only});
}
std::shared_ptr<KLPActionObject> KLPActions::read_write() {
    return command({.type = 1004, .title = "Unlock", .selector = KLPSelector::doc_read_write});
}
std::shared_ptr<KLPActionObject> KLPActions::importx() {
    return command({.type = 2100, .title = "Import...", .selector = KLPSelector::doc_import_mac});
}
std::shared_ptr<KLPActionObject> KLPActions::exportx() {
    return command({.type = 2000, .title = "Export...", .selector = KLPSelector::doc_export_mac});
}
std::shared_ptr<KLPActionObject> KLPActions::exportx_attachments() {
    return command({.type = 2001,
                    .title = "Export Attachments...",
                    .selector = KLPSelector::doc_export_attachments_mac});
}
std::shared_ptr<KLPActionObject> KLPActions::export_text() {
    return command(
        {.type = 2002, .title = "Text", .selector = KLPSelector::doc_export_text, .extension = "txt"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_rtf() {
    return command(
        {.type = 2011, .title = "RTF", .selector = KLPSelector::doc_export_rtf, .extension = "rtf"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_rtfd() {
    return command({.type = 2012,
                    .title = "RTF with Attachments",
                    .selector = KLPSelector::doc_export_rtfd,
                    .extension = "rtfd"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_html() {
    return command(
        {.type = 2003, .title = "HTML", .selector = KLPSelector::doc_export_html, .extension = "html"});
}
std::shared_ptr<KLPActionObject> KLPActions::create_web_page() {
    return command({.type = 2015,
                    .title = "Publish Web Page",
                    .key = "Y",
                    .flags = kCommand,
                    .selector = KLPSelector::doc_create_web_page,
                    .extension = "html"});
}
std::shared_ptr<KLPActionObject> KLPActions::delete_web_page() {
    return command({.type = 2016,
                    .title = "Stop Publish Web Page",
                    .selector = KLPSelector::doc_delete_web_page,
                    .extension = "html"});
}
std::shared_ptr<KLPActionObject> KLPActions::browse_web_page() {
    return command({.type = 2017,
                    .title = "Browse Web Page",
                    .selector = KLPSelector::doc_browse_web_page,
                    .extension = "html"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_html_with_attachment() {
    return command({.type = 2010,
                    .title = "HTML with Attachments",
                    .selector = KLPSelector::doc_export_html_with_attachment,
                    .extension = "html"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_textbundle_html() {
    return command({.type = 2014,
                    .title = "Text Bundle Html",
                    .selector = KLPSelector::doc_export_textbundle_html,
                    .extension = "textbundle"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_textbundle_markdown() {
    return command({.type = 2013,
                    .title = "Text Bundle Markdown",
                    .selector = KLPSelector::doc_export_textbundle_markdown,
                    .extension = "textbundle"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_markdown() {
    return command({.type = 2004,
                    .title = "Markdown",
                    .key = "e",
                    .flags = kCommand,
                    .selector = KLPSelector::doc_export_markdown,
                    .extension = "md"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_pdf() {
    return command(
        {.type = 2005, .title = "PDF", .selector = KLPSelector::doc_export_pdf, .extension = "pdf"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_open_office() {
    return command({.type = 2006,
                    .title = "Open Office",
                    .selector = KLPSelector::doc_export_open_office,
                    .extension = "docx"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_doc() {
    return command(
        {.type = 2007, .title = "Open Doc", .selector = KLPSelector::doc_export_doc, .extension = "doc"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_docx() {
    return command(
        {.type = 2008, .title = "Open Docx", .selector = KLPSelector::doc_export_docx, .extension = "docx"});
}
std::shared_ptr<KLPActionObject> KLPActions::export_odt() {
    return command(
        {.type = 2009, .title = "Open Odt", .selector = KLPSelector::doc_export_odt, .extension = "odt"});
}
std::shared_ptr<KLPActionObject> KLPActions::copy_as_markdown() {
    return command({.type = 2500, .title = "Copy as Markdown"});
}
