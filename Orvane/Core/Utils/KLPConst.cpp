/*
 * Sets up the folders and web pages that the program works from, and answers their paths.
 * InitializeConst stores the configuration, publishes the framework bundle, then creates the
 * application folders, builds the versioned page folder from bundled templates and empties the Zip
 * folder, stopping at the first step that fails. The order matters, since the page folder lies
 * inside a folder made by the step before. The values sit behind one mutex and are handed out as
 * copies. The single-instance check is independent of all this and keeps its own state.
 */
#include "Orvane/Core/Utils/KLPConst.h"

#include "Orvane/Core/Utils/FileUtilities.h"
#include "Orvane/Core/Utils/KLPErrorUtilities.h"
#include "Orvane/Core/Utils/KLPInstanceLock.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Zip.h"

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Templates and style sheets are small; anything larger is not ours.
constexpr qsizetype kMaxTemplateBytes = 4 * 1024 * 1024;
// Bundle subfolder of the web templates and their scripts.
const QString kWebFolder = QStringLiteral("web");
// The file in a template folder that names the folder the pages were
// written for.
const QString kBuiltForName = QStringLiteral(".built-for");

// Null until InitializeConst has stored a bundle, and atomic because other threads may read it
// meanwhile. It doesn't own the bundle.
std::atomic<const plat::Bundle*> g_fmwk_bundle{nullptr};

// Adds the slash without looking, so a `folder` that ends in one would get two; create_app_paths()
// cleans the root for this reason.
QString join(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name;
}

bool fail(plat::Error* out, plat::Error error) {
    if (out)
        *out = std::move(error);
    return false;
}

plat::Error missing_resource(const QString& name) {
    plat::Error e(QString::fromUtf8(plat::FileErrorDomain), int(plat::FileError::NotFound),
                  QStringLiteral("The framework resource “%1” is missing.").arg(name));
    return e;
}

// The framework's resources: the installed or source-tree bundle, then the
// scripts that the build installs from npm (in a build tree only).
const plat::Bundle& framework_bundle() {
    // Built at the first call. The shared KLPConst asks for it during its own construction, so
    // this static is complete first and destroyed later, and the reference kept in Impl stays
    // valid.
    static const plat::Bundle bundle([] {
        QStringList folders = plat::Bundle::named(QStringLiteral("Orvane")).folders();
#ifdef LARKSPAN_ORVANE_BUILD_RESOURCES
        folders << QStringLiteral(LARKSPAN_ORVANE_BUILD_RESOURCES);
#endif
        return folders;
    }());
    return bundle;
}

// The application's own bundle, named after the application.
const plat::Bundle* main_bundle() {
    // The shared KLPConst asks once and keeps the answer, so the application name has to be set
    // before shared() is first called; a null kept then is not looked up again.
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? nullptr : &plat::Bundle::named(name);
}

} // namespace

struct KLPConst::Impl {
    const plat::Bundle& framework;
    const plat::Bundle* main;

    mutable std::mutex mutex; // guards every value below
    QString base_path, app_name, app_group, hockey_app_id, fonts_path;
    QString app_path, doc_path, pref_path, html_path, zip_path;
    std::uint64_t environment = 0;
    std::uint64_t versioning = 0;
    std::uint64_t html_versioning = 0;

    Impl(const plat::Bundle& framework_, const plat::Bundle* main_) : framework(framework_), main(main_) {}

    // Answers a copy, so the caller never holds a reference to a value that set() is replacing.
    // The mutex isn't recursive: neither get() nor set() may be called while it is held.
    template <class T> T get(T Impl::*member) const {
        std::lock_guard lock(mutex);
        return this->*member;
    }
    template <class T> void set(T Impl::*member, T value) {
        std::lock_guard lock(mutex);
        this->*member = std::move(value);
    }

    // Copies the resource `name` of the template folder to html/`target`.
    bool copy_resource(const QString& name, const QString& html, const QString& target,
                       plat::Error* error) const {
        const QString from = framework.path_for_resource(name, {}, kWebFolder);
        if (from.isEmpty())
            return fail(error, missing_resource(name));
        plat::Result<void> copied = plat::FileManager::copy_item(from, join(html, target));
        return copied ? true : fail(error, copied.error());
    }

