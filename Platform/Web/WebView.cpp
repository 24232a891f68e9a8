#include "Platform/Web/WebView.h"

#include "Platform/Foundation/Json.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/NativeWidgets.h"
#include "Platform/Web/internal/WebPage.h"

#include <QApplication>
#include <QChildEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWheelEvent>

#include <unistd.h>

#include <map>

namespace plat {

namespace {

// Bodies and results are small JSON texts; anything larger is refused.
constexpr qsizetype kMaxJsonBytes = 32 * 1024 * 1024;

const QString kMessageScriptName = QStringLiteral("plat_message_handlers");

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

} // namespace

void prepare_web_views() {
    static const bool done = [] {
        // The renderer sandbox needs user namespaces that root processes are
        // refused; a value already in the environment wins.
        if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        // Every page is a template of one local folder: one renderer
        // process serves them all instead of one per page.
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--process-per-site")) {
            flags += flags.isEmpty() ? "--process-per-site" : " --process-per-site";
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
        }
        // A page is drawn by the GPU. When the first one joins a window
        // that Qt composes in memory, Qt recreates that window for GPU
        // composition: the window flickers and loses its surface. Windows
        // composed by the GPU from the start never switch. Only desktop
        // platforms compose that way: offscreen has no GPU road and crashes
        // on it, so the setting (inherited from a desktop parent, say) goes.
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        const bool desktop =
            platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
        if (!desktop)
            qunsetenv("QT_WIDGETS_RHI");
        else if (qEnvironmentVariableIsEmpty("QT_WIDGETS_RHI"))
            qputenv("QT_WIDGETS_RHI", "1");
        if (!QCoreApplication::instance())
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return true;
    }();
    (void)done;
}

struct WebView::Impl : public QObject {
    WebView& owner;
    web::FolderPolicy policy;
    std::unique_ptr<web::FolderInterceptor> interceptor;
    std::unique_ptr<web::Bridge> bridge;
    std::unique_ptr<QWebChannel> channel;
    std::unique_ptr<web::Page> page;
    QPointer<QWebEngineView> widget;
    Window* widget_window = nullptr;

    QSet<QString> names;
    ScriptMessageHandler message_handler;
    std::function<void(bool)> load_finished;
    QString loaded_file;
    bool loading = false;

    // Calls waiting for the page's answer, by number.
    std::map<quint64, JavaScriptCompletion> pending;
    quint64 next_call = 1;
    // Snapshots waiting for the page's next frame, by number, with the
    // picture taken last.
    struct Snapshot {
        SnapshotCompletion completion;
        QPixmap last;
        int pictures = 0;
        QElapsedTimer asked;
    };
    std::map<quint64, Snapshot> snapshots;
    // Draws the page for snapshots while the view is in no window: never
    // on screen, and gone when the view joins a window or lets its page go.
    std::unique_ptr<QWebEngineView> offscreen;

    // A released page with what it needs, taken apart in member order from
    // the last: the page first, then its channel, bridge and request filter.
    struct PageParts {
        std::unique_ptr<web::FolderInterceptor> interceptor;
        std::unique_ptr<web::Bridge> bridge;
        std::unique_ptr<QWebChannel> channel;
        std::unique_ptr<web::Page> page;
    };

    explicit Impl(WebView& view) : owner(view) {}
    ~Impl() override { release(); }

    void make_page() {
        if (page)
            return;
        prepare_web_views();
        interceptor = std::make_unique<web::FolderInterceptor>(policy);
        bridge = std::make_unique<web::Bridge>();
        bridge->on_post = [this](const QString& name, const QString& json) { deliver(name, json); };
        channel = std::make_unique<QWebChannel>();
        channel->registerObject(QStringLiteral("plat_host"), bridge.get());
        page = std::make_unique<web::Page>(web::shared_profile(), policy);
        page->setUrlRequestInterceptor(interceptor.get());
        page->setWebChannel(channel.get());
        page->setBackgroundColor(owner.m_draws_background ? QColor(Qt::white) : QColor(Qt::transparent));
        QObject::connect(page.get(), &QWebEnginePage::loadStarted, this, [this] { loading = true; });
        QObject::connect(page.get(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
            loading = false;
            if (load_finished)
                load_finished(ok);
        });
        install_message_script();
        if (owner.window())
            show_in(*owner.window());
    }

