#pragma once

#include <QHashFunctions>

// The numeric type of an editor command: it identifies a command of the
// catalogue (KLPActions), decides what the dispatch runs (KLPActionHelper)
// and tags the undo records the command registers. The numbers are stored
// (a command object's "action_type", the "export_action_type" user default,
// menu item tags) and must never change. A stored number that names no
// enumerator stays a valid value and does nothing.
enum class KLPActionType : unsigned {
    // No command: the undo record of deleting a table.
    none = 0,
    // Menu separators.
    separator = 1,
    // Headings 1 to 6 and plain paragraph (10 to 16).
    h1 = 10,
    h2 = 11,
    h3 = 12,
    h4 = 13,
    h5 = 14,
    h6 = 15,
    paragraph = 16,
    // Emphasis (20 to 23).
    bold = 20,
    italic = 21,
    underline = 22,
    strikethrough = 23,
    // Undo records only: a click on a checkbox.
    checkbox_toggle = 24,
    // Lists and blocks (30 to 39).
    ordered_list = 30,
    unordered_list = 31,
    checkbox_list = 32,
    blockquote = 33,
    code_block = 34,
    code_web = 35,
    table = 36,
    mathjax = 37,
    chart = 38,
    draw = 39,
    // Attach, link, line and statistics (91 to 94).
    attach_file = 91,
    link = 92,
    line = 93,
    document_stats = 94,
    // Plain-text transformations (100 to 108).
    uppercase = 100,
    lowercase = 101,
    titlecase = 102,
    sort_ascending = 103,
    sort_descending = 104,
    remove_duplicates = 105,
    sentencecase = 106,
    make_one_paragraph = 107,
    remove_white_lines = 108,
    sticky_note = 200,
    // Lock commands (1000 to 1005).
    password_protect = 1000,
    unlock = 1001,
    edit_password_protect = 1002,
    read_only = 1003,
    read_write = 1004,
    remove_password_protect = 1005,
    // Import, export and web publishing (2000 to 2100).
    export_panel = 2000,
    export_attachments = 2001,
    export_text = 2002,
    export_html = 2003,
    export_markdown = 2004,
    export_pdf = 2005,
    export_open_office = 2006,
    export_doc = 2007,
    export_docx = 2008,
    export_odt = 2009,
    export_html_with_attachment = 2010,
    export_rtf = 2011,
    export_rtfd = 2012,
    export_textbundle_markdown = 2013,
    export_textbundle_html = 2014,
    create_web_page = 2015,
    delete_web_page = 2016,
    browse_web_page = 2017,
    import_panel = 2100,
    share = 2200,
    copy_as_markdown = 2500,
    outline_toggle = 3000,
    undo = 3100,
    redo = 3101,
    // The separator of the keyboard bar.
    bar_separator = 3300,
    // Characters typed by the keyboard bar (4001 to 4004).
    insert_dash = 4001,
    insert_hashtag = 4002,
    insert_asterisk = 4003,
    insert_question_mark = 4004,
    // Requests for the application's interface (5000 to 5002).
    elaborate_selection = 5000,
    choose_color = 5001,
    choose_theme = 5002,
    // Undo records only: the Markdown pass after typing or pasting, and
    // moving a heading's section in the outline.
    markdown_pass = 10000,
    outline_reorder = 10001,
};

// The stored number of a type.
constexpr unsigned klp_action_number(KLPActionType type) {
    return static_cast<unsigned>(type);
}

inline size_t qHash(KLPActionType type, size_t seed = 0) noexcept {
    return qHash(klp_action_number(type), seed);
}
