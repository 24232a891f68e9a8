/*
 * Checks local files against their folder, then hands them to a page engine that is looked up in a
 * separate module on first need, so a program that shows no page never loads it. Control runs from
 * the view through its Impl to the engine, and the page's news (messages, focus, end of load)
 * comes back through the PageOwner side of the same Impl. The module's entry points are resolved
 * once for the process, after the environment is prepared, and the outcome is shared by views,
 * warm-up and spare counting. Calls made before a first load find no engine and do nothing or
 * answer with an error or a zero.
 */
#include "Platform/Web/WebView.h"

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/PlatformModule.h"
#include "Platform/UI/Window.h"
#include "Platform/Web/internal/FolderPolicy.h"
#include "Platform/Web/internal/PageEngine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtGlobal>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {

namespace {

// Bodies are small JSON texts; anything larger is refused.
constexpr qsizetype kMaxJsonBytes = 32 * 1024 * 1024;

// Every failure made here has the same domain and code 1, so callers can tell them apart only by
// the text.
Error web_error(const QString& text) {
    return Error(QStringLiteral("WebViewErrorDomain"), 1, text);
}

// Both flags only ever go from false to true: releasing a page does not reset them.
std::atomic<bool> g_engine_loaded{false};
std::atomic<bool> g_page_loaded{false};

} // namespace

namespace web {

namespace {

// Filled as a whole or not at all: entry_points gives an error when one of the three is not found.
struct EntryPoints {
    MakePageEngine make = nullptr;
    LoadSparePage spare = nullptr;
    ReadySparePages ready = nullptr;
};

// Resolves the module's functions on the first call and keeps the outcome, good or bad: after a
// failure, later calls get the same error and no new attempt is made.
Result<EntryPoints> entry_points() {
    static std::once_flag once;
    static Result<EntryPoints> found = web_error(QStringLiteral("The web engine was not loaded."));
    std::call_once(once, [] {
        // Has to come before the module is loaded, since Qt WebEngine takes these environment
        // variables into account when it starts.
        prepare_web_views();
        const ModuleSymbol make = resolve_module_symbol(kEngineModuleName, kMakePageEngineSymbol);
        // Each lookup runs only when the one before succeeded; otherwise the failed symbol is
        // passed along. If the first fails, all three are that same symbol, so `ready.failure`
        // below is the message of the first failure.
        const ModuleSymbol spare =
            make.address ? resolve_module_symbol(kEngineModuleName, kLoadSparePageSymbol) : make;
        const ModuleSymbol ready =
            spare.address ? resolve_module_symbol(kEngineModuleName, kReadySparePagesSymbol) : spare;
        if (!ready.address) {
            found = web_error(QStringLiteral("The web engine could not be loaded: ") + ready.failure);
            qWarning("%s", qPrintable(found.error().description));
            return;
        }
        // The exported names are extern "C" and carry no types, so nothing checks these casts: a
        // changed signature in the engine module must be changed in the pointer types too.
        found = EntryPoints{reinterpret_cast<MakePageEngine>(make.address),
                            reinterpret_cast<LoadSparePage>(spare.address),
                            reinterpret_cast<ReadySparePages>(ready.address)};
        g_engine_loaded = true;
    });
    return found;
}

} // namespace

Result<MakePageEngine> page_engine_maker() {
    const Result<EntryPoints> entries = entry_points();
    if (!entries)
        return entries.error();
    return entries.value().make;
}

Result<LoadSparePage> spare_page_loader() {
    const Result<EntryPoints> entries = entry_points();
    if (!entries)
        return entries.error();
    return entries.value().spare;
}

Result<ReadySparePages> ready_spare_counter() {
    const Result<EntryPoints> entries = entry_points();
    if (!entries)
        return entries.error();
    return entries.value().ready;
}

// Answers without going through entry_points, which would load the engine just to find out.
bool page_engine_loaded() {
    return g_engine_loaded;
}

} // namespace web

void prepare_web_views() {
    static const bool done = [] {
        // The renderer sandbox needs user namespaces that root processes are
        // refused; a value already in the environment wins.
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Every page is a template of one local folder: one renderer
        // process serves them all instead of one per page.
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        // Adds to flags already set instead of replacing them: "--foo" becomes "--foo
        // --process-per-site", and a value that has the flag stays as it is.
        if (!flags.contains("--process-per-site")) {
            flags += flags.isEmpty() ? "--process-per-site" : " --process-per-site";
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        }
        // Pages are drawn in memory, like the windows they join (see the
        // engine module): the windows never switch to GPU composition, and
        // no GL driver is loaded before the first page. A GPU-composed
        // window (QT_WIDGETS_RHI=1 from a desktop parent, say) is left as
        // the environment asks, except offscreen, which has no GPU road and
        // crashes on it.
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        // An unset platform counts as desktop. The prefix test also accepts values with more
        // behind the name, such as "wayland-egl" or "xcb:option"; "offscreen" or "minimal" fail
        // it.
        const bool desktop =
            platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
        if (!desktop)
            qunsetenv("QT_WIDGETS_RHI");
        return true;
    }();
    (void)done;
}

