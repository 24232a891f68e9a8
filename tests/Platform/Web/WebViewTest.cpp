// A real page in QtWebEngine: script messages, JavaScript calls and the
// folder the page may not leave. One page start-up per test. The suite runs
// offscreen and again on a real X server, where a page must leave the
// window's composition as it was.

#include "Platform/Web/WebView.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/WindowHost.h"
#include "tests/Support/EventLoopWait.h"
#include "tests/Support/LoopbackHttpServer.h"
#include "tests/Support/OffscreenApplication.h"
#include "tests/Support/WebRenderers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <vector>

using plat::Value;
using plat::ValueMap;
using plat::WebView;

namespace {

struct WebEnvironment : OffscreenApplicationEnvironment {
    WebEnvironment() : OffscreenApplicationEnvironment("test_Platform_Web") {}
    void SetUp() override {
        plat::prepare_web_views();
        OffscreenApplicationEnvironment::SetUp();
    }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new WebEnvironment);

// Runs the event loop until `done` holds; a generous bound makes a page
// that never answers fail the test instead of hanging it.
bool pump_until(const std::function<bool()>& done, int bound_ms = 30000) {
    return plat::test::run_events_until(
        [&] {
            plat::MainQueue::shared().pump();
            return done();
        },
        bound_ms);
}

void write(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

struct Message {
    QString name;
    ValueMap body;
};

struct WebViewTest : testing::Test {
    QTemporaryDir root;
    QString folder;
    std::shared_ptr<WebView> view = std::make_shared<WebView>(plat::Rect{0, 0, 300, 200});
    std::vector<Message> messages;

    WebViewTest() {
        folder = root.path() + "/pages";
        QDir().mkpath(folder);
        view->addScriptMessageHandler("msg");
        view->addScriptMessageHandler("log");
        view->setScriptMessageHandler([this](const QString& name, const Value& body) {
            messages.push_back({name, body.to_dictionary()});
        });
    }
    ~WebViewTest() override { view->releasePage(); }

    const Message* find(const QString& key) const {
        for (const Message& m : messages)
            if (m.body.contains(key))
                return &m;
        return nullptr;
    }
    bool wait_for(const QString& key) {
        return pump_until([&] { return find(key) != nullptr; });
    }
    Value call(const QString& expression, std::optional<plat::Error>* error = nullptr) {
        bool done = false;
        Value result;
        view->evaluateJavaScript(expression, [&](const Value& value, const std::optional<plat::Error>& e) {
            result = value;
            if (error)
                *error = e;
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done; })) << expression.toStdString();
        return result;
    }
};

TEST_F(WebViewTest, MessagesByNameAndCallsWithResults) {
    write(folder + "/page.html", R"(<!DOCTYPE html><html><body><script>
        function add(a, b) { return a + b; }
        function shape() { return { list: [1, "two"], flag: true }; }
        function nothing() {}
        function boom() { throw new Error("broken page"); }
        // A name the host did not register has no handler.
        window.messageHandlers.msg.postMessage({ unregistered: window.messageHandlers.other === undefined });
        window.messageHandlers.log.postMessage({ log: "early" });
        window.messageHandlers.msg.postMessage({ ready: 1 });
        </script></body></html>)");
    bool finished = false;
    view->setLoadFinishedHandler([&](bool ok) { finished = ok; });
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("ready")) << "the page never reported ready";
    EXPECT_TRUE(pump_until([&] { return finished; }));

    // Messages arrive in order, under their names, with their bodies.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].name, "msg");
    EXPECT_TRUE(messages[0].body.value("unregistered").to_bool());
    EXPECT_EQ(messages[1].name, "log");
    EXPECT_EQ(messages[1].body.value("log").to_string(), "early");

    std::optional<plat::Error> error;
    EXPECT_EQ(call("add(2, 3);", &error).to_int(), 5);
    EXPECT_FALSE(error);
    const ValueMap shape = call("shape()").to_dictionary();
    EXPECT_EQ(shape.value("list").to_array().size(), 2);
    EXPECT_EQ(shape.value("list").to_array().at(1).to_string(), "two");
    EXPECT_TRUE(call("nothing()", &error).is_null());
    EXPECT_FALSE(error);
    call("boom()", &error);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->description.contains("broken page"));
    call("no_such_function()", &error);
    EXPECT_TRUE(error);

    // A message posted later, through a call, still arrives.
    call("window.messageHandlers.msg.postMessage({ later: 7 })");
    ASSERT_TRUE(wait_for("later"));
    EXPECT_EQ(find("later")->body.value("later").to_int(), 7);
}

// Regression: a renderer that ended under its page (the engine ends the
// renderer with its last page, and a page made just then could be given to
// it) left the page blank until it was loaded again by hand. Here the
// renderer is killed under a loaded page: the page loads again by itself
// and answers; what was asked of the dead page fails instead of waiting
// for ever.
TEST_F(WebViewTest, APageWhoseRendererEndsLoadsAgain) {
    write(folder + "/page.html", R"(<!DOCTYPE html><html><body><script>
        window.messageHandlers.msg.postMessage({ ready: 1 });
        </script></body></html>)");
    int loads = 0;
    view->setLoadFinishedHandler([&](bool ok) { loads += ok ? 1 : 100; });
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(pump_until([&] { return loads == 1 && find("ready"); }));

    // A call that never returns, then the renderer killed under it.
    auto stuck = std::make_shared<std::optional<std::optional<plat::Error>>>();
    view->evaluateJavaScript(
        "(function () { while (true) {} })()",
        [stuck](const Value&, const std::optional<plat::Error>& error) { *stuck = error; });
    ASSERT_GT(web_renderers::kill_renderers(), 0) << "no renderer found";
    EXPECT_TRUE(pump_until([&] { return stuck->has_value(); })) << "the call into the dead page never ended";
    EXPECT_TRUE(stuck->has_value() && stuck->value()) << "a call into a dead page reported success";
    EXPECT_TRUE(pump_until([&] { return loads == 2; })) << "the page stayed blank: loads " << loads;
    EXPECT_TRUE(pump_until([&] {
        return std::count_if(messages.begin(), messages.end(),
                             [](const Message& m) { return m.body.contains("ready"); }) == 2;
    })) << "the page loaded again never spoke to its host";
    EXPECT_EQ(call("1 + 1").to_int(), 2);
}

