#pragma once

#include "Platform/Dispatch/WeakMulticast.h"
#include "Platform/Foundation/Error.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class VDLSearchEngine;

// The results of one search.
class VDLSearchInfo {
public:
    VDLSearchInfo(const QString& searched_text, const QStringList& index_zguids);

    // The searched text lower-cased, trimmed of spaces and tabs.
    QString search;
    // The matching notes' zguids, upper case as the records hold them, in the
    // order the index gave them.
    QStringList zguids;
};

// Told of the search's changes, always on the main thread.
class VDLSearchControllerProtocol {
public:
    virtual ~VDLSearchControllerProtocol() = default;
    virtual void search_started() {}
    virtual void search_cleared() = 0;
    virtual void search_results(const std::shared_ptr<VDLSearchInfo>& info) = 0;
};

// Runs the searches typed into the note list's search field against the
// full-text index and tells its listeners, on the main thread, when a search
// starts, when it is cleared and when the current search's results are
// ready. Results of a search that a newer one (or a clear) has replaced are
// dropped. Fields are read and written on the main thread only; run_search
// must be called there (the query itself waits on the index's queue).
class VDLSearchController : public std::enable_shared_from_this<VDLSearchController> {
public:
    // The debounce delay of the search field, in seconds.
    static constexpr double search_delay = 0.3;

    // Delayed and queued work holds the controller weakly, so it is always
    // owned by a shared_ptr. Searches go through `engine`, which must
    // outlive the controller.
    static std::shared_ptr<VDLSearchController> create();
    static std::shared_ptr<VDLSearchController> create(VDLSearchEngine& engine);

    bool searching = false;
    std::optional<QString> last_search;
    std::optional<QString> pending_text;
    std::shared_ptr<VDLSearchInfo> current_search_info;
    plat::WeakMulticast<VDLSearchControllerProtocol> multi_delegate;

    // The search field's three events. A change of the text replaces the
    // pending text and restarts the delay, so only a text that stands still
    // for search_delay is searched.
    void search_field_began();
    void search_field_changed(const QString& text);
    void search_field_cleared();

    // Searches the pending text, if any, and forgets it.
    void perform_pending_search();
    // Clears the search for a text without words other than spaces and
    // tabs, ignores the text of the current search, else starts a query.
    void run_search(const QString& text);
    void notify_search_started();
    void notify_search_cleared();
    // Keeps and announces a query's results unless the search has changed
    // since; a failed query tells no one.
    void search_finished(const QString& text, const QStringList& zguids,
                         const std::optional<plat::Error>& error);

private:
    explicit VDLSearchController(VDLSearchEngine& engine);
    VDLSearchEngine& m_engine;
};
