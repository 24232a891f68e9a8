// The engine module: plat::WebView's page on QtWebEngine. Built as
// libPlatformWebEngine.so and loaded by libPlatform when the first page is
// made (see PageEngine.h); its one exported name is the entry point.

#include "Platform/Foundation/Json.h"
#include "Platform/UI/EventLoop.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/NativeWidgets.h"
#include "Platform/Web/internal/PageEngine.h"
#include "Platform/Web/internal/WebPage.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QPixmap>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWheelEvent>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// Qt's own modules set the shared GL context this way (exported by Qt's GUI
// library, declared in none of its installed headers).
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace plat::web {

namespace {

// The expression wrapped so that its value, or what it threw, comes back as
// one JSON text.
QString wrapped_expression(QString expression) {
    expression = expression.trimmed();
    while (expression.endsWith(QLatin1Char(';')))
        expression.chop(1);
    return QStringLiteral("(function () {\n"
                          "  var value;\n"
                          "  try { value = (function () { return (%1\n); })(); }\n"
                          "  catch (e) { return JSON.stringify({ error: String(e && e.message !== undefined "
                          "? e.message : e) }); }\n"
                          "  try { return JSON.stringify({ value: value === undefined ? null : value }); }\n"
                          "  catch (e) { return JSON.stringify({ value: null }); }\n"
                          "})()")
        .arg(expression);
}

Error web_error(const QString& text) {
    return Error(QStringLiteral("WebViewErrorDomain"), 1, text);
}

// Snapshots wait for the page to draw two animation frames: the first runs
// before the page paints what it holds at the call, the second after that
// paint. The painted frame reaches the widget a little later, so pictures
// are taken until two in a row, a frame apart, are the same. Marks live in
// a world of their own, out of the page's reach.
QString frame_request(quint64 id) {
    return QStringLiteral("(function () { var w = window; w.plat_frames = w.plat_frames || {};"
                          " w.plat_frames[%1] = false;"
                          " requestAnimationFrame(function () { requestAnimationFrame(function () {"
                          " w.plat_frames[%1] = true; }); }); return true; })()")
        .arg(id);
}

QString frame_drawn(quint64 id) {
    return QStringLiteral("!!(window.plat_frames && window.plat_frames[%1])").arg(id);
}

// Between two questions whether the frame was drawn.
constexpr int kFramePollMs = 16;
// A spare page taken by a view in a window is asked this often at most
// whether it has the view's width yet (some two seconds).
constexpr int kSizeChecks = 120;
// Pictures taken at most before the last one counts, for a page that never
// stands still (an animation).
constexpr int kMaxPictures = 12;
// A busy machine can hand the widget its first painted frame late, and two
// empty pictures in a row then look settled: a picture of one colour only
// counts once the page has had this long to draw.
constexpr qint64 kBlankWaitMs = 5000;

bool one_colour(const QImage& image) {
    if (image.isNull())
        return true;
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if (line[x] != first)
                return false;
    }
    return true;
}

class EnginePage;

// Every page engine alive, so that their pages end before the profile they
// share does: the profile goes with the application, and pages still open
// then (views that outlive the application object) would hold on to it.
std::set<EnginePage*>& live_engines() {
    static std::set<EnginePage*> engines;
    return engines;
}

void end_every_page();

// The pages end as the event loop does, while the application and what
// draws the pages still stand, before the profile goes with the
// application.
void end_pages_with_the_event_loop() {
    static const bool ends_pages = [] {
        EventLoop::at_end(end_every_page);
        return true;
    }();
    (void)ends_pages;
}

// A renderer that ends under its page (killed, crashed, or gone as the
// engine ended it while a new page was being given to it) leaves the page
// blank for good: it loads again, this many times per load asked for, and
// after that counts as failed. The engine reports the end of the load the
// renderer took with it just after the renderer's end: a new page loads
// on the next turn of the event loop, and that report is no news.
constexpr int kRendererRestarts = 2;

// A page with what it needs, taken apart in member order from the last:
// the page first, then its channel, bridge and request filter, and the
// folder they all keep it in. Always held by pointer: the filter and the
// page hold the policy by reference.
struct PageParts {
    FolderPolicy policy;
    std::unique_ptr<FolderInterceptor> interceptor;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<QWebChannel> channel;
    std::unique_ptr<Page> page;
    // The file of the page's document and the message names it was given.
    QUrl url;
    QStringList names;
    // Counts the documents the page held and the times it was put back for
    // reuse: messages of an earlier one never reach the host.
    int epoch = 0;
    // Told whether the page put itself back as just loaded (see
    // put_back): by its spare, or by the view that took it meanwhile.
    std::function<void(bool ok)> reset_ended;
};

std::shared_ptr<PageParts> make_parts(const QString& folder) {
    auto parts = std::make_shared<PageParts>();
    parts->policy.setFolder(folder);
    parts->interceptor = std::make_unique<FolderInterceptor>(parts->policy);
    parts->bridge = std::make_unique<Bridge>();
    parts->channel = std::make_unique<QWebChannel>();
    parts->channel->registerObject(QStringLiteral("plat_host"), parts->bridge.get());
    end_pages_with_the_event_loop();
    parts->page = std::make_unique<Page>(shared_profile(), parts->policy);
    parts->page->setUrlRequestInterceptor(parts->interceptor.get());
    parts->page->setWebChannel(parts->channel.get());
    // A program that ends without ending its event loop (a bench, a tool)
    // ends its pages as its application object goes: routines added later
    // run first, before the engine's own, which it added with the first page.
    static const bool ends_with_the_application = [] {
        qAddPostRoutine(end_every_page);
        return true;
    }();
    (void)ends_with_the_application;
    return parts;
}

// Starts a new epoch of the page: what it posted before is dropped, even
// if it arrives later.
int next_epoch(PageParts& parts) {
    parts.bridge->min_epoch = ++parts.epoch;
    return parts.epoch;
}

// Loads `url` as a new document with `names`.
void load_document(PageParts& parts, const QUrl& url, const QStringList& names) {
    parts.page->load(document_url(url, names, next_epoch(parts)));
}

// Spare pages: pages loaded ahead, in no view, each the document of one
// file loaded afresh with its message names. A view that loads the same
// file of the same folder with the same names takes one instead of making
// and loading a page: its document has loaded (or is loading) in a running
// renderer, its scripts ran, and what it posted meanwhile waits for the
// view. They come from the warm-up, before the first page, and from the
// pages views let go, which load their file again here: a document is
// never handed on after a view used it. While any spare is kept the
// renderer that all pages share keeps running, and a note shown again
// finds its kinds of page ready.
struct Spare {
    std::shared_ptr<PageParts> parts;
    // Holds the pool's connections to the page; gone when a view takes it.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    // What the document posted, in order, for the view that takes it.
    std::vector<std::pair<QString, QString>> posted;
    // Set once the document's load ended.
    std::optional<bool> finished;
    // Run once the load ended (the warm-up's).
    std::vector<std::function<void()>> on_loaded;
    // While a page let go puts itself back as just loaded (see keep).
    bool resetting = false;

    void load_ended(bool ok) {
        finished = ok;
        for (auto& done : std::exchange(on_loaded, {}))
            if (done)
                done();
    }
};

// At most this many spares of one file, and in all: enough for the blocks
// of the note shown last, without keeping a page for every block of a run.
constexpr std::size_t kSparesPerFile = 4;
constexpr std::size_t kSpares = 8;
// A spare beyond the first of its file goes when no view took it for this
// long; the first of each file stays for the rest of the run.
constexpr int kExtraSpareMs = 60000;

// Set once the event loop ended: no spare is kept any more.
bool g_pages_ended = false;

class SparePages {
public:
    // Loads `parts` (a page of no view) afresh with `url`, `names` and
    // `folder` as a spare; `loaded` runs once its load ended. False when
    // there is no room or pages ended: the parts are not kept.
    //
    // With `reuse`, the page holds a loaded document of `url` that a view
    // let go: when the document can put itself back as just loaded (it
    // defines resetPage), it does so and serves as it is, without a load;
    // otherwise it loads afresh.
    bool keep(std::shared_ptr<PageParts> parts, const QUrl& url, const QString& folder,
              const QStringList& names, std::function<void()> loaded = {}, bool reuse = false) {
        if (!has_room(url, folder))
            return false;
        auto spare = std::make_unique<Spare>();
        Spare* kept = spare.get();
        kept->parts = std::move(parts);
        PageParts& p = *kept->parts;
        p.reset_ended = nullptr;
        p.policy.setFolder(folder);
        p.policy.resetRefusals();
        p.url = url;
        p.names = names;
        p.names.sort();
        p.bridge->on_post = [kept](const QString& name, const QString& json) {
            kept->posted.emplace_back(name, json);
        };
        p.page->setBackgroundColor(Qt::white);
        QObject::connect(p.page.get(), &QWebEnginePage::loadFinished, kept->context.get(),
                         [kept](bool ok) { kept->load_ended(ok); });
        // A spare whose renderer ended, or whose file no longer loads, is
        // no use: it goes.
        QObject::connect(p.page.get(), &QWebEnginePage::renderProcessTerminated, kept->context.get(),
                         [this, kept](QWebEnginePage::RenderProcessTerminationStatus, int) { drop(kept); });
        QObject::connect(p.page.get(), &QWebEnginePage::loadFinished, kept->context.get(),
                         [this, kept](bool ok) {
                             if (!ok)
                                 drop(kept);
                         });
        if (count_of(url, folder) > 0)
            QTimer::singleShot(kExtraSpareMs, kept->context.get(), [this, kept] { drop(kept); });
        if (loaded)
            kept->on_loaded.push_back(std::move(loaded));
        m_spares.push_back(std::move(spare));
        if (reuse)
            put_back(*kept);
        else
            load_document(p, url, p.names);
        return true;
    }

    // The spare of `url` in `folder` with `names`, taken out; null when
    // there is none. The oldest first: it has loaded furthest. The taker
    // hears the end of a reset still under way (PageParts::reset_ended).
    std::unique_ptr<Spare> take(const QUrl& url, const QString& folder, const QStringList& names) {
        for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
            if (!serves(**it, url, folder, names))
                continue;
            std::unique_ptr<Spare> spare = std::move(*it);
            m_spares.erase(it);
            // The pool's connections and time-out go with its context.
            spare->context.reset();
            spare->parts->bridge->on_post = nullptr;
            spare->parts->reset_ended = nullptr;
            return spare;
        }
        return nullptr;
    }

    // How many spares of `url` have loaded.
    int ready_count(const QUrl& url) const {
        return int(std::count_if(m_spares.begin(), m_spares.end(), [&](const auto& spare) {
            return spare->parts->url == url && spare->finished.value_or(false);
        }));
    }

    // Runs `loaded` once the spare of `url` has loaded, at once when a
    // spare of it has loaded already.
    bool wait_for(const QUrl& url, const QString& folder, const QStringList& names,
                  std::function<void()>& loaded) {
        for (const auto& spare : m_spares) {
            if (!serves(*spare, url, folder, names))
                continue;
            if (spare->finished) {
                if (loaded)
                    loaded();
            } else {
                spare->on_loaded.push_back(std::move(loaded));
            }
            return true;
        }
        return false;
    }

    std::size_t count_of(const QUrl& url, const QString& folder) const {
        return std::size_t(std::count_if(m_spares.begin(), m_spares.end(), [&](const auto& spare) {
            return spare->parts->url == url && spare->parts->policy.folder() == folder;
        }));
    }

    void clear() {
        for (auto& spare : std::exchange(m_spares, {})) {
            spare->parts->reset_ended = nullptr;
            spare->load_ended(false);
        }
    }

private:
    // Asks the document of `spare` to put itself back as just loaded, in a
    // new epoch: what the last view's document posted is dropped, what it
    // posts from now on waits for the next view. A document that can't
    // loads afresh. A view may take the spare before the answer, which then
    // reaches that view.
    void put_back(Spare& spare) {
        PageParts& p = *spare.parts;
        spare.resetting = true;
        Spare* kept = &spare;
        p.reset_ended = [kept](bool ok) {
            kept->resetting = false;
            if (ok)
                kept->load_ended(true);
            else
                load_document(*kept->parts, kept->parts->url, kept->parts->names);
        };
        const int epoch = next_epoch(p);
        const std::weak_ptr<PageParts> parts = spare.parts;
        p.page->runJavaScript(QStringLiteral("window.plat_reuse ? window.plat_reuse(%1) : false").arg(epoch),
                              QWebEngineScript::MainWorld, [parts, epoch](const QVariant& done) {
                                  // An answer about a document since loaded or reset again is no news.
                                  const std::shared_ptr<PageParts> p = parts.lock();
                                  if (p && p->epoch == epoch && p->reset_ended)
                                      std::exchange(p->reset_ended, nullptr)(done.toBool());
                              });
    }

    bool has_room(const QUrl& url, const QString& folder) const {
        return !g_pages_ended && m_spares.size() < kSpares && count_of(url, folder) < kSparesPerFile;
    }

    static bool serves(const Spare& spare, const QUrl& url, const QString& folder, QStringList names) {
        names.sort();
        const PageParts& p = *spare.parts;
        return p.url == url && p.policy.folder() == folder && p.names == names;
    }

    // Called from the page's own signals: the page goes on the next turn.
    void drop(Spare* gone) {
        auto it =
            std::find_if(m_spares.begin(), m_spares.end(), [gone](const auto& s) { return s.get() == gone; });
        if (it == m_spares.end())
            return;
        std::shared_ptr<Spare> spare(std::move(*it));
        m_spares.erase(it);
        spare->parts->reset_ended = nullptr;
        spare->load_ended(false);
        QTimer::singleShot(0, [spare] {});
    }

    std::vector<std::unique_ptr<Spare>> m_spares;
};

