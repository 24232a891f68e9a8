#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/View.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace plat {

// A view that shows a local web page: a template loaded from one folder,
// talking to its host through script messages and JavaScript calls.
//
// The page never leaves its folder: navigations to anything but a file
// inside it are refused, and every request for a resource outside it
// (network, other files) is blocked before it is made. The page runs
// without a window too (tests, off-screen work); once the view is in a
// window it is drawn over the view's place.
//
// Script messages: for each registered name the page finds
//   window.messageHandlers[name].postMessage(body)
// before its own scripts run; the body travels as JSON and reaches the
// message handler on the main thread, in the order posted.
//
// Main thread only, like every view.
class WebView : public View {
public:
    using ScriptMessageHandler = std::function<void(const QString& name, const Value& body)>;
    // The value of the expression, or the error it threw.
    using JavaScriptCompletion = std::function<void(const Value& result, const std::optional<Error>& error)>;

    explicit WebView(Rect frame = {});
    ~WebView() override;
    QString class_name() const override { return QStringLiteral("WebView"); }

    // --- script messages
    // Names take effect for pages loaded afterwards.
    void addScriptMessageHandler(const QString& name);
    void removeScriptMessageHandler(const QString& name);
    void removeAllScriptMessageHandlers();
    QSet<QString> scriptMessageHandlerNames() const;
    // Receives the messages of every registered name; nothing when unset.
    void setScriptMessageHandler(ScriptMessageHandler handler);

    // --- loading
    // Loads the file, which must lie inside `read_access_folder`; the page
    // may read files of that folder and nothing else. False (and nothing
    // loads) when the file is outside the folder or does not exist.
    bool loadFileURL(const QString& file, const QString& read_access_folder);
    bool isLoading() const;
    void stopLoading();
    // The file loaded last, or empty.
    QString loadedFile() const;
    // Called once per load when the page finished loading (true) or failed.
    void setLoadFinishedHandler(std::function<void(bool ok)> handler);
    // Requests that the navigation policy refused since the last load (for
    // diagnostics and tests).
    int refusedRequestCount() const;

    // --- calling the page
    // Evaluates one JavaScript expression (a trailing semicolon is allowed)
    // in the page, after any call queued before it. The completion runs on
    // the main thread with the expression's value as a JSON value (null for
    // undefined and values JSON cannot hold), or with the error the
    // expression threw. A view released before the answer still calls it,
    // with an error.
    void evaluateJavaScript(const QString& expression, JavaScriptCompletion completion);

    // --- pictures
    // A picture of the page as drawn at the view's size, one pixel a point
    // (times the screen's scale in a window). It is taken once the page has
    // drawn a frame after the call: a view in no window is drawn off screen
    // for it. The completion runs on the main thread, with a null image and
    // an error when no page is loaded, the view has no size, nothing could
    // be drawn or the page was released first.
    using SnapshotCompletion = std::function<void(const Image& image, const std::optional<Error>& error)>;
    void takeSnapshot(SnapshotCompletion completion);

    // --- look
    // Whether the page paints its own background; false lets the view's
    // superview show through (dark text views).
    bool drawsBackground() const { return m_draws_background; }
    void setDrawsBackground(bool draws);
    // Scroll-wheel events over the page go to the view under it (the text
    // view scrolls, not the page). On by default.
    bool forwardsScrollWheel() const { return m_forwards_wheel; }
    void setForwardsScrollWheel(bool forwards) { m_forwards_wheel = forwards; }

    // Stops loading, drops every handler and lets the page go; the view
    // shows nothing afterwards and can load again.
    void releasePage();

    // The page's host reports its own changes here (private to Platform/Web).
    struct Impl;
    Impl& impl() { return *m_impl; }

    bool acceptsFirstResponder() const override { return true; }
    // The keyboard leaves the page with its first responder status.
    bool resignFirstResponder() override;

protected:
    void viewDidMoveToWindow() override;
    void viewDidChangeFrameSize(Size old_size) override;
    // The page took the keyboard focus; makes this view the window's first
    // responder. Subclasses add to it.
    virtual void pageDidTakeFocus();

private:
    friend struct Impl;
    std::unique_ptr<Impl> m_impl;
    bool m_draws_background = true;
    bool m_forwards_wheel = true;
};

// Prepares the process for web views; called by the first web view, and by
// programs before they make their application object (it must run first to
// take full effect). Turns off the renderer sandbox only when the process
// runs as root (where it cannot start), through QTWEBENGINE_DISABLE_SANDBOX,
// and never overrides a value set in the environment; pages share one
// renderer process (all are local templates of the same folder).
void prepare_web_views();

// Starts the web engine ahead of the first page (at an idle moment of a
// program that will show pages): loads the engine and, in the renderer
// that every page shares, a spare page of each of `files` (pages of
// `read_access_folder`, checked as loadFileURL does) with the script
// message names `message_names`, that no view shows. The first view that
// loads one of those files with those names takes its spare, loaded
// already, instead of loading the file: it hears what the page posted and
// that its load ended on the next turn of the event loop, as after a load.
// `started` runs on the main thread once every spare has loaded (or
// failed to): at once when the engine can't be loaded or every file is
// refused.
//
// Pages that views let go become spares in the same way once they loaded
// their file well: each loads its file afresh, so a view never gets a
// document another view used, unless the document can put itself back as
// just loaded. A page that defines `window.resetPage` (a function that
// empties the page of what views put in it, forgets their state, and
// posts again what the page posts after loading) is reset instead of
// loaded, and serves the next view at once, a note left and come back to
// straight away among them; what it posted before the reset never
// reaches that view. Up to four spares of a file and eight in all are
// kept; the first of each file stays for the rest of the run, the others
// a minute. They keep the renderer running between notes.
void warm_web_engine(const QStringList& files, const QString& read_access_folder,
                     const QStringList& message_names, std::function<void()> started = {});
// Whether a web view of this run loaded a page (the warm-up's aside).
bool web_page_loaded();
// How many spare pages of `file` have loaded and wait for a view (for
// diagnostics and tests); 0 while the engine has not started.
int ready_spare_web_pages(const QString& file);

} // namespace plat
