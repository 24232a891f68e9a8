/*
 * Delays what is typed into a search field, sends it to the index engine and passes the answer on
 * to the listeners. The text goes from search_field_changed through pending_text to run_search,
 * which notes it in last_search before asking the engine; search_finished publishes an answer only
 * while last_search still equals its text. The searching flag pairs the notices: a clear is
 * announced only after a start.
 */
#include "Vardelle/Store/VDLSearchController.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/StringOps.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLSearchEngine.h"

#include <cassert>

namespace {

constexpr std::string_view kPerformPendingSearch = "perform_pending_search";

QString trimmed_white_space(const QString& text) {
    return plat::trimmed(text, plat::CharacterSet::whitespace());
}

} // namespace

VDLSearchInfo::VDLSearchInfo(const QString& searched_text, const QStringList& index_zguids)
    : search(trimmed_white_space(plat::to_lower(searched_text))) {
    zguids.reserve(index_zguids.size());
    // The index stores zguids in lower case: ab1 from the index becomes AB1 here.
    for (const QString& zguid : index_zguids)
        zguids.append(plat::to_upper(zguid));
}

std::shared_ptr<VDLSearchController> VDLSearchController::create() {
    return create(VDLSearchEngine::shared());
}

std::shared_ptr<VDLSearchController> VDLSearchController::create(VDLSearchEngine& engine) {
    return std::shared_ptr<VDLSearchController>(new VDLSearchController(engine));
}

VDLSearchController::VDLSearchController(VDLSearchEngine& engine) : m_engine(engine) {}

void VDLSearchController::search_field_began() {
    notify_search_started();
}

void VDLSearchController::search_field_changed(const QString& text) {
    pending_text = text;
    auto& main = plat::MainQueue::shared();
    // Without the cancel, changes at 0 s and 0.2 s would search the second text at 0.3 s, only 0.1
    // s after it was typed; with it the one search comes at 0.5 s.
    main.cancel_previous_perform_requests(this, kPerformPendingSearch);
    main.perform_after(
        this, kPerformPendingSearch, plat::duration_from_seconds(search_delay),
        plat::guarded(weak_from_this(), [](VDLSearchController& self) { self.perform_pending_search(); }));
}

void VDLSearchController::search_field_cleared() {
    pending_text.reset();
    plat::MainQueue::shared().cancel_previous_perform_requests(this, kPerformPendingSearch);
    notify_search_cleared();
}

void VDLSearchController::perform_pending_search() {
    if (!pending_text)
        return;
    // The text is taken out before the search, so a second call without a new change finds nothing
    // and returns.
    const QString text = *std::exchange(pending_text, std::nullopt);
    run_search(text);
}

void VDLSearchController::run_search(const QString& text) {
    assert(plat::MainQueue::is_main_thread() && "run_search reads and writes the controller's fields");
    const QString trimmed = trimmed_white_space(text);
    if (trimmed.isEmpty()) {
        notify_search_cleared();
        return;
    }
    // The comparison is case-sensitive and made after trimming: cat with a space behind it repeats
    // cat, while Cat starts a new query.
    if (last_search == trimmed)
        return;
    last_search = trimmed;
    notify_search_started();
    QVRLogger::app_log().verbose(QStringLiteral("changed_search ") + trimmed);
    const std::weak_ptr<VDLSearchController> weak = weak_from_this();
    m_engine.search_into_index(
        trimmed, [weak, trimmed](const QStringList& zguids, const std::optional<plat::Error>& error) {
            if (const auto self = weak.lock())
                self->search_finished(trimmed, zguids, error);
        });
}

void VDLSearchController::notify_search_started() {
    plat::MainQueue::shared().run_on_main(plat::guarded(weak_from_this(), [](VDLSearchController& self) {
        if (self.searching)
            return;
        // Stays set until a clear, so queries for ca and then cat give the listeners one start.
        self.searching = true;
        self.multi_delegate.for_each(
            [](VDLSearchControllerProtocol& listener) { listener.search_started(); });
    }));
}

void VDLSearchController::notify_search_cleared() {
    plat::MainQueue::shared().run_on_main(plat::guarded(weak_from_this(), [](VDLSearchController& self) {
        if (!self.searching)
            return;
        // Without a last_search, results still on their way fail the check in search_finished, and
        // the same text can be searched again.
        self.last_search.reset();
        self.searching = false;
        self.current_search_info.reset();
        self.multi_delegate.for_each(
            [](VDLSearchControllerProtocol& listener) { listener.search_cleared(); });
    }));
}

void VDLSearchController::search_finished(const QString& text, const QStringList& zguids,
                                          const std::optional<plat::Error>& error) {
    if (error) {
        QVRLogger::app_log().verbose(QStringLiteral("search_into_index ") + error->description);
        return;
    }
    // Always a later turn of the main queue, also when the index answered on
    // the main thread: the caller of run_search sees no results arrive inside
    // its call, and a search replaced before that turn is dropped.
    plat::MainQueue::shared().async(
        plat::guarded(weak_from_this(), [text, zguids](VDLSearchController& self) {
            // A newer search, or a clear, has replaced this one.
            if (self.last_search != text)
                return;
            auto info = std::make_shared<VDLSearchInfo>(text, zguids);
            // Stored before the listeners are told, so that one reading the controller finds the
            // same info object it is handed.
            self.current_search_info = info;
            self.multi_delegate.for_each(
                [&info](VDLSearchControllerProtocol& listener) { listener.search_results(info); });
        }));
}