    // Reads the template `name`, puts each placeholder's path in its place and
    // writes the page to html/`target` in one step.
    bool write_page(const QString& name, const QString& html, const QString& target,
                    const std::vector<std::pair<QString, QString>>& placeholders, plat::Error* error) const {
        const QString from = framework.path_for_resource(name, {}, kWebFolder);
        if (from.isEmpty())
            return fail(error, missing_resource(name));
        plat::Result<QByteArray> data = plat::FileManager::read_data(from, kMaxTemplateBytes);
        if (!data)
            return fail(error, data.error());
        QString page = QString::fromUtf8(data.value());
        // Each pair is replaced throughout the page before the next one is looked at, so a path
        // put in early is itself searched for the later placeholders.
        for (const auto& [placeholder, path] : placeholders)
            page.replace(placeholder, path);
        plat::Result<void> written =
            plat::FileManager::write_data_atomically(join(html, target), page.toUtf8());
        return written ? true : fail(error, written.error());
    }

    // Unpacks the archive `name` into html/. Entries that would land outside
    // html/ refuse the whole archive. The folder is a fresh one that is
    // synced and put in place whole (build_templates), so entries need not
    // be written one by one atomically.
    bool unpack(const QString& name, const QString& html, plat::Error* error) const {
        const QString zip = framework.path_for_resource(name, {}, kWebFolder);
        if (zip.isEmpty())
            return fail(error, missing_resource(name));
        plat::Result<QStringList> names =
            plat::unzip(zip, html, {.overwrite = false, .entries_atomic = false});
        return names ? true : fail(error, names.error());
    }
};

KLPConst& KLPConst::shared() {
    static KLPConst environment(framework_bundle(), main_bundle());
    return environment;
}

// Both bundles are kept without being owned and must outlive the object. `main_bundle` may be
// null; then it supplies neither fonts nor a localized message.
KLPConst::KLPConst(const plat::Bundle& framework_bundle, const plat::Bundle* main_bundle)
    : m_impl(std::make_unique<Impl>(framework_bundle, main_bundle)) {}

KLPConst::~KLPConst() = default;

const plat::Bundle* KLPConst::fmwk_bundle() {
    return g_fmwk_bundle.load();
}

bool KLPConst::InitializeConst(const KLPConstConfig& config, plat::Error* error) {
    // A configured folder wins over the "Fonts" resource of the application's bundle. Finding
    // neither is no error: the path stays empty and build_templates() copies no fonts.
    QString fonts = config.fonts_path;
    if (fonts.isEmpty() && m_impl->main)
        fonts = m_impl->main->path_for_resource(QStringLiteral("Fonts"), {});
    // The configuration can raise the version but not lower it: zero, a negative number or one up
    // to the default leaves the default. The sign is tested before the cast, which would turn a
    // negative number into a huge one.
    std::uint64_t html_versioning = DefaultHtmlVersioning;
    if (config.conf_html_versioning > 0 && std::uint64_t(config.conf_html_versioning) > html_versioning)
        html_versioning = std::uint64_t(config.conf_html_versioning);
    {
        // The lock ends with this block, because the steps below lock the same mutex again through
        // get() and set().
        std::lock_guard lock(m_impl->mutex);
        m_impl->base_path = config.base_path;
        m_impl->app_name = config.app_name;
        m_impl->app_group = config.app_group;
        m_impl->hockey_app_id = config.hockey_app_id;
        m_impl->fonts_path = fonts;
        m_impl->environment = config.environment;
        m_impl->versioning = std::uint64_t(config.versioning);
        m_impl->html_versioning = html_versioning;
    }
    // Published before the steps that can fail, so fmwk_bundle() answers even when one of them
    // does.
    g_fmwk_bundle.store(&m_impl->framework);
    return create_app_paths(error) && copy_html(error) && clean_zip_folder(error);
}