// Files that fail the checks are skipped without a report; the rest are still started.
void warm_web_engine(const QStringList& files, const QString& read_access_folder,
                     const QStringList& message_names, std::function<void()> started) {
    const QFileInfo folder(read_access_folder);
    const QString canonical_folder = folder.canonicalFilePath();
    std::vector<QUrl> urls;
    for (const QString& file : files) {
        const QFileInfo info(file);
        const QUrl url = QUrl::fromLocalFile(info.canonicalFilePath());
        if (folder.isDir() && info.isFile() && web::url_inside_folder(url, canonical_folder))
            urls.push_back(url);
    }
    // With no file left the error is made here, so the engine is not loaded for nothing and
    // `started` runs at once below.
    const Result<web::LoadSparePage> load =
        urls.empty() ? Result<web::LoadSparePage>(web_error(QStringLiteral("No page to start.")))
                     : web::spare_page_loader();
    if (!load) {
        if (started)
            started();
        return;
    }
    // `started` runs once every spare page's load ended.
    auto left = std::make_shared<std::size_t>(urls.size());
    // Shared by all the callbacks, which outlive this call. The count starts at its full value
    // before the first load is asked for, so a callback that runs at once, for a spare loaded
    // already, can't bring it to zero early: with three files it goes 2, 1, 0 and only the last
    // runs `started`.
    auto done = std::make_shared<std::function<void()>>(std::move(started));
    for (const QUrl& url : urls)
        load.value()(url, canonical_folder, message_names, [left, done] {
            if (--*left == 0 && *done)
                (*done)();
        });
}

bool web_page_loaded() {
    return g_page_loaded;
}

int ready_spare_web_pages(const QString& file) {
    // Asking starts no engine.
    if (!web::page_engine_loaded())
        return 0;
    // Spares are kept under the URL of the canonical path, so the file is resolved the same way; a
    // missing file gives an empty path, which matches none.
    const Result<web::ReadySparePages> count = web::ready_spare_counter();
    return count ? count.value()(QUrl::fromLocalFile(QFileInfo(file).canonicalFilePath())) : 0;
}

// Holds the view's state and receives the engine's calls. It belongs to the view, so `owner`
// outlives it.
struct WebView::Impl final : web::PageOwner {
    WebView& owner;
    // The page's side in the engine, made with the first load.
    std::unique_ptr<web::PageEngine> engine;

    QSet<QString> names;
    ScriptMessageHandler message_handler;
    std::function<void(bool)> load_finished;
    QString loaded_file;

    explicit Impl(WebView& view) : owner(view) {}
    // Release fails the calls still waiting, and their completions run here, while the names and
    // handlers below still exist. Those members are declared after `engine` and so are destroyed
    // before it.
    ~Impl() override {
        if (engine)
            engine->release();
    }

    // An engine can be there without a page: releasePage lets the page go and keeps the engine for
    // the next load.
    bool has_page() const { return engine && engine->has_page(); }

    // PageOwner
    View& page_view() override { return owner; }
    // The set has no fixed order; the engine sorts the names before it compares them with those of
    // a spare.
    QStringList message_names() const override { return QStringList(names.begin(), names.end()); }
    bool draws_background() const override { return owner.m_draws_background; }
    bool forwards_scroll_wheel() const override { return owner.m_forwards_wheel; }
    void page_took_focus() override { owner.pageDidTakeFocus(); }
    void page_finished_loading(bool ok) override {
        if (load_finished)
            load_finished(ok);
    }
    void page_posted(const QString& name, const QString& json) override {
        // Only registered names reach the host, whatever the page sends.
        if (!names.contains(name) || !message_handler)
            return;
        const QByteArray utf8 = json.toUtf8();
        // The limit counts UTF-8 bytes, not characters. Bodies over it, or that are not valid
        // JSON, are dropped without telling the page or the host.
        if (utf8.size() > kMaxJsonBytes)
            return;
        Result<Value> body = json_value(utf8);
        if (!body)
            return;
        // The handler may release this view: keep it alive for the call.
        const auto keep = owner.shared();
        // Called through a copy, because the handler may set another one during the call and would
        // otherwise destroy the function that is running.
        auto handler = message_handler;
        handler(name, body.value());
    }
};

WebView::WebView(Rect frame) : View(frame), m_impl(std::make_unique<Impl>(*this)) {}

// Defined here and not in the header, because destroying `m_impl` needs the complete Impl.
WebView::~WebView() = default;

void WebView::addScriptMessageHandler(const QString& name) {
    m_impl->names.insert(name);
}