// A page that tells its host when its document was made (milliseconds
// since the epoch), its width then, and whether the host marked it.
constexpr char kStampedPage[] = R"(<!DOCTYPE html><html><body><script>
    window.messageHandlers.msg.postMessage({ ready: Date.now(), width: window.innerWidth,
                                             marked: window.marked === true });
    </script></body></html>)";

// The engine warmed up before any page: a spare page of the file loads in
// its renderer, and the first view that loads that file with the same
// message names takes it, loaded already: it hears what the document
// posted before the view asked, and the end of the load, on a later turn.
// A view with other message names gets a page of its own. Files outside
// the folder start nothing. The engine keeps spares for the rest of the run:
// this needs a process where no page loaded yet, so it is a suite of its
// own, which ctest runs in a process of its own.
struct WebEngineWarmUpTest : WebViewTest {};
TEST_F(WebEngineWarmUpTest, AWarmedUpSpareServesTheFirstPage) {
    write(folder + "/page.html", kStampedPage);
    write(root.path() + "/outside.html", "<!DOCTYPE html><html><body>outside</body></html>");
    bool refused = false;
    plat::warm_web_engine({root.path() + "/outside.html"}, folder, {"msg", "log"}, [&] { refused = true; });
    EXPECT_TRUE(refused) << "a refused warm-up never said it ended";
    EXPECT_TRUE(web_renderers::renderers().empty());

    bool started = false;
    plat::warm_web_engine({folder + "/page.html"}, folder, {"msg", "log"}, [&] { started = true; });
    ASSERT_TRUE(pump_until([&] { return started; })) << "the warm-up never ended";
    const std::vector<pid_t> warm = web_renderers::renderers();
    ASSERT_EQ(warm.size(), 1u);

    // Names that differ: no spare for this view, whose page loads anew.
    auto other = std::make_shared<WebView>(plat::Rect{0, 0, 300, 200});
    other->addScriptMessageHandler("msg");
    bool other_ready = false;
    other->setScriptMessageHandler([&](const QString&, const Value& body) {
        other_ready = other_ready || body.to_dictionary().contains("ready");
    });
    const qint64 asked = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(other->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(pump_until([&] { return other_ready; }));

    int loads = 0;
    view->setLoadFinishedHandler([&](bool ok) { loads += ok ? 1 : 100; });
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    EXPECT_TRUE(messages.empty() && loads == 0) << "a taken spare reported inside the load call";
    ASSERT_TRUE(wait_for("ready"));
    EXPECT_LT(find("ready")->body.value("ready").to_integer(), asked) << "the view's page was loaded anew";
    EXPECT_TRUE(pump_until([&] { return loads == 1; })) << "the load's end never came: " << loads;
    EXPECT_EQ(call("document.body.textContent.length > 0").to_bool(), true);
    EXPECT_EQ(web_renderers::renderers(), warm) << "the page did not run in the warm renderer";
    other->releasePage();
}

// Runs the event loop until what is due on the next two turns has run.
void pump_two_turns() {
    bool done = false;
    QTimer::singleShot(0, [&] { QTimer::singleShot(0, [&] { done = true; }); });
    pump_until([&] { return done; });
}

// A view of the stamped page, with the messages it hears.
struct StampedView {
    std::shared_ptr<WebView> view = std::make_shared<WebView>(plat::Rect{0, 0, 300, 200});
    std::vector<ValueMap> readies;
    std::vector<ValueMap> bodies;
    int news = 0;
    StampedView() {
        view->addScriptMessageHandler("msg");
        view->addScriptMessageHandler("log");
        view->setScriptMessageHandler([this](const QString&, const Value& body) {
            ++news;
            bodies.push_back(body.to_dictionary());
            if (body.to_dictionary().contains("ready"))
                readies.push_back(body.to_dictionary());
        });
        view->setLoadFinishedHandler([this](bool) { ++news; });
    }
    ~StampedView() { view->releasePage(); }
};

// A page a view let go loads its file again as a spare: the renderer keeps
// running, and the next view of that file gets a fresh document, never the
// one the last view used. A view let go before its spare's news reached it
// hears nothing of it.
TEST_F(WebViewTest, APageLetGoServesTheNextViewWithAFreshDocument) {
    write(folder + "/page.html", kStampedPage);
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("ready"));
    call("window.marked = true");
    const std::vector<pid_t> renderer = web_renderers::renderers();
    ASSERT_EQ(renderer.size(), 1u);
    const qint64 let_go = QDateTime::currentMSecsSinceEpoch();
    view->releasePage();

    StampedView next;
    ASSERT_TRUE(next.view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(pump_until([&] { return !next.readies.empty(); }));
    EXPECT_GE(next.readies[0].value("ready").to_integer(), let_go) << "an old document was handed on";
    EXPECT_FALSE(next.readies[0].value("marked").to_bool()) << "the last view's document was handed on";
    EXPECT_EQ(web_renderers::renderers(), renderer) << "the renderer ended between the pages";

    next.view->releasePage();
    StampedView hasty;
    ASSERT_TRUE(hasty.view->loadFileURL(folder + "/page.html", folder));
    hasty.view->releasePage();
    pump_two_turns();
    EXPECT_EQ(hasty.news, 0) << "a view let go heard its page";
}

// A page that puts itself back as just loaded (resetPage) for its file's
// next view: it tells when its document was made, and whether it was reset.
constexpr char kResettablePage[] = R"(<!DOCTYPE html><html><body><script>
    var made = Date.now();
    window.resetPage = function () {
      document.body.textContent = "";
      window.messageHandlers.msg.postMessage({ ready: made, reset: true });
    };
    window.messageHandlers.msg.postMessage({ ready: made, reset: false });
    </script></body></html>)";