    void install_message_script() {
        if (!page)
            return;
        QWebEngineScriptCollection& scripts = page->scripts();
        for (const QWebEngineScript& old : scripts.find(kMessageScriptName))
            scripts.remove(old);
        QWebEngineScript script;
        script.setName(kMessageScriptName);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        QStringList list(names.begin(), names.end());
        list.sort();
        script.setSourceCode(web::message_script(list));
        scripts.insert(script);
    }

    void deliver(const QString& name, const QString& json) {
        // Only registered names reach the host, whatever the page sends.
        if (!names.contains(name) || !message_handler)
            return;
        const QByteArray utf8 = json.toUtf8();
        if (utf8.size() > kMaxJsonBytes)
            return;
        Result<Value> body = json_value(utf8);
        if (!body)
            return;
        // The handler may release this view: keep it alive for the call.
        const auto keep = owner.shared();
        auto handler = message_handler;
        handler(name, body.value());
    }

    void show_in(Window& window) {
        if (widget && widget_window == &window)
            return;
        drop_widget();
        if (!page)
            return;
        auto* view = new QWebEngineView();
        view->setPage(page.get());
        view->setContextMenuPolicy(Qt::NoContextMenu);
        view->installEventFilter(this);
        widget = qobject_cast<QWebEngineView*>(attach_native_widget(window, owner, view));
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

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
            if (watched == widget.data())
                static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
            break;
        case QEvent::FocusIn:
            owner.pageDidTakeFocus();
            break;
        case QEvent::Wheel:
            if (owner.m_forwards_wheel && widget && widget->parentWidget()) {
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
        const QSize size(qRound(owner.frame().width()), qRound(owner.frame().height()));
        if (!offscreen) {
            offscreen = std::make_unique<QWebEngineView>();
            offscreen->setAttribute(Qt::WA_DontShowOnScreen);
            offscreen->setContextMenuPolicy(Qt::NoContextMenu);
            offscreen->setPage(page.get());
            offscreen->resize(size);
            offscreen->show();
        } else if (offscreen->size() != size) {
            offscreen->resize(size);
        }
        return offscreen.get();
    }

    void drop_offscreen() { offscreen.reset(); }

    void snapshot(SnapshotCompletion completion) {
        const quint64 id = next_call++;
        Snapshot& snapshot = snapshots.emplace(id, Snapshot{std::move(completion), {}, 0, {}}).first->second;
        snapshot.asked.start();
        request_frame(id);
    }

    void request_frame(quint64 id) {
        drawing_view();
        QPointer<Impl> impl(this);
        page->runJavaScript(
            frame_request(id), QWebEngineScript::ApplicationWorld, [impl, id](const QVariant& asked) {
                if (!impl)
                    return;
                if (!asked.toBool())
                    impl->finish_snapshot(id, web_error(QStringLiteral("The page drew nothing.")));
                else
                    impl->poll_frame(id);
            });
    }

    void poll_frame(quint64 id) {
        if (!snapshots.count(id) || !page)
            return;
        QPointer<Impl> impl(this);
        page->runJavaScript(frame_drawn(id), QWebEngineScript::ApplicationWorld,
                            [impl, id](const QVariant& drawn) {
                                if (!impl || !impl->snapshots.count(id))
                                    return;
                                if (drawn.toBool())
                                    impl->take_picture(id);
                                else
                                    QTimer::singleShot(kFramePollMs, impl.data(), [impl, id] {
                                        if (impl)
                                            impl->poll_frame(id);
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

    void release() {
        if (page && loading)
            page->triggerAction(QWebEnginePage::Stop);
        // The off-screen widget is in no window: it goes at once, before its page.
        drop_offscreen();
        if (bridge)
            bridge->on_post = nullptr;
        // The page goes after its widget, which may have to wait for the
        // window's paint to end.
        auto parts = std::make_shared<PageParts>();
        parts->interceptor = std::move(interceptor);
        parts->bridge = std::move(bridge);
        parts->channel = std::move(channel);
        parts->page = std::move(page);
        drop_widget([parts] {});
        loading = false;
        loaded_file.clear();
        fail_pending(QStringLiteral("The page was released."));
        fail_snapshots(QStringLiteral("The page was released."));
    }
};

WebView::WebView(Rect frame) : View(frame), m_impl(std::make_unique<Impl>(*this)) {}

WebView::~WebView() = default;

void WebView::addScriptMessageHandler(const QString& name) {
    m_impl->names.insert(name);
    m_impl->install_message_script();
}

void WebView::removeScriptMessageHandler(const QString& name) {
    m_impl->names.remove(name);
    m_impl->install_message_script();
}

void WebView::removeAllScriptMessageHandlers() {
    m_impl->names.clear();
    m_impl->install_message_script();
}

QSet<QString> WebView::scriptMessageHandlerNames() const {
    return m_impl->names;
}

void WebView::setScriptMessageHandler(ScriptMessageHandler handler) {
    m_impl->message_handler = std::move(handler);
}

bool WebView::loadFileURL(const QString& file, const QString& read_access_folder) {
    const QFileInfo folder(read_access_folder);
    const QFileInfo info(file);
    if (!folder.isDir() || !info.isFile())
        return false;
    const QString canonical_folder = folder.canonicalFilePath();
    const QUrl url = QUrl::fromLocalFile(info.canonicalFilePath());
    if (!web::url_inside_folder(url, canonical_folder))
        return false;
    m_impl->make_page();
    m_impl->policy.setFolder(canonical_folder);
    m_impl->policy.resetRefusals();
    m_impl->loaded_file = info.canonicalFilePath();
    m_impl->loading = true;
    m_impl->page->load(url);
    return true;
}

bool WebView::isLoading() const {
    return m_impl->loading;
}

void WebView::stopLoading() {
    if (m_impl->page)
        m_impl->page->triggerAction(QWebEnginePage::Stop);
}

QString WebView::loadedFile() const {
    return m_impl->loaded_file;
}

void WebView::setLoadFinishedHandler(std::function<void(bool ok)> handler) {
    m_impl->load_finished = std::move(handler);
}

int WebView::refusedRequestCount() const {
    return m_impl->policy.refusals();
}

void WebView::evaluateJavaScript(const QString& expression, JavaScriptCompletion completion) {
    if (!m_impl->page) {
        if (completion)
            completion(Value(), web_error(QStringLiteral("No page is loaded.")));
        return;
    }
    const quint64 id = m_impl->next_call++;
    m_impl->pending.emplace(id, std::move(completion));
    QPointer<Impl> impl(m_impl.get());
    m_impl->page->runJavaScript(
        wrapped_expression(expression), QWebEngineScript::MainWorld, [impl, id](const QVariant& answer) {
            if (!impl)
                return;
            auto it = impl->pending.find(id);
            if (it == impl->pending.end())
                return;
            JavaScriptCompletion done = std::move(it->second);
            impl->pending.erase(it);
            if (!done)
                return;
            const QByteArray utf8 = answer.toString().toUtf8();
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
        });
}

void WebView::takeSnapshot(SnapshotCompletion completion) {
    const auto fail = [&completion](const QString& why) {
        if (completion)
            completion(Image(), web_error(why));
    };
    if (!m_impl->page)
        return fail(QStringLiteral("No page is loaded."));
    if (frame().width() < 1 || frame().height() < 1)
        return fail(QStringLiteral("The view has no size."));
    m_impl->snapshot(std::move(completion));
}

void WebView::setDrawsBackground(bool draws) {
    m_draws_background = draws;
    if (m_impl->page)
        m_impl->page->setBackgroundColor(draws ? QColor(Qt::white) : QColor(Qt::transparent));
}

void WebView::releasePage() {
    m_impl->release();
}

void WebView::viewDidMoveToWindow() {
    View::viewDidMoveToWindow();
    if (Window* w = window()) {
        // One widget draws a page: the window's takes it from the off-screen one.
        m_impl->drop_offscreen();
        m_impl->show_in(*w);
    } else {
        m_impl->drop_widget();
    }
}

void WebView::viewDidChangeFrameSize(Size old_size) {
    View::viewDidChangeFrameSize(old_size);
    if (m_impl->widget && window())
        place_native_widgets(*window());
    else if (m_impl->offscreen)
        m_impl->drawing_view();
}

void WebView::pageDidTakeFocus() {
    if (Window* w = window(); w && w->firstResponder() != this)
        w->makeFirstResponder(this);
}

} // namespace plat