bool KLPConst::create_app_paths(plat::Error* error) {
    // A configured base path is the root as it stands, and group and name are not looked at.
    // Otherwise group "g" and name "n" give "g/n" under the user's data folder.
    QString root = my_base_path();
    if (root.isEmpty()) {
        const QString group = my_app_group();
        const QString name = app_name();
        // No group containers here: a group's folder is its name under the
        // user's data folder. Both names must be single path components.
        const auto plain = [](const QString& s) {
            // A slash or ".." would lead out of the data folder, and an empty name or "." would
            // add no folder of its own.
            return !s.isEmpty() && !s.contains(QLatin1Char('/')) && s != QLatin1String(".") &&
                   s != QLatin1String("..");
        };
        if (!plain(group)) {
            const QString more = m_impl->main
                                     ? m_impl->main->localized_string(QStringLiteral("Missing app group"), {})
                                     : QStringLiteral("Missing app group");
            return fail(error, KLPErrorUtilities::KLPError(3, more));
        }
        root = join(plat::Folders::data_home(), group);
        // Unlike the group, an unusable name is no error: the root is then the group's folder
        // alone.
        if (plain(name))
            root = join(root, name);
    }
    // Drops a trailing slash and resolves "." and ".." parts, so that the same folder gives the
    // same text at each start; built_for() compares the path as text.
    root = QDir::cleanPath(root);
    const QString app = join(root, QStringLiteral("Orvane"));
    const QString docs = join(app, QStringLiteral("Documents"));
    const QString prefs = join(app, QStringLiteral("Settings"));
    // Parents come before their children. A path is published only once its folder has been made,
    // so after a failure the remaining ones keep their earlier values, which are empty on a first
    // call.
    for (const QString& folder : {root, app, docs, prefs}) {
        plat::Result<void> made = plat::FileManager::create_directory(folder);
        if (!made)
            return fail(error, made.error());
        if (folder == app)
            m_impl->set(&Impl::app_path, app);
        else if (folder == docs)
            m_impl->set(&Impl::doc_path, docs);
        else if (folder == prefs)
            m_impl->set(&Impl::pref_path, prefs);
    }
    return true;
}

bool KLPConst::copy_html(plat::Error* error) {
    // Version 12 gives "Html_12". A raised version therefore builds a new folder beside the old
    // one and doesn't reuse pages made from older templates.
    const QString html = join(app_path(), plat::format("Html_%@", {QString::number(html_versioning())}));
    m_impl->set(&Impl::html_path, html);
    KLPLogger::shared().WQMLogVerbose("%s [Line %d] html_path %@", {__func__, __LINE__, html});

    // Existing pages are kept only if they were also written for this very path; environment 0
    // builds them anew at each start.
    if (plat::FileManager::exists(html) && environment() != 0 && built_for(html))
        return true;

    // Built beside the folder and put in its place only once whole and on
    // disk: a start that fails or is cut short never leaves a half-built
    // folder that later starts would keep.
    const QString partial = html + QStringLiteral(".partial");
    (void)plat::FileManager::remove_item(partial); // left by a start that was cut short
    // Wrapped in a lambda so that each failing step can leave at once with its error and all of
    // them share the clean-up of the partial folder below.
    const auto built = [&]() -> plat::Result<void> {
        plat::Error failure;
        if (!build_templates(partial, html, &failure))
            return failure;
        // Holds the final path, not the partial one, since built_for() compares it with the
        // folder's place after the move.
        if (plat::Result<void> stamped =
                plat::FileManager::write_data_atomically(join(partial, kBuiltForName), html.toUtf8());
            !stamped)
            return stamped;
        // Synced before the move, so that the contents are on disk before the folder takes its
        // final name.
        if (plat::Result<void> synced = plat::FileManager::sync_file_system(partial); !synced)
            return synced;
        if (plat::FileManager::exists(html))
            (void)plat::FileManager::remove_item(html); // a folder that stays makes the move fail
        return plat::FileManager::move_item(partial, html);
    }();
    if (built)
        return true;
    (void)plat::FileManager::remove_item(partial);
    return fail(error, built.error());
}

bool KLPConst::built_for(const QString& html) {
    // The pages name their scripts by absolute path: a profile copied or
    // restored elsewhere keeps pages that load nothing (every table and
    // chart blank) until they are written again for their new place.
    const plat::Result<QByteArray> stamp = plat::FileManager::read_data(join(html, kBuiltForName), 64 * 1024);
    // A missing or unreadable stamp counts as a mismatch, which only costs a new build.
    return stamp && QString::fromUtf8(stamp.value()) == html;
}

