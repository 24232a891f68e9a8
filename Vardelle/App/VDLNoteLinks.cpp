/*
 * Turns incoming links into calls of the callbacks the application sets. handle_url passes share
 * links straight to open_share and parses the others; a parsed link is held in m_pending until
 * set_notes_loaded, and open_link then looks for the note. A miss while the welcome notes are
 * pending parks the link in m_waiting, and either a notification or a timer tries it once more. A
 * newer note link replaces a parked one.
 */
#include "Vardelle/App/VDLNoteLinks.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/CharacterSet.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Store/DataStack.h"
#include "Platform/Store/Predicate.h"
#include "Vardelle/App/VDLSampleNotes.h"
#include "Vardelle/NoteList/VDLNoteListSort.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Sync/VDLCloudSharing.h"

#include <QStringList>
#include <QUrlQuery>

namespace {

const QString scheme = QStringLiteral("larkspan");

QString trimmed_text(const QString& text) {
    return plat::trimmed(text, plat::CharacterSet::whitespace_and_newline());
}

// Notes marked for deletion are gone as far as links are concerned.
const plat::Predicate& not_deleted() {
    // A note counts as present when the mark is missing as well as when it holds anything but 1.
    static const plat::Predicate predicate =
        plat::Key(QStringLiteral("to_delete")).is_null() || plat::Key(QStringLiteral("to_delete")) != 1;
    return predicate;
}

QString quoted(const QString& text) {
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

} // namespace

// MARK: VDLNoteLink

std::optional<QString> VDLNoteLink::query_value(const QUrl& url, const QString& key) {
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        // Only the item's name is folded, so key must be passed in lower case.
        if (name.toLower() != key)
            continue;
        const QString trimmed = trimmed_text(value);
        if (trimmed.isEmpty())
            return std::nullopt;
        return trimmed;
    }
    return std::nullopt;
}

std::optional<VDLNoteLink> VDLNoteLink::parse(const QUrl& url) {
    if (!url.isValid() || url.scheme().toLower() != scheme)
        return std::nullopt;
    QString target = url.host().toLower();
    if (target.isEmpty()) {
        QString path = url.path();
        while (path.startsWith(u'/'))
            path.remove(0, 1);
        while (path.endsWith(u'/'))
            path.chop(1);
        target = path.toLower();
    }
    if (target == QLatin1String("note")) {
        auto id = query_value(url, QStringLiteral("id"));
        auto title = query_value(url, QStringLiteral("title"));
        if (!id && !title)
            return std::nullopt;
        return note(std::move(id), std::move(title));
    }
    if (target == QLatin1String("notes"))
        return notes();
    return std::nullopt;
}

QString VDLNoteLink::description() const {
    if (kind == Kind::notes)
        return QStringLiteral("larkspan://notes");
    QStringList parts;
    if (id)
        parts << QStringLiteral("id ") + *id;
    if (title)
        parts << QStringLiteral("title ") + quoted(*title);
    return QStringLiteral("larkspan://note (") + parts.join(QStringLiteral(", ")) + u')';
}

// MARK: VDLNoteLinks

VDLNoteLinks& VDLNoteLinks::shared() {
    static VDLNoteLinks links;
    return links;
}

void VDLNoteLinks::reset() {
    cancel_wait();
    m_notes_loaded = false;
    m_pending.reset();
    // Callbacks still queued from an earlier wait carry an older number and do nothing.
    ++m_waiting_generation;
    open_note = {};
    show_notes = {};
    open_share = {};
}

void VDLNoteLinks::handle_url(const QUrl& url) {
    QVRLogger& log = QVRLogger::app_log();
    // Share links are tested first and return before the parse below, whose failure logs the whole
    // link. They don't wait for the notes to be loaded either.
    if (cloud_is_share_link(url)) {
        const std::optional<QString> server_url = cloud_share_server_url(url);
        if (!server_url)
            log.warn(QStringLiteral("link: a share link that names no share; nothing opened"));
        else if (!open_share)
            log.warn(QStringLiteral("link: share links can't be opened in this build"));
        else
            open_share(*server_url);
        return;
    }
    const std::optional<VDLNoteLink> link = VDLNoteLink::parse(url);
    if (!link) {
        log.warn(
            QStringLiteral("link: ") + url.toString() +
            QStringLiteral(" is not a link Larkspan knows (larkspan://note?id=…, larkspan://note?title=…, "
                           "larkspan://notes); nothing opened"));
        return;
    }
    // The newer link wins over one parked for the welcome notes. A link that didn't parse has
    // already returned and leaves the wait alone.
    cancel_wait();
    if (!m_notes_loaded) {
        log.verbose(QStringLiteral("link: ") + link->description() +
                    QStringLiteral(" kept until the notes are loaded"));
        m_pending = link;
        return;
    }
    open_link(*link, false);
}

