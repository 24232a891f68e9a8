#pragma once

// The seam between plat::WebView, in libPlatform, and the web engine, in a
// module of its own (libPlatformWebEngine.so) that is loaded when the first
// page is made. Loading the engine's libraries costs more than the rest of
// the program's start (memory and time); a run that shows no page never
// loads them. Private to Platform/Web.

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Image.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace plat {

class View;
class Window;

namespace web {

// What a page asks of the view that shows it (the view's side, in libPlatform).
class PageOwner {
public:
    virtual ~PageOwner() = default;
    virtual View& page_view() = 0;
    virtual QStringList message_names() const = 0;
    virtual bool draws_background() const = 0;
    virtual bool forwards_scroll_wheel() const = 0;
    // The page took the keyboard focus.
    virtual void page_took_focus() = 0;
    // A script message of `name` with its JSON body, as the page posted it.
    virtual void page_posted(const QString& name, const QString& json) = 0;
    virtual void page_finished_loading(bool ok) = 0;
};

// One view's page in the engine (the module's side). Made without a page;
// the page comes with the first load and goes with release().
class PageEngine {
public:
    using JavaScriptCompletion = std::function<void(const Value& result, const std::optional<Error>& error)>;
    using SnapshotCompletion = std::function<void(const Image& image, const std::optional<Error>& error)>;

    virtual ~PageEngine() = default;
    virtual bool has_page() const = 0;
    // Loads `url`, a file inside `folder` (canonical), which the page may
    // not leave.
    virtual void load(const QUrl& url, const QString& folder) = 0;
    virtual bool is_loading() const = 0;
    virtual void stop() = 0;
    virtual int refusals() const = 0;
    virtual void background_changed() = 0;
    // Both need a page.
    virtual void evaluate(const QString& expression, JavaScriptCompletion completion) = 0;
    virtual void snapshot(SnapshotCompletion completion) = 0;
    virtual void release() = 0;
    // The view joined `window`, or left its window (null).
    virtual void moved_to_window(Window* window) = 0;
    virtual void frame_changed() = 0;
    // The view stopped being its window's first responder: the page gives
    // the keyboard back to the window's views.
    virtual void resigned_focus() = 0;
};

// The module's entry points: a page engine for `owner`, which outlives it;
// and a spare page of `url` (a file inside `folder`, canonical) with the
// message names `names`, loaded ahead for the first view that loads that
// file with those names; `loaded` runs once that page's load ended (at
// once when no page was started). A spare of the file that is there
// already serves.
using MakePageEngine = PageEngine* (*)(PageOwner& owner);
constexpr const char* kMakePageEngineSymbol = "larkspan_make_page_engine";
using LoadSparePage = void (*)(const QUrl& url, const QString& folder, const QStringList& names,
                               std::function<void()> loaded);
constexpr const char* kLoadSparePageSymbol = "larkspan_load_spare_page";
// How many spares of `url` have loaded and wait for a view.
using ReadySparePages = int (*)(const QUrl& url);
constexpr const char* kReadySparePagesSymbol = "larkspan_ready_spare_pages";
constexpr const char* kEngineModuleName = "libPlatformWebEngine.so";

// Loads the engine module on first use, from the folder libPlatform was
// loaded from; its entry points, or why it could not be loaded.
Result<MakePageEngine> page_engine_maker();
Result<LoadSparePage> spare_page_loader();
Result<ReadySparePages> ready_spare_counter();
// Whether the engine module was loaded in this process.
bool page_engine_loaded();

} // namespace web
} // namespace plat