SparePages& spare_pages() {
    static SparePages pages;
    return pages;
}

void load_spare_page(const QUrl& url, const QString& folder, const QStringList& names,
                     std::function<void()> loaded) {
    if (!url.isValid() || g_pages_ended) {
        if (loaded)
            loaded();
        return;
    }
    if (spare_pages().wait_for(url, folder, names, loaded))
        return;
    if (!spare_pages().keep(make_parts(folder), url, folder, names, loaded) && loaded)
        loaded();
}

class EnginePage final : public QObject, public PageEngine {
public:
    explicit EnginePage(PageOwner& owner) : m_owner(owner) { live_engines().insert(this); }
    ~EnginePage() override {
        live_engines().erase(this);
        release();
    }

    bool has_page() const override { return bool(page); }

    void load(const QUrl& url, const QString& folder) override {
        asked_url = url;
        restarts = 0;
        restart_pending = false;
        // A view's first page: a spare of its file saves making and
        // loading one.
        if (!page)
            if (std::unique_ptr<Spare> spare = spare_pages().take(url, folder, m_owner.message_names()))
                return adopt(*spare);
        make_page(folder);
        parts->policy.resetRefusals();
        parts->url = url;
        parts->names = m_owner.message_names();
        loading = true;
        load_document(*parts, url, parts->names);
    }

