#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace plat {
class Bundle;
}

// What the application hands the framework at start-up. A new record has
// every text empty and every number 0.
struct KLPConstConfig {
    // 0 rebuilds the web templates at every start; any other value keeps
    // templates that are already there; 2 is the store build.
    std::uint64_t environment = 0;
    // Folder inside which the framework makes its own; when empty, the
    // application-group container joined with app_name.
    QString base_path;
    QString app_name;
    // Needed only when base_path is empty.
    QString app_group;
    // Kept and handed out; the framework does not use it.
    QString hockey_app_id;
    // Fonts copied beside the web templates; when empty, the main bundle's
    // "Fonts" resource folder, if there is one.
    QString fonts_path;
    // Counts only when above the framework's own template version.
    std::int64_t conf_html_versioning = 0;
    // The application's own data version, kept for it.
    std::int64_t versioning = 0;
};

// What the single-instance check found. When another copy of the application
// runs in the same profile, the caller shows a modal warning alert with the
// single button "OK", `message` as its text and `informative_text` below it,
// and terminates once it is dismissed.
struct KLPMutexVerdict {
    bool another_instance_running = false;
    QString message;
    QString informative_text;
};

// The framework's environment: its folders, the web templates drawn by the
// web-view attachments, the temporary zip folder, and the versions that
// apply. Prepared once at start-up, before anything else of the framework
// touches the disk; every value may be read from any thread afterwards.
class KLPConst {
public:
    // The framework's own template version; a configuration asks for a newer
    // one through conf_html_versioning. Raise it whenever a template or a
    // page script changes: an installed copy of this version is reused as it
    // is (outside the development environment).
    static constexpr std::uint64_t DefaultHtmlVersioning = 12;

    // The one environment of the program, over the framework's installed
    // resources and the application's bundle.
    static KLPConst& shared();

    // An environment over the given resource bundles, which must outlive it.
    // `main_bundle` (the application's, for its "Fonts" folder and strings)
    // may be null.
    KLPConst(const plat::Bundle& framework_bundle, const plat::Bundle* main_bundle);
    ~KLPConst();
    KLPConst(const KLPConst&) = delete;
    KLPConst& operator=(const KLPConst&) = delete;

    // Makes the folders, writes the web templates and empties the zip folder,
    // stopping at the first step that fails (what was made before stays).
    // On failure answers false and sets `error` when given.
    [[nodiscard]] bool InitializeConst(const KLPConstConfig& config, plat::Error* error);

    [[nodiscard]] bool create_app_paths(plat::Error* error);
    [[nodiscard]] bool copy_html(plat::Error* error);
    [[nodiscard]] bool clean_zip_folder(plat::Error* error);

    // The framework's resources, from which the web-view attachments and the
    // HTML export load theirs; null until an environment has been prepared.
    static const plat::Bundle* fmwk_bundle();

    // The single-instance check: whether another copy of this application
    // already runs for this user and profile. The first call takes a lock
    // that is held until the process ends, so a later copy finds it taken;
    // later calls in the same process answer from that lock.
    static KLPMutexVerdict KLPMutex(const QString& name);

    QString app_path() const; // root / "Orvane"
    QString app_name() const;
    QString zip_path() const;      // temporary folder / "Zip"
    QString html_path() const;     // app_path / "Html_<html_versioning>"
    QString settings_path() const; // app_path / "Settings"
    QString hockey_app_id() const;
    QString my_doc_path() const; // app_path / "Documents"
    QString my_base_path() const;
    QString my_app_group() const;
    QString my_fonts_path() const;

    std::uint64_t environment() const;
    bool is_store() const;
    std::uint64_t app_versioning() const;
    std::uint64_t html_versioning() const;

private:
    // Whether the template folder `html` was built where it stands: its
    // stamp names that very folder (the pages name their files by path).
    static bool built_for(const QString& html);
    // Writes the templates into `folder`; the pages name their files in
    // `html`, where the folder will stand.
    bool build_templates(const QString& folder, const QString& html, plat::Error* error);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
