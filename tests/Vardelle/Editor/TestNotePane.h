#pragma once

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Vardelle/Documents/KLPMainViewControllerProtocol.h"
#include "Vardelle/Editor/KLPMainViewController.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KLPDocument;

// A note file shown in a window of its own with its main view controller,
// for the editor's tests: nothing of the main window or the note store
// around it. It is the editor's pane there: it saves the note a second
// after the last change (a failed save is shown once until one succeeds),
// reports the "Keep on Top" pin through pin_store() and lists no tags.
// The program's own note windows are QVRDetailDetachedViewController's.
// Main thread only.
class TestNotePane : public KLPContentViewControllerEditingProtocol,
                     public KLPMainViewControllerPinnedProtocol,
                     public KLPTagViewControllerProtocol,
                     public std::enable_shared_from_this<TestNotePane> {
public:
    static constexpr double save_delay_seconds = 1.0;

    // The note file at `url` in a window of its own, brought to the front;
    // the window that already shows it when there is one. Null with the
    // reader's error, or when no editor is installed.
    // `pinned` (0 or 1) is the note's stored "Keep on Top" state.
    static std::shared_ptr<TestNotePane> open(const QUrl& url, plat::Error* error, int pinned = 0);
    // Stores a note's "Keep on Top" state (zguid, 0 or 1); the launch installs
    // it with the note store's operation. Main thread.
    using PinStore = std::function<void(const QString& zguid, int pinned)>;
    static PinStore& pin_store();
    // The panes whose windows are open.
    static const std::vector<std::shared_ptr<TestNotePane>>& open_panes();

    ~TestNotePane() override;

    const std::shared_ptr<KLPDocument>& document() const { return m_document; }
    std::shared_ptr<KLPMainViewController> main_view_controller() const;

    // Saves now when the note has unsaved changes; true when nothing was
    // left unsaved.
    bool save_now();
    bool save_pending() const { return m_save_pending; }

    // KLPContentViewControllerEditingProtocol
    void content_controller_text_did_change() override;
    // None: the framework's own tag suggestions, as without a label list.
    std::optional<QList<std::shared_ptr<KLPSuggestionObject>>>
    alternative_suggestion_objects(const QString&) override {
        return std::nullopt;
    }
    // KLPMainViewControllerPinnedProtocol: the window floats above the
    // others while the pin is on.
    void detached_noted_pinned(int state) override;
    // KLPTagViewControllerProtocol: no tag list here.
    void tag_refresh_data() override {}

private:
    TestNotePane() = default;
    void closed();

    std::shared_ptr<KLPDocument> m_document;
    bool m_save_pending = false;
    bool m_failure_shown = false;
    std::optional<plat::ObserverToken> m_close_observer;
};
