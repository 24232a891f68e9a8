#pragma once

#include "Platform/Foundation/NotificationCenter.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class VDLNote;

// A parsed note link: "larkspan://note?id=…&title=…" names one note,
// "larkspan://notes" the note list.
struct VDLNoteLink {
    enum class Kind { note, notes };
    Kind kind = Kind::notes;
    // For a note link: at least one of the two.
    std::optional<QString> id;
    std::optional<QString> title;

    static VDLNoteLink notes() { return {}; }
    static VDLNoteLink note(std::optional<QString> id, std::optional<QString> title) {
        return {Kind::note, std::move(id), std::move(title)};
    }

    // None for another scheme, another target, or a note link without id
    // and title. larkspan://note?…, larkspan:note?… and larkspan:///note?…
    // name the same target; what follows the target is ignored.
    static std::optional<VDLNoteLink> parse(const QUrl& url);
    // The first query item named `key` (any case): its decoded value with
    // white space trimmed; none when absent or empty. Later items of the
    // same name are never looked at.
    static std::optional<QString> query_value(const QUrl& url, const QString& key);

    // The form the log lines use: "larkspan://notes", or
    // "larkspan://note (id …, title “…”)".
    QString description() const;
    bool operator==(const VDLNoteLink&) const = default;
};

// Opens note links handed to the program: by the desktop (a second start
// passes its arguments to the running one), by the editor (a clicked link)
// and by scripts. A link received before the notes are loaded is kept and
// opened once they are; a link to a note that the first launch's welcome
// notes are about to make waits for them once (VDLSampleNotes).
//
// Main thread only.
class VDLNoteLinks {
public:
    static VDLNoteLinks& shared();

    // Shows a note (in the main window); set by the application delegate.
    std::function<void(const std::shared_ptr<VDLNote>&)> open_note;
    // Shows the note list; set by the application delegate.
    std::function<void()> show_notes;
    // Accepts the share behind a share link ("larkspan://share?url=…", whose
    // server link is handed on); set by the application delegate. Share
    // links are secrets: never logged, never kept.
    std::function<void(const QString& server_url)> open_share;

    // The link from outside.
    void handle_url(const QUrl& url);
    // The notes are loaded: the kept link (the last one received) opens.
    void set_notes_loaded();
    bool notes_loaded() const { return m_notes_loaded; }
    const std::optional<VDLNoteLink>& pending() const { return m_pending; }
    const std::optional<VDLNoteLink>& waiting() const { return m_waiting; }

    void open_link(const VDLNoteLink& link, bool retry);

    // A note not marked for deletion whose zguid equals `id` in any case;
    // notes in the Trash are found.
    static std::shared_ptr<VDLNote> note_with_zguid(const QString& id);
    // Among the notes outside the Trash whose title begins with `title`
    // (case folded, the title a bound literal: "%" and "_" are themselves),
    // in the note list's order: the first whose trimmed title equals it
    // ignoring case, else the first of them.
    static std::shared_ptr<VDLNote> note_with_title(const QString& title);

    // How long a link waits for the welcome notes at most.
    static constexpr double welcome_wait_seconds = 20.0;

    // Back to the state of a new process (tests).
    void reset();

private:
    VDLNoteLinks() = default;
    void wait_for_welcome_notes(const VDLNoteLink& link);
    void cancel_wait();
    void end_wait_and_retry(int generation);

    bool m_notes_loaded = false;
    std::optional<VDLNoteLink> m_pending;
    std::optional<VDLNoteLink> m_waiting;
    std::optional<plat::ObserverToken> m_waiting_observer;
    int m_waiting_generation = 0;
    // Lets the 20-second callback find out that the instance is still the
    // one it was scheduled by.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