// A page that can put itself back as just loaded serves the next view of
// its file as it is once its view lets it go: no load, its own reset
// instead, so a note left and come back to at once finds its pages ready.
// What the page posted for the last view never reaches the next one, even
// when it arrives after the page was let go.
TEST_F(WebViewTest, APageThatResetsItselfServesTheNextViewWithoutALoad) {
    const QString file = folder + "/page.html";
    write(file, kResettablePage);
    ASSERT_TRUE(view->loadFileURL(file, folder));
    ASSERT_TRUE(wait_for("ready"));
    EXPECT_EQ(plat::ready_spare_web_pages(file), 0);
    call("document.body.textContent = 'the last block'");
    // Posted as the view lets the page go: its message is still on its way.
    view->evaluateJavaScript("window.messageHandlers.msg.postMessage({ last: 1 })", {});
    const qint64 let_go = QDateTime::currentMSecsSinceEpoch();
    view->releasePage();
    ASSERT_TRUE(pump_until([&] { return plat::ready_spare_web_pages(file) == 1; }));

    StampedView next;
    ASSERT_TRUE(next.view->loadFileURL(file, folder));
    ASSERT_TRUE(pump_until([&] { return !next.readies.empty(); }));
    EXPECT_TRUE(next.readies[0].value("reset").to_bool()) << "the page was loaded again";
    EXPECT_LT(next.readies[0].value("ready").to_integer(), let_go) << "not the page let go";
    std::optional<QString> text;
    next.view->evaluateJavaScript(
        "document.body.textContent",
        [&](const Value& value, const std::optional<plat::Error>&) { text = value.to_string(); });
    ASSERT_TRUE(pump_until([&] { return text.has_value(); }));
    EXPECT_EQ(*text, "") << "the last view's content is still there";
    pump_two_turns();
    EXPECT_TRUE(std::none_of(next.bodies.begin(), next.bodies.end(), [](const ValueMap& body) {
        return body.contains("last");
    })) << "the last view's message reached the next view";
    EXPECT_EQ(next.readies.size(), 1u);
}

// A spare taken by a view in a window has the view's size by the time the
// view hears the page: what the page measures then (a block's height) is
// measured at the width it is shown at.
TEST_F(WebViewTest, ATakenSpareHasTheViewsSizeWhenItsNewsArrives) {
    write(folder + "/page.html", kStampedPage);
    bool started = false;
    plat::warm_web_engine({folder + "/page.html"}, folder, {"msg", "log"}, [&] { started = true; });
    ASSERT_TRUE(pump_until([&] { return started; }));
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 400, 300});
    window->contentView()->addSubview(view);
    window->orderFront();
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("ready"));
    EXPECT_EQ(call("window.innerWidth").to_int(), 300);
    window->close();
}

// Killing the renderer under spare pages leaves no view without a page: a
// view loading their file afterwards gets a document that loads and
// answers.
TEST_F(WebViewTest, AViewAfterItsSparesRendererEndedGetsAWorkingPage) {
    write(folder + "/page.html", kStampedPage);
    bool started = false;
    plat::warm_web_engine({folder + "/page.html"}, folder, {"msg", "log"}, [&] { started = true; });
    ASSERT_TRUE(pump_until([&] { return started; }));
    ASSERT_GT(web_renderers::kill_renderers(), 0);
    const qint64 killed = QDateTime::currentMSecsSinceEpoch();
    StampedView after;
    ASSERT_TRUE(after.view->loadFileURL(folder + "/page.html", folder));
    EXPECT_TRUE(pump_until([&] {
        return std::any_of(after.readies.begin(), after.readies.end(), [&](const ValueMap& ready) {
            return ready.value("ready").to_integer() >= killed;
        });
    })) << "the page never spoke after its spare's renderer ended";
    std::optional<std::optional<plat::Error>> answer;
    after.view->evaluateJavaScript("1 + 1", [&](const Value& value, const std::optional<plat::Error>& error) {
        answer = error ? error : (value.to_int() == 2 ? std::nullopt : std::optional(plat::Error()));
    });
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value()) << "the page failed to answer";
}