    bool is_loading() const override { return loading; }

    void stop() override {
        if (page)
            page->triggerAction(QWebEnginePage::Stop);
    }

    int refusals() const override { return parts ? parts->policy.refusals() : 0; }

    void background_changed() override {
        if (page)
            page->setBackgroundColor(background());
    }

    void evaluate(const QString& expression, JavaScriptCompletion completion) override {
        const quint64 id = next_call++;
        pending.emplace(id, std::move(completion));
        QPointer<EnginePage> self(this);
        page->runJavaScript(wrapped_expression(expression), QWebEngineScript::MainWorld,
                            [self, id](const QVariant& answer) {
                                if (!self)
                                    return;
                                auto it = self->pending.find(id);
                                if (it == self->pending.end())
                                    return;
                                JavaScriptCompletion done = std::move(it->second);
                                self->pending.erase(it);
                                if (done)
                                    done_with_answer(done, answer.toString());
                            });
    }

    void snapshot(SnapshotCompletion completion) override {
        const quint64 id = next_call++;
        Snapshot& snapshot = snapshots.emplace(id, Snapshot{std::move(completion), {}, 0, {}}).first->second;
        snapshot.asked.start();
        request_frame(id);
    }

    void release() override {
        if (page) {
            // What the page still reports (its load stopped, its renderer
            // ended) is no news of a page this engine shows now.
            QObject::disconnect(page, nullptr, this, nullptr);
        }
        if (page && loading)
            page->triggerAction(QWebEnginePage::Stop);
        // A page whose renderer ended, or that never loaded its file, is
        // no spare; one that holds its document loaded may serve as it is.
        const bool spare = page && !restart_pending && loaded_once;
        const bool reuse = spare && !loading;
        restart_pending = false;
        ++m_generation;
        m_holding = false;
        held.clear();
        held_finish.reset();
        // The off-screen widget is in no window: it goes at once, before its page.
        offscreen.reset();
        if (parts)
            parts->bridge->on_post = nullptr;
        // The page goes after its widget, which may have to wait for the
        // window's paint to end; a page that served its view well loads its
        // file again as a spare.
        std::shared_ptr<PageParts> gone = std::move(parts);
        page = nullptr;
        loaded_once = false;
        drop_widget([gone, spare, reuse] {
            if (spare)
                spare_pages().keep(gone, gone->url, gone->policy.folder(), gone->names, {}, reuse);
        });
        loading = false;
        fail_pending(QStringLiteral("The page was released."));
        fail_snapshots(QStringLiteral("The page was released."));
    }

