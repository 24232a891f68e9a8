/*
 * Gives menus, button bars and controls their editor commands, as ordered lists and by lookup on
 * an action type or on the interface element that was used. One shared object holds a table and a
 * set of lists, which stay empty until InitializeActions has run, so that call has to come before
 * the first list is read. From then on the list getters hand out copies whose entries point to the
 * same command objects. The static constructors stand apart: two calls of bold() give two distinct
 * objects, so code that needs the command the menus share goes through the lookups.
 */
#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include <QHash>
#include <QList>

#include <memory>

namespace plat {
class UserInterfaceItem;
}

class KLPActionObject;

using KLPActionList = QList<std::shared_ptr<KLPActionObject>>;

// Code written against this interface reaches the lists and lookups below, but not the iOS
// keyboard list, the whole table or the constructors, which KLPActions adds itself.
class KLPActionsProtocol {
public:
    virtual ~KLPActionsProtocol() = default;
    // The list getters are const and build nothing on demand: in KLPActions a list read before
    // this call is empty, and a copy taken then stays empty afterwards.
    virtual void InitializeActions() = 0;
    virtual KLPActionList paragraph_menu_actions() const = 0;
    virtual KLPActionList export_menu_actions() const = 0;
    virtual KLPActionList export_menu_actions_ios() const = 0;
    virtual KLPActionList type_menu_actions() const = 0;
    virtual KLPActionList buttons_actions() const = 0;
    virtual KLPActionList edit_menu_actions() const = 0;
    virtual KLPActionList view_menu_actions() const = 0;
    virtual KLPActionList lock_menu_actions() const = 0;
    // The commands of the types in order, one entry per occurrence; types
    // without a command are left out.
    virtual KLPActionList actions_from_types(const QList<KLPActionType>& types) const = 0;
    virtual std::shared_ptr<KLPActionObject> get_action(KLPActionType type) const = 0;
    // The command a menu item or control represents, or nullptr.
    virtual std::shared_ptr<KLPActionObject>
    get_action_from_sender(const plat::UserInterfaceItem* sender) const = 0;
};

// The catalogue of editor commands: every command object, built once by
// InitializeActions and kept by action type, and the ordered lists from which
// menus and button bars are built. Interface elements share the command
// objects (a menu item's represented object is the command itself). Main
// thread only.
class KLPActions : public KLPActionsProtocol {
public:
    // Made on first use, never released.
    static KLPActions& shared();

    // Builds every command anew and fills the lists. Called once at start-up,
    // before any menu is built.
    void InitializeActions() override;
    // Returned by value: QList shares its data until one side changes it, so the copy is cheap,
    // and a caller that adds or removes entries leaves the catalogue as it was. The commands
    // themselves are not copied, so a change to one shows wherever it is used.
    KLPActionList paragraph_menu_actions() const override { return m_paragraph_menu_actions; }
    KLPActionList export_menu_actions() const override { return m_export_menu_actions; }
    KLPActionList export_menu_actions_ios() const override { return m_export_menu_actions_ios; }
    KLPActionList type_menu_actions() const override { return m_type_menu; }
    KLPActionList buttons_actions() const override { return m_buttons_actions; }
    KLPActionList edit_menu_actions() const override { return m_edit_menu_actions; }
    KLPActionList view_menu_actions() const override { return m_view_menu_actions; }
    KLPActionList lock_menu_actions() const override { return m_lock_menu_actions; }
    // Never filled.
    KLPActionList debug_menu_actions() const { return m_debug_menu_actions; }
    KLPActionList ios_keyboard_menu_actions() const { return m_ios_keyboard_action_menu; }
    // The result can be shorter than the input, so its indices need not match those of types: with
    // three types of which the second has no command, entry 1 belongs to the third type.
    KLPActionList actions_from_types(const QList<KLPActionType>& types) const override;
    std::shared_ptr<KLPActionObject> get_action(KLPActionType type) const override;
    // The represented object of a menu item or control, when it is a command.
    std::shared_ptr<KLPActionObject>
    get_action_from_sender(const plat::UserInterfaceItem* sender) const override;
    // Every command by action type.
    const QHash<KLPActionType, std::shared_ptr<KLPActionObject>>& key_actions() const {
        // A reference to the live table, not a copy like the lists: it follows a later
        // InitializeActions, and iterators into it do not survive such a rebuild. QHash has no
        // defined order, so a menu has to be built from one of the lists instead.
        return m_key_actions;
    }

    // MARK: Constructors, each a new command object