// Pages come and go in one renderer, which may run what an ended page was
// given in the documents of a page made after it. Each page still hears
// every document it loads: here pages that load their file twice end
// between pages that load theirs more often each time.
TEST_F(WebViewTest, PagesMadeAfterOthersEndedHearEveryDocumentTheyLoad) {
    for (int round = 0; round < 14; ++round) {
        SCOPED_TRACE(round);
        // A folder of the round alone: once it is gone, the page the round
        // lets go no longer loads, and ends.
        QTemporaryDir pages;
        const QString dir = QDir(pages.path()).canonicalPath();
        write(dir + "/page.html", kStampedPage);
        StampedView stamped;
        for (int load = 0; load < (round % 2 == 1 ? 2 : 1 + 3 * round); ++load) {
            SCOPED_TRACE(load);
            stamped.readies.clear();
            ASSERT_TRUE(stamped.view->loadFileURL(dir + "/page.html", dir));
            ASSERT_TRUE(pump_until([&] { return !stamped.readies.empty(); })) << "the page never spoke";
        }
    }
}

TEST_F(WebViewTest, ThePageNeverLeavesItsFolder) {
    net_test::LoopbackHttpServer server;
    write(root.path() + "/outside.png",
          QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKm"
                                 "MIQAAAABJRU5ErkJggg=="));
    write(folder + "/inside.png", QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUl"
                                                         "EQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="));
    // No Content-Security-Policy here: the view's own policy is under test.
    const QString network = server.url("/ok");
    write(folder + "/page.html", QStringLiteral(R"(<!DOCTYPE html><html><body><script>
        var results = {};
        function report(key, value) {
          results[key] = value;
          if (Object.keys(results).length === 4) window.messageHandlers.msg.postMessage({ results: results });
        }
        function image(key, src) {
          var img = new Image();
          img.onload = function () { report(key, "loaded"); };
          img.onerror = function () { report(key, "refused"); };
          img.src = src;
        }
        image("inside", "inside.png");
        image("outside", "../outside.png");
        image("network", "%1");
        fetch("%1").then(function () { report("fetch", "loaded"); }, function () { report("fetch", "refused"); });
        </script></body></html>)")
                                     .arg(network)
                                     .toUtf8());

    // Files outside the folder are not even loaded.
    EXPECT_FALSE(view->loadFileURL(root.path() + "/outside.png", folder));
    EXPECT_FALSE(view->loadFileURL(folder + "/../outside.png", folder));
    EXPECT_FALSE(view->loadFileURL(folder + "/missing.html", folder));

    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("results"));
    const ValueMap results = find("results")->body.value("results").to_dictionary();
    EXPECT_EQ(results.value("inside").to_string(), "loaded");
    EXPECT_EQ(results.value("outside").to_string(), "refused");
    EXPECT_EQ(results.value("network").to_string(), "refused");
    EXPECT_EQ(results.value("fetch").to_string(), "refused");

    // Navigations away are refused and the page stays.
    call(QStringLiteral("window.location.href = '%1'").arg(network));
    call("window.location.href = '../outside.png'");
    call("window.messageHandlers.msg.postMessage({ still_here: location.pathname })");
    ASSERT_TRUE(wait_for("still_here"));
    EXPECT_TRUE(find("still_here")->body.value("still_here").to_string().endsWith("/pages/page.html"));
    EXPECT_GT(view->refusedRequestCount(), 0);
    EXPECT_TRUE(server.arrivals().empty()) << "a request reached the network";
}

TEST_F(WebViewTest, ShownInAnOffscreenWindow) {
    write(folder + "/page.html", R"(<!DOCTYPE html><html><body style="margin:0;background:red">
        <script>window.messageHandlers.msg.postMessage({ ready: 1 });</script></body></html>)");
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 400, 300});
    window->contentView()->addSubview(view);
    window->orderFront();
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("ready"));
    // The page takes the size of the view it is shown over.
    EXPECT_EQ(call("window.innerWidth").to_int(), 300);
    view->setFrame({0, 0, 200, 120});
    EXPECT_TRUE(pump_until([&] { return call("window.innerWidth").to_int() == 200; }));
    EXPECT_EQ(call("window.innerHeight").to_int(), 120);
    window->close();
}

// The first page in a window leaves the window as it was: the same system
// window, still composed in memory, with the page drawn over its view and
// the window's own drawing around it. Composing the window by the GPU
// instead cost every start of the program a GL driver and tens of
// megabytes; switching it when the first page came made Qt recreate it (a
// flicker, a lost surface).
TEST_F(WebViewTest, TheFirstPageInAWindowLeavesTheWindowAsItWas) {
    write(folder + "/page.html", R"(<!DOCTYPE html><html><body style="margin:0;background:#20b040">
        <script>window.messageHandlers.msg.postMessage({ ready: 1 });</script></body></html>)");
    // Away from the other tests' windows, which share the display.
    auto window = std::make_shared<plat::Window>(plat::Rect{1100, 600, 400, 300});
    window->setShowsMainMenu(false);
    view->setFrame({50, 40, 300, 200});
    window->contentView()->addSubview(view);
    window->makeKeyAndOrderFront();
    QWidget* host = plat::host_widget(*window);
    ASSERT_TRUE(pump_until([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }));
    const WId system_window = host->winId();
    EXPECT_EQ(host->windowHandle()->surfaceType(), QSurface::RasterSurface);

    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("ready"));
    ASSERT_TRUE(pump_until([&] { return call("document.visibilityState").to_string() == "visible"; }));

    // What the screen shows (read back from the display on X): the page's
    // green inside the view, the window's background outside it.
    QWidget* canvas = static_cast<plat::WindowHost*>(host)->canvas();
    const auto shown = [&](QPoint p) {
        const QPoint global = canvas->mapToGlobal(p);
        return canvas->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    const bool on_display = QGuiApplication::platformName() == QLatin1String("xcb");
    if (on_display) {
        EXPECT_TRUE(pump_until([&] {
            return shown({200, 140}) == QColor(0x20, 0xb0, 0x40);
        })) << "the page is not on the screen";
        EXPECT_NE(shown({20, 20}), QColor(0x20, 0xb0, 0x40));
        EXPECT_NE(shown({20, 20}), QColor(0, 0, 0)) << "the window lost its drawing";
    }
    EXPECT_EQ(host->winId(), system_window) << "the window was recreated";
    EXPECT_EQ(host->windowHandle()->surfaceType(), QSurface::RasterSurface);
    // The window goes on painting its views as before.
    window->display();
    if (on_display) {
        EXPECT_NE(shown({20, 20}), QColor(0, 0, 0));
    }
    EXPECT_EQ(host->winId(), system_window);
    window->close();
}