    void moved_to_window(Window* window) override {
        if (window) {
            // One widget draws a page: the window's takes it from the off-screen one.
            offscreen.reset();
            show_in(*window);
        } else {
            drop_widget();
        }
    }

    void resigned_focus() override {
        // The page's widget holds its window's keyboard focus from a click
        // into it: the canvas under it, which hands keys to the first
        // responder, takes it back (also while the window is inactive).
        QWidget* focused = widget ? widget->window()->focusWidget() : nullptr;
        QWidget* canvas = widget ? widget->parentWidget() : nullptr;
        if (focused && canvas && (focused == widget || widget->isAncestorOf(focused)))
            canvas->setFocus(Qt::OtherFocusReason);
    }

    void frame_changed() override {
        if (widget && m_owner.page_view().window())
            place_native_widgets(*m_owner.page_view().window());
        else if (offscreen)
            drawing_view();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
            if (watched == widget.data())
                static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
            break;
        case QEvent::FocusIn:
            m_owner.page_took_focus();
            break;
        case QEvent::Wheel:
            if (m_owner.forwards_scroll_wheel() && widget && widget->parentWidget()) {
                // The page does not scroll: the canvas under it (and so the
                // text view) takes the wheel.
                auto* wheel = static_cast<QWheelEvent*>(event);
                QWidget* canvas = widget->parentWidget();
                const QPointF at = canvas->mapFromGlobal(wheel->globalPosition());
                QWheelEvent copy(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                                 wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted());
                QCoreApplication::sendEvent(canvas, &copy);
                return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Snapshots waiting for the page's next frame, with the picture taken last.
    struct Snapshot {
        SnapshotCompletion completion;
        QPixmap last;
        int pictures = 0;
        QElapsedTimer asked;
    };

    static void done_with_answer(const JavaScriptCompletion& done, const QString& answer);

    QColor background() const {
        return m_owner.draws_background() ? QColor(Qt::white) : QColor(Qt::transparent);
    }

    void make_page(const QString& folder) {
        if (page) {
            parts->policy.setFolder(folder);
            return;
        }
        take_parts(make_parts(folder));
    }

    // Makes `taken` this view's page: its news reaches the owner from now on.
    void take_parts(std::shared_ptr<PageParts> taken) {
        parts = std::move(taken);
        page = parts->page.get();
        parts->bridge->on_post = [this](const QString& name, const QString& json) {
            if (m_holding)
                held.emplace_back(name, json);
            else
                m_owner.page_posted(name, json);
        };
        page->setBackgroundColor(background());
        QObject::connect(page, &QWebEnginePage::loadStarted, this, [this] { loading = true; });
        QObject::connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (restart_pending)
                return;
            if (m_holding) {
                held_finish = ok;
                return;
            }
            finished_loading(ok);
        });
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, this,
                         [this](QWebEnginePage::RenderProcessTerminationStatus, int) { renderer_ended(); });
        if (Window* window = m_owner.page_view().window())
            show_in(*window);
    }

    void finished_loading(bool ok) {
        loading = false;
        loaded_once = loaded_once || ok;
        m_owner.page_finished_loading(ok);
    }

    // Takes a spare page of the file asked for. What its document posted
    // before, and the end of its load, reach the owner on a later turn of
    // the event loop, as a load's news does, and before anything it posts
    // later; in a window, once the page has the width it is shown at (the
    // spare was laid out at another), so that what the owner has the page
    // measure then is measured as shown.
    void adopt(Spare& spare) {
        m_holding = true;
        held = std::move(spare.posted);
        held_finish = spare.finished;
        take_parts(std::move(spare.parts));
        parts->policy.resetRefusals();
        loading = true;
        const quint64 generation = ++m_generation;
        QPointer<EnginePage> self(this);
        // A page that was still putting itself back: its reset ends its
        // load, or it loads afresh.
        if (spare.resetting)
            parts->reset_ended = [self, generation](bool ok) {
                if (!self || self->m_generation != generation)
                    return;
                if (!ok)
                    load_document(*self->parts, self->parts->url, self->parts->names);
                else if (self->m_holding)
                    self->held_finish = true;
                else
                    self->finished_loading(true);
            };
        QTimer::singleShot(0, this, [self, generation] {
            if (self)
                self->tell_when_sized(generation, 0);
        });
    }

    void tell_when_sized(quint64 generation, int asked) {
        if (m_generation != generation)
            return;
        if (!widget || asked >= kSizeChecks)
            return tell_held(generation);
        QPointer<EnginePage> self(this);
        const auto again = [self, generation, asked] {
            QTimer::singleShot(kFramePollMs, self.data(), [self, generation, asked] {
                if (self)
                    self->tell_when_sized(generation, asked + 1);
            });
        };
        // A widget attached while its window painted joins the window after the paint.
        if (!widget->parentWidget())
            return again();
        const int width = widget->width();
        page->runJavaScript(QStringLiteral("window.innerWidth"), QWebEngineScript::ApplicationWorld,
                            [self, generation, width, again](const QVariant& shown) {
                                if (!self || self->m_generation != generation)
                                    return;
                                if (shown.toInt() == width)
                                    self->tell_held(generation);
                                else
                                    again();
                            });
    }

    void tell_held(quint64 generation) {
        QPointer<EnginePage> self(this);
        while (self && m_generation == generation && !held.empty()) {
            const auto [name, json] = held.front();
            held.erase(held.begin());
            m_owner.page_posted(name, json);
        }
        if (!self || m_generation != generation)
            return;
        m_holding = false;
        if (const std::optional<bool> ok = std::exchange(held_finish, std::nullopt))
            finished_loading(*ok);
    }

    // The page's renderer ended: what it was asked will never be answered,
    // and the page stays blank unless it loads again.
    void renderer_ended() {
        fail_pending(QStringLiteral("The page's renderer ended."));
        fail_snapshots(QStringLiteral("The page's renderer ended."));
        if (!asked_url.isValid())
            return;
        if (restarts++ < kRendererRestarts) {
            loading = true;
            restart_pending = true;
            // A new page: the old one may keep state of the renderer it lost
            // (scripts it no longer injects, a load it takes for running).
            QTimer::singleShot(0, this, [this] {
                if (!restart_pending || !page)
                    return;
                const QUrl url = asked_url;
                const QString folder = parts->policy.folder();
                const QStringList names = parts->names;
                release();
                make_page(folder);
                parts->url = url;
                parts->names = names;
                loading = true;
                asked_url = url;
                load_document(*parts, url, names);
            });
            return;
        }
        loading = false;
        m_owner.page_finished_loading(false);
    }

    void show_in(Window& window) {
        if (widget && widget_window == &window)
            return;
        drop_widget();
        if (!page)
            return;
        auto* view = new QWebEngineView();
        view->setPage(page);
        view->setContextMenuPolicy(Qt::NoContextMenu);
        view->installEventFilter(this);
        widget = qobject_cast<QWebEngineView*>(attach_native_widget(window, m_owner.page_view(), view));
        widget_window = widget ? &window : nullptr;
        for (QObject* child : view->children())
            child->installEventFilter(this);
    }

    void drop_widget(std::function<void()> then = {}) {
        QWidget* gone = widget.data();
        widget = nullptr;
        widget_window = nullptr;
        remove_native_widget(gone, std::move(then));
    }

    void fail_pending(const QString& why) {
        auto calls = std::move(pending);
        pending.clear();
        for (auto& [id, completion] : calls)
            if (completion)
                completion(Value(), web_error(why));
    }

    // The widget that draws the page: the window's, else the off-screen one
    // at the view's size.
    QWebEngineView* drawing_view() {
        if (widget)
            return widget.data();
        const Rect frame = m_owner.page_view().frame();
        const QSize size(qRound(frame.width()), qRound(frame.height()));
        if (!offscreen) {
            offscreen = std::make_unique<QWebEngineView>();
            offscreen->setAttribute(Qt::WA_DontShowOnScreen);
            offscreen->setContextMenuPolicy(Qt::NoContextMenu);
            offscreen->setPage(page);
            offscreen->resize(size);
            offscreen->show();
        } else if (offscreen->size() != size) {
            offscreen->resize(size);
        }
        return offscreen.get();
    }

    void request_frame(quint64 id) {
        drawing_view();
        QPointer<EnginePage> self(this);
        page->runJavaScript(
            frame_request(id), QWebEngineScript::ApplicationWorld, [self, id](const QVariant& asked) {
                if (!self)
                    return;
                if (!asked.toBool())
                    self->finish_snapshot(id, web_error(QStringLiteral("The page drew nothing.")));
                else
                    self->poll_frame(id);
            });
    }

    void poll_frame(quint64 id) {
        if (!snapshots.count(id) || !page)
            return;
        QPointer<EnginePage> self(this);
        page->runJavaScript(frame_drawn(id), QWebEngineScript::ApplicationWorld,
                            [self, id](const QVariant& drawn) {
                                if (!self || !self->snapshots.count(id))
                                    return;
                                if (drawn.toBool())
                                    self->take_picture(id);
                                else
                                    QTimer::singleShot(kFramePollMs, self.data(), [self, id] {
                                        if (self)
                                            self->poll_frame(id);
                                    });
                            });
    }

    void take_picture(quint64 id) {
        auto it = snapshots.find(id);
        if (it == snapshots.end())
            return;
        QWebEngineView* view = page ? drawing_view() : nullptr;
        const QPixmap drawn = view ? view->grab() : QPixmap();
        if (drawn.isNull() || drawn.width() < 1 || drawn.height() < 1)
            return finish_snapshot(id, web_error(QStringLiteral("The page drew nothing.")));
        Snapshot& snapshot = it->second;
        const QImage image = drawn.toImage();
        const bool waiting_for_paint = snapshot.asked.elapsed() < kBlankWaitMs && one_colour(image);
        const bool settled = !snapshot.last.isNull() && snapshot.last.size() == drawn.size() &&
                             snapshot.last.toImage() == image && !waiting_for_paint;
        snapshot.last = drawn;
        if (settled || (!waiting_for_paint && ++snapshot.pictures >= kMaxPictures))
            return finish_snapshot(id, std::nullopt);
        request_frame(id);
    }

    void finish_snapshot(quint64 id, std::optional<Error> error) {
        auto it = snapshots.find(id);
        if (it == snapshots.end())
            return;
        SnapshotCompletion done = std::move(it->second.completion);
        const QPixmap drawn = it->second.last;
        snapshots.erase(it);
        const Image image =
            error || drawn.isNull() ? Image() : Image::from_qimage(drawn.toImage(), drawn.devicePixelRatio());
        if (done)
            done(image, error);
    }

    void fail_snapshots(const QString& why) {
        auto waiting = std::move(snapshots);
        snapshots.clear();
        for (auto& [id, snapshot] : waiting)
            if (snapshot.completion)
                snapshot.completion(Image(), web_error(why));
    }

    PageOwner& m_owner;
    std::shared_ptr<PageParts> parts;
    // The page of `parts`, or null.
    Page* page = nullptr;
    // Whether the page loaded its file since this view took it.
    bool loaded_once = false;
    // What a spare page posted, and the end of its load, until the owner
    // is told (adopt).
    bool m_holding = false;
    std::vector<std::pair<QString, QString>> held;
    std::optional<bool> held_finish;
    // Counts the pages this engine took and let go: news of one that went
    // is dropped.
    quint64 m_generation = 0;
    QPointer<QWebEngineView> widget;
    Window* widget_window = nullptr;
    bool loading = false;
    // The page last asked for, and how often it loaded again since because
    // its renderer ended.
    QUrl asked_url;
    int restarts = 0;
    // Between a renderer's end and the page's next load.
    bool restart_pending = false;
    // Calls waiting for the page's answer, by number.
    std::map<quint64, JavaScriptCompletion> pending;
    quint64 next_call = 1;
    std::map<quint64, Snapshot> snapshots;
    // Draws the page for snapshots while the view is in no window: never
    // on screen, and gone when the view joins a window or lets its page go.
    std::unique_ptr<QWebEngineView> offscreen;
};

