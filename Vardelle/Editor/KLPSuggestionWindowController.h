#pragma once

#include "Orvane/Core/Views/KLPPopOverWindowController.h"
#include "Platform/Foundation/Geometry.h"
#include "Vardelle/Editor/KLPSuggestionWindowControllerProtocol.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class KLPSuggestionViewController;
class KLPTagObject;
class KLPTextViewProtocol;
struct KLPSuggestionObject;

// The borderless, shadowed window of the tag suggestions. It knows its
// note's document controller (weakly).
class KLPSuggestionWindow : public KLPPopOverWindow {
public:
    explicit KLPSuggestionWindow(plat::Rect content_rect);
    QString class_name() const override { return QStringLiteral("KLPSuggestionWindow"); }

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const {
        return m_document_controller_proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) {
        m_document_controller_proxy = proxy;
    }

private:
    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
};

// The list of tags that complete the #tag being typed: a child window of the
// note's window, just below the tag (above it when there is no room below),
// that closes on a click elsewhere, when the note's window stops being key,
// and on Escape, Left or Right. The editor feeds it, hands it its key
// commands first and hears the chosen tag as its delegate. Main thread only.
class KLPSuggestionWindowController : public KLPPopOverWindowController {
public:
    static constexpr double row_height = 34;
    static constexpr int max_visible_rows = 6;
    static constexpr double min_width = 320;
    static constexpr double max_width = 560;
    // The list's inset from the top and the bottom of the window.
    static constexpr double vertical_inset = 6;
    // The gap between the tag and the window, and the window's smallest
    // distance from the edges of the screen's visible frame.
    static constexpr double anchor_gap = 6;
    static constexpr double screen_margin = 4;

    explicit KLPSuggestionWindowController(const std::shared_ptr<KLPSuggestionWindow>& window);
    QString class_name() const override { return QStringLiteral("KLPSuggestionWindowController"); }

    // The window, its controller and the list's view controller, all for
    // one note.
    static std::shared_ptr<KLPSuggestionWindowController> CreateSuggestionWindowController(
        const std::shared_ptr<KLPDocumentControllerProtocol>& document_controller);

    std::shared_ptr<KLPSuggestionWindowControllerProtocol> suggestion_delegatex() const {
        return m_suggestion_delegatex.lock();
    }
    void setSuggestion_delegatex(const std::weak_ptr<KLPSuggestionWindowControllerProtocol>& delegate) {
        m_suggestion_delegatex = delegate;
    }
    // Screen coordinates (top-left origin, y downwards).
    plat::Rect anchor_rect() const;
    void setAnchor_rect(plat::Rect rect);

    std::shared_ptr<KLPSuggestionViewController> suggestion_view_controller() const;

    // Opens the list under `rect` (the tag's characters, in screen
    // coordinates); an empty list closes it instead.
    void show_window_at_rect(plat::Rect rect, const QList<std::shared_ptr<KLPSuggestionObject>>& suggestions);
    // Replaces the list; only while it shows.
    void update_suggestions(const QList<std::shared_ptr<KLPSuggestionObject>>& suggestions);
    // While showing, resizes and re-places the window for the new count;
    // then hands the list to the view controller.
    void load_suggestion_tags(const QList<std::shared_ptr<KLPSuggestionObject>>& suggestions);
    // The editor's width less 48, kept between 320 and 560 (320 without an
    // editor); 34 points a row for 1 to 6 rows, plus the insets.
    plat::Size window_size(int rows) const;
    // Below the anchor, or above it when the window would leave the bottom of
    // the visible frame; pushed left to stay inside its right edge.
    void place_window(plat::Size size);
    // The editor's key commands, seen first while the list shows: Return and
    // Tab take the selected tag, Up and Down move the selection, Left, Right
    // and Escape close the list. True when the command was handled.
    bool suggestion_textView_doCommandBySelector(KLPTextViewProtocol& text_view, const QString& command);

private:
    // The visible frame of the screen of the note's window, else of the main
    // screen; none without a screen.
    std::optional<plat::Rect> visible_screen_frame() const;
    void choose_selected_tag();

    std::weak_ptr<KLPSuggestionWindowControllerProtocol> m_suggestion_delegatex;
    mutable std::mutex m_anchor_mutex;
    plat::Rect m_anchor_rect;
};