// A page scrolled partly out of its scroll view shows only inside it: the
// views around the scroll view keep their own pixels, on the display as in
// the window's memory. A page drawn in a native window of its own escaped
// the clip on X and covered the views above the editor.
TEST_F(WebViewTest, APageScrolledPartlyOutOfItsClipShowsOnlyInsideIt) {
    struct Filled : plat::View {
        using plat::View::View;
        void drawRect(plat::GraphicsContext& context, const plat::Rect&) override {
            context.setFillColor(plat::Color::device_rgb(0, 0, 1));
            context.fillRect(bounds());
        }
    };
    write(folder + "/page.html", R"(<!DOCTYPE html><html><body style="margin:0;background:#20b040">
        <script>window.messageHandlers.msg.postMessage({ ready: 1 });</script></body></html>)");
    auto window = std::make_shared<plat::Window>(plat::Rect{1100, 100, 400, 300});
    window->setShowsMainMenu(false);
    // A blue bar over a scroll view whose document holds the page at its top.
    auto bar = std::make_shared<Filled>(plat::Rect{0, 0, 400, 100});
    auto scroll = std::make_shared<plat::ScrollView>(plat::Rect{0, 100, 400, 200});
    auto document = std::make_shared<plat::View>(plat::Rect{0, 0, 400, 1000});
    view->setFrame({0, 0, 400, 150});
    document->addSubview(view);
    scroll->setDocumentView(document);
    window->contentView()->addSubview(bar);
    window->contentView()->addSubview(scroll);
    window->makeKeyAndOrderFront();
    QWidget* host = plat::host_widget(*window);
    ASSERT_TRUE(pump_until([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }));
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("ready"));
    ASSERT_TRUE(pump_until([&] { return call("document.visibilityState").to_string() == "visible"; }));

    // 100 points of the page's 150 above the scroll view's top.
    scroll->contentView().scrollToPoint({0, 100});
    window->display();
    QWidget* canvas = static_cast<plat::WindowHost*>(host)->canvas();
    const QColor green(0x20, 0xb0, 0x40), blue(0, 0, 255);
    const bool on_display = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto shown = [&](QPoint p) {
        if (!on_display)
            return host->grab(QRect(canvas->mapTo(host, p), QSize(1, 1))).toImage().pixelColor(0, 0);
        const QPoint global = canvas->mapToGlobal(p);
        return canvas->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    // The page's last 50 points at the scroll view's top.
    EXPECT_TRUE(pump_until([&] { return shown({200, 125}) == green; })) << "the page is not shown";
    // The bar, where the page's hidden part lies, is the bar's own.
    for (const QPoint p : {QPoint(200, 40), QPoint(200, 95), QPoint(10, 60)})
        EXPECT_EQ(shown(p), blue) << "the page is drawn over the bar at " << p.x() << "," << p.y();
    // Scrolled until less than a pixel of it is left inside: nothing of it
    // shows. Rounded to no pixels, that part took the clip off, and the
    // whole page was drawn above the scroll view.
    scroll->contentView().scrollToPoint({0, 149.6});
    window->display();
    pump_until([] { return false; }, 300);
    for (const QPoint p : {QPoint(200, 40), QPoint(200, 95)})
        EXPECT_EQ(shown(p), blue) << "the page is drawn over the bar at " << p.x() << "," << p.y();
    // Scrolled back, the whole page shows again.
    scroll->contentView().scrollToPoint({0, 0});
    window->display();
    EXPECT_TRUE(pump_until([&] { return shown({200, 240}) == green; }));
    EXPECT_EQ(shown({200, 40}), blue);
    window->close();
}