// Works at once on a page already loaded, since page_posted looks the name up for each message; an
// added name needs a new load before the page can use it.
void WebView::removeScriptMessageHandler(const QString& name) {
    m_impl->names.remove(name);
}

void WebView::removeAllScriptMessageHandlers() {
    m_impl->names.clear();
}

QSet<QString> WebView::scriptMessageHandlerNames() const {
    return m_impl->names;
}

void WebView::setScriptMessageHandler(ScriptMessageHandler handler) {
    m_impl->message_handler = std::move(handler);
}

// True means only that the load was handed to the engine; whether the page loaded comes later
// through the load finished handler.
bool WebView::loadFileURL(const QString& file, const QString& read_access_folder) {
    const QFileInfo folder(read_access_folder);
    const QFileInfo info(file);
    if (!folder.isDir() || !info.isFile())
        return false;
    // Both sides are compared as canonical paths, so a link inside the folder is judged by the
    // file it points to.
    const QString canonical_folder = folder.canonicalFilePath();
    const QUrl url = QUrl::fromLocalFile(info.canonicalFilePath());
    if (!web::url_inside_folder(url, canonical_folder))
        return false;
    if (!m_impl->engine) {
        // The first page of this view: the engine starts here, not before.
        const Result<web::MakePageEngine> maker = web::page_engine_maker();
        if (!maker)
            return false;
        // The view owns the engine from here on and keeps it for later loads; the engine holds a
        // reference to the Impl, which is never replaced.
        m_impl->engine.reset(maker.value()(*m_impl));
    }
    m_impl->loaded_file = info.canonicalFilePath();
    m_impl->engine->load(url, canonical_folder);
    g_page_loaded = true;
    return true;
}

bool WebView::isLoading() const {
    return m_impl->engine && m_impl->engine->is_loading();
}

void WebView::stopLoading() {
    if (m_impl->engine)
        m_impl->engine->stop();
}

QString WebView::loadedFile() const {
    return m_impl->loaded_file;
}

void WebView::setLoadFinishedHandler(std::function<void(bool ok)> handler) {
    m_impl->load_finished = std::move(handler);
}

int WebView::refusedRequestCount() const {
    return m_impl->engine ? m_impl->engine->refusals() : 0;
}

// With no page the completion runs before this returns; otherwise it runs when the page answers.
// The check is needed because the engine's evaluate uses its page without testing it.
void WebView::evaluateJavaScript(const QString& expression, JavaScriptCompletion completion) {
    if (!m_impl->has_page()) {
        if (completion)
            completion(Value(), web_error(QStringLiteral("No page is loaded.")));
        return;
    }
    m_impl->engine->evaluate(expression, std::move(completion));
}

void WebView::takeSnapshot(SnapshotCompletion completion) {
    // Borrows `completion` by reference, which holds because it is used only on the early returns,
    // before the completion is moved to the engine.
    const auto fail = [&completion](const QString& why) {
        if (completion)
            completion(Image(), web_error(why));
    };
    if (!m_impl->has_page())
        return fail(QStringLiteral("No page is loaded."));
    // The engine rounds the frame to whole pixels for its off-screen widget, so a width of 0.4
    // would become 0 and leave nothing to draw.
    if (frame().width() < 1 || frame().height() < 1)
        return fail(QStringLiteral("The view has no size."));
    m_impl->engine->snapshot(std::move(completion));
}

void WebView::setDrawsBackground(bool draws) {
    // Stored before the engine is told, because the engine reads the value back through
    // draws_background(). Without an engine it is read when the page is made.
    m_draws_background = draws;
    if (m_impl->engine)
        m_impl->engine->background_changed();
}

void WebView::releasePage() {
    if (m_impl->engine)
        m_impl->engine->release();
    m_impl->loaded_file.clear();
}

void WebView::viewDidMoveToWindow() {
    View::viewDidMoveToWindow();
    // The window is null when the view has left one; the engine then drops the widget that drew
    // the page there.
    if (m_impl->engine)
        m_impl->engine->moved_to_window(window());
}

void WebView::viewDidChangeFrameSize(Size old_size) {
    View::viewDidChangeFrameSize(old_size);
    if (m_impl->engine)
        m_impl->engine->frame_changed();
}

bool WebView::resignFirstResponder() {
    // The engine gives the keyboard back to the canvas under the page; otherwise keys would keep
    // going to the page's widget after another view became first responder.
    if (m_impl->engine)
        m_impl->engine->resigned_focus();
    return View::resignFirstResponder();
}

void WebView::pageDidTakeFocus() {
    // Reached on each focus event of the page's widgets, so a view that is already first responder
    // is left alone, as is one in no window.
    if (Window* w = window(); w && w->firstResponder() != this)
        w->makeFirstResponder(this);
}

} // namespace plat