// Files are written to `folder`, but the pages are given paths under `html`, where the caller
// moves the folder afterwards; paths under `folder` would be dead after the move. The first
// failure ends the build and leaves the rest to the caller, who removes the partial folder.
bool KLPConst::build_templates(const QString& folder, const QString& html, plat::Error* error) {
    plat::Result<void> made = plat::FileManager::create_directory(folder);
    if (!made)
        return fail(error, made.error());

    const Impl& d = *m_impl;
    const auto at = [&](const QString& name) { return join(html, name); };
    const QString jquery = at(QStringLiteral("jquery.js"));
    const QString undo = at(QStringLiteral("undomanager.js"));
    const QString finger = at(QStringLiteral("jquery.finger.js"));
    const QString chart = at(QStringLiteral("chart.bundle.min.js"));
    const QString JQUERY = QStringLiteral("#####JQUERY#####");
    const QString JQUERYFINGER = QStringLiteral("#####JQUERYFINGER#####");

    // The bundled jquery.min.js is stored as jquery.js, the name that the `jquery` path uses in
    // each page below.
    if (!d.copy_resource(QStringLiteral("jquery.min.js"), folder, QStringLiteral("jquery.js"), error) ||
        !d.copy_resource(QStringLiteral("undomanager.js"), folder, QStringLiteral("undomanager.js"), error))
        return false;

    const QString fonts = my_fonts_path();
    // Having no fonts folder skips this step, but a folder that can't be copied fails the whole
    // build.
    if (!fonts.isEmpty()) {
        plat::Result<void> copied =
            plat::FileManager::copy_item(fonts, join(folder, QStringLiteral("Fonts")));
        if (!copied)
            return fail(error, copied.error());
    }

    if (!d.write_page(QStringLiteral("web.html"), folder, QStringLiteral("web.html"), {{JQUERY, jquery}},
                      error))
        return false;

    // The page may name ace.js before the archive is unpacked, since the path is only text until
    // the page is loaded. The archive has to bring its own src-noconflict folder for that path to
    // exist.
    if (!d.write_page(QStringLiteral("ace.html"), folder, QStringLiteral("ace.html"),
                      {{QStringLiteral("#####ACEJS#####"), at(QStringLiteral("src-noconflict/ace.js"))},
                       {JQUERY, jquery}},
                      error) ||
        !d.unpack(QStringLiteral("src-noconflict.zip"), folder, error))
        return false;

    if (!d.write_page(
            QStringLiteral("table.html"), folder, QStringLiteral("table.html"),
            {{QStringLiteral("#####JEXCEL_JS#####"), at(QStringLiteral("jexcel/js/jquery.jexcel.js"))},
             {QStringLiteral("#####JEXCEL_CSS#####"), at(QStringLiteral("jexcel/css/jquery.jexcel.css"))},
             {JQUERY, jquery}},
            error) ||
        !d.unpack(QStringLiteral("jexcel.zip"), folder, error))
        return false;

    // The light and dark pages differ only in their style sheet.
    for (const auto& [sheet, page] :
         {std::pair{QStringLiteral("simple_table.css"), QStringLiteral("simple_table.html")},
          std::pair{QStringLiteral("simple_table_dark.css"), QStringLiteral("simple_table_dark.html")}}) {
        // Both rounds start from the same bundled template and write to a page name of their own,
        // so the paths filled in for the light page don't reach the dark one.
        if (!d.copy_resource(sheet, folder, sheet, error) ||
            !d.write_page(QStringLiteral("simple_table.html"), folder, page,
                          {{JQUERY, jquery},
                           {QStringLiteral("#####UNDO#####"), undo},
                           {QStringLiteral("#####SIMPLE_TABLE_CSS#####"), at(sheet)}},
                          error))
            return false;
    }

    // Copied once for the formula and chart pages below, which both refer to it through `finger`.
    if (!d.copy_resource(QStringLiteral("jquery.finger.js"), folder, QStringLiteral("jquery.finger.js"),
                         error))
        return false;

    // The formula pages' typesetter and its settings, read before it.
    const QString mathjax = at(QStringLiteral("tex-svg-full.js"));
    const QString mathjax_config = at(QStringLiteral("mathjax-config.js"));
    if (!d.copy_resource(QStringLiteral("tex-svg-full.js"), folder, QStringLiteral("tex-svg-full.js"),
                         error) ||
        !d.copy_resource(QStringLiteral("mathjax-config.js"), folder, QStringLiteral("mathjax-config.js"),
                         error))
        return false;

    for (const auto& [sheet, page] :
         {std::pair{QStringLiteral("mathjax.css"), QStringLiteral("mathjax.html")},
          std::pair{QStringLiteral("mathjax_dark.css"), QStringLiteral("mathjax_dark.html")}}) {
        // The hash signs at both ends keep similar placeholders apart: "#####MATHJAX#####" doesn't
        // match inside "#####MATHJAX_CSS#####", so the order of the pairs doesn't matter here.
        if (!d.copy_resource(sheet, folder, sheet, error) ||
            !d.write_page(QStringLiteral("mathjax.html"), folder, page,
                          {{JQUERY, jquery},
                           {JQUERYFINGER, finger},
                           {QStringLiteral("#####MATHJAX_CSS#####"), at(sheet)},
                           {QStringLiteral("#####MATHJAX#####"), mathjax},
                           {QStringLiteral("#####MATHJAX_CONFIG#####"), mathjax_config}},
                          error))
            return false;
    }

    return d.copy_resource(QStringLiteral("chart.bundle.min.js"), folder,
                           QStringLiteral("chart.bundle.min.js"), error) &&
           d.write_page(
               QStringLiteral("chart.html"), folder, QStringLiteral("chart.html"),
               {{JQUERY, jquery}, {JQUERYFINGER, finger}, {QStringLiteral("#####CHARTJS#####"), chart}},
               error);
}