    static std::shared_ptr<KLPActionObject> separator();
    static std::shared_ptr<KLPActionObject> ios_separator();
    static std::shared_ptr<KLPActionObject> h1();
    static std::shared_ptr<KLPActionObject> h2();
    static std::shared_ptr<KLPActionObject> h3();
    static std::shared_ptr<KLPActionObject> h4();
    static std::shared_ptr<KLPActionObject> h5();
    static std::shared_ptr<KLPActionObject> h6();
    static std::shared_ptr<KLPActionObject> paragraph();
    static std::shared_ptr<KLPActionObject> bold();
    static std::shared_ptr<KLPActionObject> italic();
    static std::shared_ptr<KLPActionObject> underline();
    static std::shared_ptr<KLPActionObject> strikethrough();
    static std::shared_ptr<KLPActionObject> ordered_list();
    static std::shared_ptr<KLPActionObject> unordered_list();
    static std::shared_ptr<KLPActionObject> checkbox_list();
    static std::shared_ptr<KLPActionObject> link();
    static std::shared_ptr<KLPActionObject> line();
    static std::shared_ptr<KLPActionObject> document_stats();
    static std::shared_ptr<KLPActionObject> attach_file();
    static std::shared_ptr<KLPActionObject> blockquote();
    static std::shared_ptr<KLPActionObject> code();
    static std::shared_ptr<KLPActionObject> code_web();
    // Has the same action type as table() below. The hash keeps one value per key, so
    // m_key_actions holds at most one of the two, and a lookup by type cannot tell which was
    // meant.
    static std::shared_ptr<KLPActionObject> code_table();
    static std::shared_ptr<KLPActionObject> mathjax();
    static std::shared_ptr<KLPActionObject> chart();
    static std::shared_ptr<KLPActionObject> jot_draw();
    static std::shared_ptr<KLPActionObject> note();
    // Type 36 like code_table, sending orderFrontTablePanel:.
    static std::shared_ptr<KLPActionObject> table();
    static std::shared_ptr<KLPActionObject> uppercase();
    static std::shared_ptr<KLPActionObject> lowercase();
    static std::shared_ptr<KLPActionObject> titlecase();
    static std::shared_ptr<KLPActionObject> sentencecase();
    static std::shared_ptr<KLPActionObject> sort_ascending();
    static std::shared_ptr<KLPActionObject> sort_descending();
    static std::shared_ptr<KLPActionObject> remove_duplicates();
    static std::shared_ptr<KLPActionObject> make_one_paragraph();
    static std::shared_ptr<KLPActionObject> remove_white_line();
    static std::shared_ptr<KLPActionObject> outline_toggle();
    static std::shared_ptr<KLPActionObject> type();
    static std::shared_ptr<KLPActionObject> share_os();
    static std::shared_ptr<KLPActionObject> color();
    static std::shared_ptr<KLPActionObject> theme();
    static std::shared_ptr<KLPActionObject> undo();
    static std::shared_ptr<KLPActionObject> redo();
    static std::shared_ptr<KLPActionObject> letter_dash();
    static std::shared_ptr<KLPActionObject> letter_hashtag();
    static std::shared_ptr<KLPActionObject> letter_asterisco();
    static std::shared_ptr<KLPActionObject> letter_interrogativo();
    static std::shared_ptr<KLPActionObject> lock();
    static std::shared_ptr<KLPActionObject> unlock();
    static std::shared_ptr<KLPActionObject> edit_lock();
    static std::shared_ptr<KLPActionObject> remove_lock();
    static std::shared_ptr<KLPActionObject> read_only();
    static std::shared_ptr<KLPActionObject> read_write();
    // Used by name only; not in the table by type.
    static std::shared_ptr<KLPActionObject> importx();
    static std::shared_ptr<KLPActionObject> exportx();
    static std::shared_ptr<KLPActionObject> exportx_attachments();
    static std::shared_ptr<KLPActionObject> export_text();
    static std::shared_ptr<KLPActionObject> export_rtf();
    static std::shared_ptr<KLPActionObject> export_rtfd();
    static std::shared_ptr<KLPActionObject> export_html();
    static std::shared_ptr<KLPActionObject> create_web_page();
    static std::shared_ptr<KLPActionObject> delete_web_page();
    static std::shared_ptr<KLPActionObject> browse_web_page();
    static std::shared_ptr<KLPActionObject> export_html_with_attachment();
    static std::shared_ptr<KLPActionObject> export_textbundle_html();
    static std::shared_ptr<KLPActionObject> export_textbundle_markdown();
    static std::shared_ptr<KLPActionObject> export_markdown();
    static std::shared_ptr<KLPActionObject> export_pdf();
    static std::shared_ptr<KLPActionObject> export_open_office();
    static std::shared_ptr<KLPActionObject> export_doc();
    static std::shared_ptr<KLPActionObject> export_docx();
    static std::shared_ptr<KLPActionObject> export_odt();
    static std::shared_ptr<KLPActionObject> copy_as_markdown();

private:
    // Private, so other code cannot construct a catalogue from nothing and has to go through
    // shared(). It leaves the table and the lists empty, as filling them is the work of
    // InitializeActions.
    KLPActions() = default;

    // Inserting under a type that is already present replaces the earlier command. The lists below
    // hold shared pointers of their own, so a command replaced here stays alive and visible in a
    // list that contains it.
    QHash<KLPActionType, std::shared_ptr<KLPActionObject>> m_key_actions;
    // Unlike the table, a list keeps duplicates as well as order: filled by appending without
    // being emptied first, it would hold its commands twice after a second InitializeActions.
    KLPActionList m_paragraph_menu_actions;
    KLPActionList m_type_menu;
    KLPActionList m_buttons_actions;
    KLPActionList m_export_menu_actions;
    KLPActionList m_export_menu_actions_ios;
    KLPActionList m_debug_menu_actions;
    KLPActionList m_edit_menu_actions;
    KLPActionList m_view_menu_actions;
    KLPActionList m_lock_menu_actions;
    KLPActionList m_ios_keyboard_action_menu;
};