// A page that moves in the paint after it handed over a frame keeps to its
// clip. The window had something to repaint, the page drew a frame, and then
// a scroll of the editor, or the editor sliding away when another note was
// opened, moved the page up past the top of the window's views: Qt painted
// the page's frame where the page had gone with the clip of where it had
// been, and a strip of the page stayed in the menu bar until the menu bar
// repainted. Checked in what the window holds and, on X, on the screen.
TEST_F(WebViewTest, APageMovedInThePaintAfterItsFrameDrawsNothingOutsideItsClip) {
    auto file = std::make_shared<plat::MenuItem>(QStringLiteral("File"));
    auto file_menu = std::make_shared<plat::Menu>(QStringLiteral("File"));
    file_menu->addItem(
        std::make_shared<plat::MenuItem>(QStringLiteral("New Note"), QStringLiteral("newDocument:")));
    file->setSubmenu(file_menu);
    auto main_menu = std::make_shared<plat::Menu>(QStringLiteral("Main"));
    main_menu->addItem(file);
    plat::Application::shared().setMainMenu(main_menu);
    struct MenuReset {
        ~MenuReset() { plat::Application::shared().setMainMenu(nullptr); }
    } menu_reset;

    write(folder + "/page.html", R"(<!DOCTYPE html><html><body style="margin:0;background:#20b040">
        <script>window.messageHandlers.msg.postMessage({ ready: 1 });</script></body></html>)");
    auto window = std::make_shared<plat::Window>(plat::Rect{1100, 450, 400, 300});
    // The editor at the top of the window's views, right under the menu bar,
    // with the page at the top of its note.
    auto scroll = std::make_shared<plat::ScrollView>(window->contentView()->bounds());
    auto document = std::make_shared<plat::View>(plat::Rect{0, 0, 400, 1000});
    view->setFrame({0, 0, 400, 150});
    document->addSubview(view);
    scroll->setDocumentView(document);
    window->contentView()->addSubview(scroll);
    window->makeKeyAndOrderFront();
    auto* host = static_cast<plat::WindowHost*>(plat::host_widget(*window));
    ASSERT_TRUE(pump_until([&] { return host->windowHandle() && host->windowHandle()->isExposed(); }));
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("ready"));
    ASSERT_TRUE(pump_until([&] { return call("document.visibilityState").to_string() == "visible"; }));

    QWidget* canvas = host->canvas();
    auto* menu_bar = host->findChild<QMenuBar*>();
    ASSERT_TRUE(menu_bar && menu_bar->isVisible());
    ASSERT_GT(canvas->y(), 0) << "no menu bar above the views";
    QWidget* page_widget = nullptr;
    for (QWidget* widget : canvas->findChildren<QWidget*>())
        if (widget->inherits("QWebEngineView"))
            page_widget = widget;
    ASSERT_TRUE(page_widget);

    const bool on_display = QGuiApplication::platformName() == QLatin1String("xcb");
    // At a point of the system window: what the window holds for the screen
    // (its backing store), and what the screen shows (on X).
    const auto held = [&](QPoint p) {
        QPaintDevice* device = host->backingStore() ? host->backingStore()->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image)
            return QColor();
        const auto* image = static_cast<const QImage*>(device);
        return image->pixelColor((QPointF(p) * host->devicePixelRatioF()).toPoint());
    };
    const auto shown = [&](QPoint p) {
        if (!on_display)
            return held(p);
        const QPoint global = host->mapToGlobal(p);
        return host->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    const auto on_canvas = [&](QPoint p) { return canvas->mapTo(host, p); };
    const QColor green(0x20, 0xb0, 0x40);
    ASSERT_TRUE(pump_until([&] { return shown(on_canvas({200, 75})) == green; })) << "the page is not shown";

    // The menu bar's empty right part, as it is drawn before the page moves.
    const int bar_height = menu_bar->height();
    const std::vector<QPoint> menu_row = {
        menu_bar->mapTo(host, QPoint(menu_bar->width() - 30, bar_height / 2)),
        menu_bar->mapTo(host, QPoint(menu_bar->width() / 2, bar_height - 2)),
        menu_bar->mapTo(host, QPoint(menu_bar->width() / 2 + 40, 1)),
    };
    std::vector<QColor> clean;
    for (const QPoint p : menu_row) {
        clean.push_back(held(p));
        ASSERT_NE(clean.back(), green);
        ASSERT_EQ(shown(p), clean.back());
    }
    const auto expect_menu_row_clean = [&](const char* step) {
        for (size_t i = 0; i < menu_row.size(); ++i) {
            EXPECT_EQ(held(menu_row[i]), clean[i])
                << step << ": the window holds the page in the menu bar at " << menu_row[i].x() << ","
                << menu_row[i].y();
            if (on_display) {
                EXPECT_EQ(shown(menu_row[i]), clean[i]) << step << ": the page is shown in the menu bar at "
                                                        << menu_row[i].x() << "," << menu_row[i].y();
            }
        }
    };
    // After the page moved, and before the window paints, the page draws a
    // frame (its widgets are due to repaint) behind something else of the
    // window's to repaint.
    const auto page_draws_a_frame = [&] {
        canvas->update(QRect(0, canvas->height() - 1, 1, 1));
        page_widget->update();
        for (QWidget* part : page_widget->findChildren<QWidget*>())
            part->update();
    };

    // A scroll by the wheel takes the page's top above the editor.
    QWheelEvent wheel(QPointF(200, 75), canvas->mapToGlobal(QPointF(200, 75)), QPoint(0, -100),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(canvas, &wheel);
    page_draws_a_frame();
    const double scrolled = scroll->contentView().bounds().origin.y;
    ASSERT_GT(scrolled, 20) << "the wheel did not scroll the editor";
    ASSERT_LT(scrolled, 140);
    // The frame after the scroll: the page's last rows at the editor's top,
    // the window's background under the page's old place.
    const int page_bottom = int(150 - scrolled);
    ASSERT_TRUE(pump_until([&] {
        return shown(on_canvas({200, page_bottom - 5})) == green &&
               shown(on_canvas({200, page_bottom + 5})) != green;
    })) << "the scrolled page is not shown";
    expect_menu_row_clean("scrolled");

    // Another note: the editor slides up and away, its page with it, until
    // two points of it are left at the top of the window. The menu bar is
    // drawn afresh first, so that this step shows its own strip.
    menu_bar->repaint();
    scroll->setFrame({0, 0, 400, 2});
    scroll->contentView().scrollToPoint({0, 148});
    page_draws_a_frame();
    // The frame after it: where the page was shown, the window's background.
    ASSERT_TRUE(pump_until([&] {
        return shown(on_canvas({200, page_bottom / 2})) != green;
    })) << "the editor did not go";
    expect_menu_row_clean("switched");
    window->close();
}

// A click into a page gives it the keyboard: the window's keys and an input
// method's text reach the page until another view becomes first responder,
// and keys the page leaves alone reach the window's views. Typing into a
// page drawn in a native window of its own went to the view that had the
// keyboard before the click, and an input method's text never reached it.
TEST_F(WebViewTest, AClickGivesThePageTheWindowsKeys) {
    struct Host : plat::View {
        using plat::View::View;
        QStringList keys;
        bool acceptsFirstResponder() const override { return true; }
        void keyDown(const plat::Event& e) override { keys << e.characters(); }
    };
    write(folder + "/page.html", R"(<!DOCTYPE html><html><body style="margin:0">
        <input id="field" style="position:absolute;left:0;top:0;width:200px;height:40px">
        <script>window.messageHandlers.msg.postMessage({ ready: 1 });</script></body></html>)");
    auto window = std::make_shared<plat::Window>(plat::Rect{40, 40, 400, 300});
    window->setShowsMainMenu(false);
    auto host = std::make_shared<Host>(plat::Rect{0, 0, 400, 300});
    window->contentView()->addSubview(host);
    host->addSubview(view);
    window->makeKeyAndOrderFront();
    window->makeFirstResponder(host.get());
    QWindow* main = plat::host_widget(*window)->windowHandle();
    ASSERT_TRUE(pump_until([&] { return main && main->isExposed(); }));
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("ready"));
    ASSERT_TRUE(pump_until([&] { return call("document.visibilityState").to_string() == "visible"; }));

    QWidget* page_widget = nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->inherits("QWebEngineView"))
            page_widget = widget->focusProxy() ? widget->focusProxy() : widget;
    ASSERT_TRUE(page_widget);
    const auto type = [&](Qt::Key key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(main, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(main, &release);
    };
    // A click into the field, as the system delivers it (Qt gives the
    // keyboard focus on such clicks only).
    QTest::mouseClick(page_widget, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(window->firstResponder(), view.get());
    ASSERT_TRUE(pump_until([&] { return call("document.activeElement.id").to_string() == "field"; }));

    type(Qt::Key_H, QStringLiteral("h"));
    type(Qt::Key_I, QStringLiteral("i"));
    EXPECT_TRUE(pump_until([&] {
        return call("document.getElementById('field').value").to_string() == "hi";
    })) << "the page did not get the window's keys";
    EXPECT_TRUE(host->keys.isEmpty());
    // An input method hands its text to the application's focus object.
    QObject* focus = QGuiApplication::focusObject();
    ASSERT_TRUE(focus);
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("\u00e9"));
    QCoreApplication::sendEvent(focus, &composed);
    EXPECT_TRUE(pump_until([&] {
        return call("document.getElementById('field').value").to_string() == QStringLiteral("hi\u00e9");
    })) << "the input method's text did not reach the page";

    // Another view becomes first responder: the keys are its own again.
    window->makeFirstResponder(host.get());
    type(Qt::Key_B, QStringLiteral("b"));
    EXPECT_EQ(host->keys, QStringList{QStringLiteral("b")});
    EXPECT_EQ(call("document.getElementById('field').value").to_string(), QStringLiteral("hi\u00e9"));
    window->close();
}