bool KLPConst::clean_zip_folder(plat::Error* error) {
    plat::Result<QString> temporary = plat::Folders::temporary_directory();
    if (!temporary)
        return fail(error, temporary.error());
    const QString zip = join(temporary.value(), QStringLiteral("Zip"));
    // Set before the folder is made afresh, so zip_path() answers even if that fails. Whatever the
    // folder held before is deleted by the next line.
    m_impl->set(&Impl::zip_path, zip);
    return utilDeleteCreateFolder(zip, error);
}

// An empty verdict lets the start go on; a filled one carries the name and a message saying that
// another instance holds the lock. Failing to make the check is logged and counts as going on.
KLPMutexVerdict KLPConst::KLPMutex(const QString& name) {
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<KLPInstanceLock>> held; // lock path -> lock, for the whole run

    // The application's own name decides which lock is used, and `name` does so only when that is
    // empty. The message shows `name` in either case.
    QString identifier = QCoreApplication::applicationName();
    if (identifier.isEmpty())
        identifier = name;
    plat::Result<QString> path = KLPInstanceLock::path_for(identifier);
    if (!path) {
        // Without a lock folder the check can't be made; starting is better
        // than refusing every start.
        KLPLogger::shared().WQMLogError("%s [Line %d] single-instance check skipped: %@",
                                        {__func__, __LINE__, path.error().description});
        return {};
    }

    // Held over the look-up, the acquiring and the storing, so that two threads can't both try to
    // take the same lock.
    std::lock_guard lock(mutex);
    // A repeated call finds the lock that this process already has and doesn't report it as
    // another instance.
    if (held.count(path.value()))
        return {};
    plat::Result<std::unique_ptr<KLPInstanceLock>> taken = KLPInstanceLock::acquire(path.value());
    if (!taken) {
        KLPLogger::shared().WQMLogError("%s [Line %d] single-instance check skipped: %@",
                                        {__func__, __LINE__, taken.error().description});
        return {};
    }
    // Success with a null lock means that someone else holds it, unlike the error above, where
    // this could not be found out.
    if (!taken.value())
        return {true, name,
                plat::format(KLPLocalizedString(QStringLiteral("Another instance of %@ already running")),
                             {name})};
    // The map owns the lock from here on; a local pointer would destroy it on return.
    held.emplace(path.value(), std::move(taken.value()));
    return {};
}

QString KLPConst::app_path() const {
    return m_impl->get(&Impl::app_path);
}
QString KLPConst::app_name() const {
    return m_impl->get(&Impl::app_name);
}
QString KLPConst::zip_path() const {
    return m_impl->get(&Impl::zip_path);
}
QString KLPConst::html_path() const {
    return m_impl->get(&Impl::html_path);
}
QString KLPConst::settings_path() const {
    return m_impl->get(&Impl::pref_path);
}
QString KLPConst::hockey_app_id() const {
    return m_impl->get(&Impl::hockey_app_id);
}
QString KLPConst::my_doc_path() const {
    return m_impl->get(&Impl::doc_path);
}
// The configured value, not the root in use: it stays empty when the root was derived from the
// group.
QString KLPConst::my_base_path() const {
    return m_impl->get(&Impl::base_path);
}
QString KLPConst::my_app_group() const {
    return m_impl->get(&Impl::app_group);
}
QString KLPConst::my_fonts_path() const {
    return m_impl->get(&Impl::fonts_path);
}
std::uint64_t KLPConst::environment() const {
    return m_impl->get(&Impl::environment);
}
// The number that copy_html() also tests, where 0 forces a build at each start.
bool KLPConst::is_store() const {
    return environment() == 2;
}
std::uint64_t KLPConst::app_versioning() const {
    return m_impl->get(&Impl::versioning);
}
// The version in effect, after the default has served as its lower limit; 0 before
// InitializeConst.
std::uint64_t KLPConst::html_versioning() const {
    return m_impl->get(&Impl::html_versioning);
}