void end_every_page() {
    g_pages_ended = true;
    for (EnginePage* engine : std::vector(live_engines().begin(), live_engines().end()))
        engine->release();
    spare_pages().clear();
}

// Answers are small JSON texts; anything larger is refused.
constexpr qsizetype kMaxJsonBytes = 32 * 1024 * 1024;

void EnginePage::done_with_answer(const JavaScriptCompletion& done, const QString& answer) {
    const QByteArray utf8 = answer.toUtf8();
    Result<Value> parsed = utf8.size() > kMaxJsonBytes
                               ? Result<Value>(web_error(QStringLiteral("Too large.")))
                               : json_value(utf8);
    if (!parsed) {
        done(Value(), web_error(QStringLiteral("The page gave no answer.")));
        return;
    }
    const ValueMap map = parsed.value().to_dictionary();
    if (map.contains(QStringLiteral("error")))
        done(Value(), web_error(map.value(QStringLiteral("error")).to_string()));
    else
        done(map.value(QStringLiteral("value")), std::nullopt);
}

} // namespace

} // namespace plat::web

namespace {

void prepare_engine() {
    // Pages are drawn by the engine's software compositor into the window's
    // own memory, like every other view. A page drawn by the GPU makes Qt
    // recreate the window it joins for GPU composition (a flicker, a new
    // system window, a lost surface), unless every window is composed that
    // way from the start, which loads a GL driver at every start of the
    // program. Set before the first page's widget, the one Qt Quick window
    // the engine draws into is made for software drawing.
    static const bool drawn_in_memory = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The engine reads the GL context Qt's own contexts share, made by
        // Qt only when the program starts with AA_ShareOpenGLContexts (which
        // loads the GL driver at every start): without it the engine
        // crashes on its first page. Never deleted: the engine's threads
        // may use it until the process ends.
        if (!QOpenGLContext::globalShareContext()) {
            auto* context = new QOpenGLContext();
            context->create();
            qt_gl_set_global_share_context(context);
        }
        return true;
    }();
    (void)drawn_in_memory;
}

} // namespace

extern "C" Q_DECL_EXPORT plat::web::PageEngine* larkspan_make_page_engine(plat::web::PageOwner& owner) {
    prepare_engine();
    return new plat::web::EnginePage(owner);
}

extern "C" Q_DECL_EXPORT int larkspan_ready_spare_pages(const QUrl& url) {
    return plat::web::spare_pages().ready_count(url);
}

extern "C" Q_DECL_EXPORT void larkspan_load_spare_page(const QUrl& url, const QString& folder,
                                                       const QStringList& names,
                                                       std::function<void()> loaded) {
    prepare_engine();
    plat::web::load_spare_page(url, folder, names, std::move(loaded));
}