void VDLNoteLinks::set_notes_loaded() {
    m_notes_loaded = true;
    // The kept link is taken out before it is opened, so a second call doesn't open it again.
    if (const std::optional<VDLNoteLink> link = std::exchange(m_pending, std::nullopt))
        open_link(*link, false);
}

void VDLNoteLinks::open_link(const VDLNoteLink& link, bool retry) {
    QVRLogger& log = QVRLogger::app_log();
    if (link.kind == VDLNoteLink::Kind::notes) {
        log.verbose(QStringLiteral("link: larkspan://notes, the note list"));
        if (show_notes)
            show_notes();
        return;
    }
    std::shared_ptr<VDLNote> note;
    if (link.id)
        note = note_with_zguid(*link.id);
    // The title is the fallback: it is tried when the link has no id or when the id finds no note.
    if (!note && link.title)
        note = note_with_title(*link.title);
    if (note) {
        log.verbose(QStringLiteral("link: ") + link.description() + QStringLiteral(" opens ") +
                    note->zguid() + u' ' + quoted(note->title()));
        if (open_note)
            open_note(note);
        return;
    }
    // retry marks the attempt made after a wait, which keeps a link from waiting a second time.
    if (!retry && VDLSampleNotes::welcome_notes_pending()) {
        wait_for_welcome_notes(link);
        return;
    }
    log.warn(QStringLiteral("link: no note for ") + link.description() + QStringLiteral("; nothing opened"));
}

std::shared_ptr<VDLNote> VDLNoteLinks::note_with_zguid(const QString& id) {
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        return nullptr;
    const auto found = VDLNoteUtility::fetch_note_in_any_case(id, not_deleted(), stack->main_context());
    if (!found) {
        QVRLogger::app_log().error(QStringLiteral("link: zguid lookup ") + found.error().description);
        return nullptr;
    }
    return found.value();
}

std::shared_ptr<VDLNote> VDLNoteLinks::note_with_title(const QString& title) {
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        return nullptr;
    auto request = VDLNote::fetch_request();
    request.predicate = plat::Key(QStringLiteral("title")).case_insensitive().begins_with(title) &&
                        plat::Key(QStringLiteral("is_trash")) == 0 && not_deleted();
    request.sort = VDLNoteListSort::notes_sort_descriptors(nullptr, nullptr);
    const auto found = stack->main_context().fetch_all(request);
    if (!found) {
        QVRLogger::app_log().error(QStringLiteral("link: title lookup ") + found.error().description);
        return nullptr;
    }
    // The fetch narrows by prefix and this loop picks. For "Plan", with "Planning" listed before
    // "plan ", the second is returned because its trimmed title is equal ignoring case; without it
    // "Planning" would be.
    std::shared_ptr<VDLNote> first;
    for (const auto& object : found.value()) {
        auto note = std::dynamic_pointer_cast<VDLNote>(object);
        if (!note)
            continue;
        if (plat::compare_case_insensitive(trimmed_text(note->title()), title) == 0)
            return note;
        if (!first)
            first = note;
    }
    return first;
}

void VDLNoteLinks::wait_for_welcome_notes(const VDLNoteLink& link) {
    QVRLogger::app_log().verbose(QStringLiteral("link: ") + link.description() +
                                 QStringLiteral(" waits for the welcome notes of the first launch"));
    m_waiting = link;
    // The notification and the timer both capture this number. The first to arrive clears
    // m_waiting; the other then finds no wait, or a higher number if another link has started to
    // wait, and returns.
    const int generation = ++m_waiting_generation;
    // The callbacks hold a bare this. Once the instance is gone so is its m_alive, lock() gives
    // null and this is not touched.
    const std::weak_ptr<int> alive = m_alive;
    m_waiting_observer = plat::NotificationCenter::shared().add_observer(
        VDLSampleNotesFirstLaunchFinished, [this, alive, generation](const plat::Notification&) {
            // Posted on the main thread; the retry goes through the main
            // queue like the observer's operation-queue delivery would.
            plat::MainQueue::shared().async([this, alive, generation] {
                if (alive.lock())
                    end_wait_and_retry(generation);
            });
        });
    plat::MainQueue::shared().after_seconds(welcome_wait_seconds, [this, alive, generation] {
        if (alive.lock())
            end_wait_and_retry(generation);
    });
}

void VDLNoteLinks::end_wait_and_retry(int generation) {
    if (generation != m_waiting_generation || !m_waiting)
        return;
    // Copied, because cancel_wait empties m_waiting before the link is opened.
    const VDLNoteLink link = *m_waiting;
    cancel_wait();
    open_link(link, true);
}

// Removes the observer but doesn't stop the timer or a retry already queued; end_wait_and_retry
// turns those away by the empty m_waiting or the number.
void VDLNoteLinks::cancel_wait() {
    m_waiting.reset();
    if (m_waiting_observer) {
        plat::NotificationCenter::shared().remove_observer(*m_waiting_observer);
        m_waiting_observer.reset();
    }
}