// Views of a text's attachments are added by the text's drawing code, while
// the window paints. On a real X server the first page in a window used to
// make Qt recreate the window in the middle of that paint, destroying the
// surface being painted (a crash in the next drawing call).
TEST_F(WebViewTest, APageAddedWhileTheWindowPaintsIsShownAfterThePaint) {
    struct Host : plat::View {
        std::shared_ptr<WebView> page;
        int draws = 0;
        using plat::View::View;
        void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override {
            plat::View::drawRect(context, dirty);
            ++draws;
            if (page && !page->superview())
                addSubview(page);
        }
    };
    write(folder + "/page.html", R"(<!DOCTYPE html><html><body style="margin:0;background:red">
        <script>window.messageHandlers.msg.postMessage({ ready: 1 });</script></body></html>)");
    // The page is loaded before it joins the window, as an attachment's
    // page is when the note opened elsewhere first.
    ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
    ASSERT_TRUE(wait_for("ready"));

    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 400, 300});
    auto host = std::make_shared<Host>(plat::Rect{0, 0, 400, 300});
    window->contentView()->addSubview(host);
    window->orderFront();
    host->page = view;
    host->setNeedsDisplay(true);
    ASSERT_TRUE(pump_until([&] { return host->draws > 0 && view->superview(); }));

    // The window keeps painting, and the page is shown over its view.
    const int draws = host->draws;
    host->setNeedsDisplay(true);
    EXPECT_TRUE(pump_until([&] { return host->draws > draws; }));
    EXPECT_TRUE(pump_until([&] { return call("document.visibilityState").to_string() == "visible"; }));
    EXPECT_EQ(call("window.innerWidth").to_int(), 300);
    window->close();
}

