#pragma once

#include <QList>

#include <memory>

namespace plat {
class UserInterfaceItem;
}

class KLPContentViewControllerProtocol;
class KLPOutlineObject;

// What the document controller tells a view that lists the note's headings.
// The application has none; the hooks are kept for a view that shows them.
class KLPOutlineViewControllerProtocol {
public:
    virtual ~KLPOutlineViewControllerProtocol() = default;
    virtual void outline_refresh_data() = 0;
    virtual void outline_add_heading(const std::shared_ptr<KLPOutlineObject>& heading) = 0;
    virtual void outline_update_heading(const std::shared_ptr<KLPOutlineObject>& heading) = 0;
    virtual void outline_remove_headings(const QList<std::shared_ptr<KLPOutlineObject>>& headings) = 0;
    virtual void outline_select_heading(const std::shared_ptr<KLPOutlineObject>& heading) = 0;
};

// The pane's list of tags, told when the note's tags change.
class KLPTagViewControllerProtocol {
public:
    virtual ~KLPTagViewControllerProtocol() = default;
    virtual void tag_refresh_data() = 0;
};

// The note's main view controller as its document controller reaches it:
// the editor's content controller and the views that list headings and tags
// (each may be absent).
class KLPMainViewControllerProtocol {
public:
    virtual ~KLPMainViewControllerProtocol() = default;
    virtual void main_close() = 0;
    virtual std::shared_ptr<KLPOutlineViewControllerProtocol> main_outline_view_controller() const = 0;
    virtual std::shared_ptr<KLPContentViewControllerProtocol> main_content_view_controller() const = 0;
    virtual std::shared_ptr<KLPTagViewControllerProtocol> main_tag_view_controller() const = 0;
    virtual void main_outline_toggle(plat::UserInterfaceItem* sender) = 0;
};
