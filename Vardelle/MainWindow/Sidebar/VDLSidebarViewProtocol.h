#pragma once

#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

class KLPColorName;
class VDLLabel;
class VDLNote;
struct VDLSidebarRowItem;

namespace plat {
class Menu;
}

// What a drop of notes on a sidebar row would do. The notes are always the
// dragged notes that the drop would change, never empty.
struct VDLSidebarDropAction {
    enum class Kind : int {
        trash,     // the Trash row: into the Trash
        recover,   // the Notes row: out of the Trash
        star,      // the Starred label or tile, or a starred note
        color,     // a colour row: that colour (`color`)
        tag,       // a tag row: that tag (`label`)
        tags_menu, // the tags tile: the tags menu opens for the notes
    };
    Kind kind = Kind::trash;
    QList<std::shared_ptr<VDLNote>> notes;
    std::shared_ptr<KLPColorName> color;
    std::shared_ptr<VDLLabel> label;
};

// The sidebar view's delegate: the sidebar controller.
class VDLSidebarViewProtocol {
public:
    virtual ~VDLSidebarViewProtocol() = default;
    // The context menu of a row; none for no menu.
    virtual std::shared_ptr<plat::Menu> menu_for_item(const VDLSidebarRowItem& item) = 0;
    // What dropping the notes of `zguids` on the row would do; none when a
    // drop there is not allowed. Changes nothing.
    virtual std::optional<VDLSidebarDropAction> drop_action_for(const QStringList& zguids,
                                                                const VDLSidebarRowItem& item) = 0;
    virtual void perform_drop_action(const VDLSidebarDropAction& action) = 0;
    // A swipe asks to show (true) or hide (false) the sidebar.
    virtual void sidebar_swiped(bool show) = 0;
};