// Notes switched in the editor take their attachments' pages away from the
// text's drawing code too. On a real X server Qt composes a page's picture
// after the window's paint, so a page widget deleted during the paint was
// used after it was freed (heap corruption, then a crash a few notes later).
TEST_F(WebViewTest, PagesTakenAwayWhileTheWindowPaintsGoAfterThePaint) {
    struct Host : plat::View {
        std::shared_ptr<WebView> page;
        bool take_away = false;
        bool widget_kept_during_paint = true;
        int draws = 0;
        using plat::View::View;
        void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override {
            plat::View::drawRect(context, dirty);
            ++draws;
            if (!page)
                return;
            if (!take_away && !page->superview()) {
                addSubview(page);
            } else if (take_away && page->superview()) {
                const qsizetype before = page_widgets();
                page->releasePage();
                page->removeFromSuperview();
                widget_kept_during_paint = widget_kept_during_paint && page_widgets() == before;
            }
        }
        static qsizetype page_widgets() {
            qsizetype count = 0;
            for (QWidget* widget : QApplication::allWidgets())
                count += widget->inherits("QWebEngineView");
            return count;
        }
    };
    write(folder + "/page.html", R"(<!DOCTYPE html><html><body style="margin:0;background:red">
        <script>window.messageHandlers.msg.postMessage({ ready: 1 });</script></body></html>)");
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 400, 300});
    auto host = std::make_shared<Host>(plat::Rect{0, 0, 400, 300});
    window->contentView()->addSubview(host);
    window->orderFront();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        messages.clear();
        host->page = view;
        host->take_away = false;
        ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
        ASSERT_TRUE(wait_for("ready"));
        host->setNeedsDisplay(true);
        ASSERT_TRUE(pump_until([&] { return view->superview() && Host::page_widgets() == 1; }));
        EXPECT_TRUE(pump_until([&] { return call("document.visibilityState").to_string() == "visible"; }));

        host->take_away = true;
        host->setNeedsDisplay(true);
        ASSERT_TRUE(pump_until([&] { return !view->superview(); }));
        // The widget outlived the paint that let it go, and is gone after.
        EXPECT_TRUE(host->widget_kept_during_paint);
        EXPECT_TRUE(pump_until([] { return Host::page_widgets() == 0; }));
        // The window goes on painting.
        const int draws = host->draws;
        host->setNeedsDisplay(true);
        EXPECT_TRUE(pump_until([&] { return host->draws > draws; }));
    }
    window->close();
}

// Pictures of pages, for exports that show them where no page can run: the
// page drawn at the view's size, in no window (off screen) and in one.
struct SnapshotTest : WebViewTest {
    struct Taken {
        bool done = false;
        int calls = 0;
        plat::Image image;
        std::optional<plat::Error> error;
    };
    void take(Taken& taken) {
        view->takeSnapshot([&taken](const plat::Image& image, const std::optional<plat::Error>& error) {
            ++taken.calls;
            taken.done = true;
            taken.image = image;
            taken.error = error;
        });
    }
    plat::Image snapshot() {
        Taken taken;
        take(taken);
        EXPECT_TRUE(pump_until([&] { return taken.done; }));
        EXPECT_FALSE(taken.error) << (taken.error ? taken.error->description.toStdString() : "");
        return taken.image;
    }
    // A red page with a blue square of 40 points at its top left corner.
    void load_squares() {
        write(folder + "/page.html", R"(<!DOCTYPE html><html><body style="margin:0;background:#ff0000">
            <div style="width:40px;height:40px;background:#0000ff"></div>
            <script>window.messageHandlers.msg.postMessage({ ready: 1 });</script></body></html>)");
        ASSERT_TRUE(view->loadFileURL(folder + "/page.html", folder));
        ASSERT_TRUE(wait_for("ready"));
    }
    static void expect_squares(const plat::Image& image, double width, double height) {
        ASSERT_FALSE(image.is_null());
        EXPECT_EQ(image.size().width, width);
        EXPECT_EQ(image.size().height, height);
        const QImage pixels = image.qimage();
        const double scale = pixels.width() / width;
        const auto at = [&](double x, double y) { return pixels.pixelColor(int(x * scale), int(y * scale)); };
        EXPECT_EQ(at(10, 10), QColor(0, 0, 255));
        EXPECT_EQ(at(width - 10, height - 10), QColor(255, 0, 0));
        EXPECT_EQ(at(60, 10), QColor(255, 0, 0));
    }
};

TEST_F(SnapshotTest, APageInNoWindowIsDrawnAtTheViewsSize) {
    load_squares();
    expect_squares(snapshot(), 300, 200);
    // The view's new size is the next picture's.
    view->setFrame({0, 0, 120, 90});
    expect_squares(snapshot(), 120, 90);
    // The page went on running: it still answers.
    EXPECT_EQ(call("1 + 1").to_int(), 2);
}

TEST_F(SnapshotTest, APageInAWindowIsDrawnAsShown) {
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 400, 300});
    // Taken off screen first, then in the window: the window's widget
    // takes the page over.
    load_squares();
    expect_squares(snapshot(), 300, 200);
    window->contentView()->addSubview(view);
    window->orderFront();
    expect_squares(snapshot(), 300, 200);
    EXPECT_EQ(call("document.visibilityState").to_string(), "visible");
    window->close();
}

TEST_F(SnapshotTest, NoPictureWithoutAPageOrASize) {
    Taken none;
    take(none);
    EXPECT_TRUE(none.done);
    EXPECT_TRUE(none.image.is_null());
    EXPECT_TRUE(none.error);

    load_squares();
    view->setFrame({0, 0, 0, 0});
    Taken empty;
    take(empty);
    EXPECT_TRUE(empty.done);
    EXPECT_TRUE(empty.error);
}

TEST_F(SnapshotTest, APageReleasedFirstAnswersOnceWithAnError) {
    load_squares();
    Taken taken;
    take(taken);
    view->releasePage();
    EXPECT_TRUE(taken.done);
    EXPECT_TRUE(taken.error);
    // Nothing more arrives later.
    messages.clear();
    load_squares();
    EXPECT_EQ(taken.calls, 1);
}

} // namespace
