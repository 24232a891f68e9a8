#pragma once

#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"
#include "Platform/UI/ViewController.h"

#include <QUrl>

#include <memory>
#include <optional>

class KLPTextViewProtocol;

namespace plat {
class Popover;
class TextField;
class View;
} // namespace plat

// The popover that edits one link of a note: its text and its address; it
// also opens the address or turns the link back into plain text. A rewrite
// goes through the text view's change check and its change handling, so it
// is one undoable step like typing. Main thread only.
class VDLLinkEditController : public plat::ViewController {
public:
    VDLLinkEditController(const std::shared_ptr<KLPTextViewProtocol>& text_view, plat::Range range,
                          std::optional<QUrl> url);
    QString class_name() const override { return QStringLiteral("VDLLinkEditController"); }

    // Shows a new popover for the link at `range`, anchored at `anchor` (in
    // `view`'s coordinates), with the title field focused.
    static std::shared_ptr<plat::Popover>
    show_for_text_view(const std::shared_ptr<KLPTextViewProtocol>& text_view, plat::Range range,
                       std::optional<QUrl> url, plat::Rect anchor, plat::View* view);
    // The address typed, made into a URL: trimmed, "https://" in front of a
    // text with neither "://" nor "mailto:", spaces and the like
    // percent-encoded; none when nothing is left, or when it has no host
    // (mail addresses excepted).
    static std::optional<QUrl> url_from_string(const QString& text);

    void loadView() override;

    void open_link(plat::UserInterfaceItem* sender = nullptr);
    void save_link(plat::UserInterfaceItem* sender = nullptr);
    void remove_link(plat::UserInterfaceItem* sender = nullptr);
    void cancel_edit(plat::UserInterfaceItem* sender = nullptr);
    void apply_title(const QString& title, const std::optional<QUrl>& url);

    std::shared_ptr<plat::TextField> title_field() const { return m_title_field; }
    std::shared_ptr<plat::TextField> url_field() const { return m_url_field; }
    plat::Range link_range() const { return m_link_range; }
    std::optional<QUrl> link_url() const { return m_link_url; }

private:
    // The link's text now, within the text.
    QString current_link_text() const;
    void close_popover();

    std::weak_ptr<KLPTextViewProtocol> m_text_view;
    std::optional<QUrl> m_link_url;
    std::weak_ptr<plat::Popover> m_popover;
    std::shared_ptr<plat::TextField> m_title_field;
    std::shared_ptr<plat::TextField> m_url_field;
    plat::Range m_link_range;
};
