/*
 * Checks how `KLPConst` prepares an application's folders and HTML templates at start, and how
 * lock files keep a second instance of one profile from running. A fixture gives each test a
 * temporary home and a made-up resource bundle, then calls `InitializeConst` and reads back both
 * the paths it reports and the files it wrote. Preparation runs in order: folders, templates, then
 * the zip folder, and the failure tests rely on that order. A separate test builds the pages from
 * the installed resources through the shared object. The lock tests switch the `LARKSPAN_HOME`
 * variable, which decides where the lock files go, so it must be set before a path is asked for.
 */
#include "Orvane/Core/Utils/KLPConst.h"

#include "Orvane/Core/Utils/KLPInstanceLock.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Folders.h"
#include "Platform/Foundation/Zip.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <memory>

namespace {

// A file that can't be opened gives the same empty result as an empty file, so comparing with
// non-empty text also fails when the file is missing.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so tests can name nested files such as `fonts/Lato.ttf`
// directly. A failed assertion leaves only this helper: it marks the test as failed, but the
// caller runs on. The data is flushed when `f` goes out of scope, so the file is complete once the
// call returns.
void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Builds a real archive with minizip. Entry names are written exactly as given, with no check,
// which lets a test make an entry such as `../escaped.js`.
void write_zip(const QString& path, const QList<QPair<QByteArray, QByteArray>>& entries) {
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zf);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        // The last two arguments are method 0 and level 0: the data is stored without compression.
        ASSERT_EQ(zipOpenNewFileInZip(zf, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0),
                  ZIP_OK);
        zipWriteInFileInZip(zf, data.constData(), unsigned(data.size()));
        zipCloseFileInZip(zf);
    }
    // Closing writes the archive's central directory; before this the file can't be read as a zip.
    zipClose(zf, nullptr);
}

// Points LARKSPAN_HOME at a folder of the test for the life of the object, so
// that the temporary, data and runtime folders are the test's own.
class ScopedHome {
public:
    explicit ScopedHome(const QString& path) { qputenv("LARKSPAN_HOME", QFile::encodeName(path)); }
    ~ScopedHome() { qunsetenv("LARKSPAN_HOME"); }
};

// A small framework bundle with every resource the templates step copies;
// each page names its placeholders in order, so a test sees what replaced
// them.
class FakeBundle {
public:
    // Writes the files before making the bundle over them. Most files hold a short word of their
    // own, so a test can tell which source ended up in which place.
    FakeBundle() {
        const QString web = dir.filePath("web");
        write_file(web + "/jquery.min.js", "jquery");
        write_file(web + "/undomanager.js", "undo");
        write_file(web + "/jquery.finger.js", "finger");
        write_file(web + "/chart.bundle.min.js", "chart");
        write_file(web + "/tex-svg-full.js", "mathjax");
        write_file(web + "/mathjax-config.js", "mathjax-config");
        // Each style sheet holds its own file name as content.
        for (const char* sheet :
             {"simple_table.css", "simple_table_dark.css", "mathjax.css", "mathjax_dark.css"})
            write_file(web + "/" + sheet, sheet);
        write_file(web + "/web.html", "web #####JQUERY#####");
        write_file(web + "/ace.html", "ace #####ACEJS##### #####JQUERY#####");
        write_file(web + "/table.html", "table #####JEXCEL_JS##### #####JEXCEL_CSS##### #####JQUERY#####");
        // One template serves two pages: there is no `simple_table_dark.html` here, and the dark
        // page differs only in the style sheet path put into it. `mathjax.html` is shared in the
        // same way.
        write_file(web + "/simple_table.html",
                   "st #####JQUERY##### #####UNDO##### #####SIMPLE_TABLE_CSS#####");
        write_file(web + "/mathjax.html", "mj #####JQUERY##### #####JQUERYFINGER##### #####MATHJAX_CSS##### "
                                          "#####MATHJAX_CONFIG##### #####MATHJAX#####");
        write_file(web + "/chart.html", "ch #####JQUERY##### #####JQUERYFINGER##### #####CHARTJS#####");
        write_zip(web + "/src-noconflict.zip", {{"src-noconflict/ace.js", "ace"}});
        write_zip(web + "/jexcel.zip",
                  {{"jexcel/js/jquery.jexcel.js", "jexcel"}, {"jexcel/css/jquery.jexcel.css", "css"}});
        bundle = std::make_unique<plat::Bundle>(QStringList{dir.path()});
    }
    // Path of a resource inside the bundle's `web` folder, used by tests to change or remove a
    // source file after the bundle is made.
    QString web(const QString& name) const { return dir.filePath("web/" + name); }

    // Declared before `bundle`, so the folder is removed only after the bundle that points into it
    // is gone.
    QTemporaryDir dir;
    std::unique_ptr<plat::Bundle> bundle;
};

// The order of the members matters: `tmp` must exist before `home` takes a path from it, and
// `resources` before `env` takes its bundle. Destruction runs the other way, so the variable is
// unset and `env` is gone before the folders are deleted.
class KLPConstTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    ScopedHome home{tmp.filePath("home")};
    FakeBundle resources;
    // The null second argument means there is no main bundle, so no `Fonts` folder can come from
    // one.
    KLPConst env{*resources.bundle, nullptr};

    // A valid record with a base path and neither an app group nor a fonts path set. The default
    // environment 1 keeps templates that already exist; tests pass 0 to force a rebuild.
    KLPConstConfig config(std::uint64_t environment = 1) const {
        KLPConstConfig c;
        c.base_path = tmp.filePath("base");
        c.app_name = "Larkspan";
        c.environment = environment;
        c.versioning = 1;
        return c;
    }
};

TEST_F(KLPConstTest, MakesTheFoldersAndPagesWithPathsInPlaceOfPlaceholders) {
    plat::Error error;
    ASSERT_TRUE(env.InitializeConst(config(), &error)) << error.description.toStdString();

    // With a base path the root is simply base plus `Orvane`; the application name isn't part of
    // it, unlike the path made from an app group.
    const QString app = tmp.filePath("base/Orvane");
    EXPECT_EQ(env.app_path(), app);
    EXPECT_EQ(env.my_doc_path(), app + "/Documents");
    EXPECT_EQ(env.settings_path(), app + "/Settings");
    // The record asks for no template version, so the folder carries the lowest one, 12.
    EXPECT_EQ(env.html_path(), app + "/Html_12");
    for (const QString& folder : {env.my_doc_path(), env.settings_path(), env.html_path()})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    EXPECT_EQ(env.app_name(), "Larkspan");
    EXPECT_EQ(env.environment(), 1u);
    EXPECT_FALSE(env.is_store());
    EXPECT_EQ(env.app_versioning(), 1u);
    EXPECT_EQ(KLPConst::fmwk_bundle(), resources.bundle.get());

    const QString h = env.html_path();
    // `jquery.min.js` is installed under the shorter name `jquery.js`, and the placeholder becomes
    // its absolute path. With `h` as the template folder, `web #####JQUERY#####` turns into `web
    // <h>/jquery.js`.
    EXPECT_EQ(read_file(h + "/web.html"), ("web " + h + "/jquery.js").toUtf8());
    EXPECT_EQ(read_file(h + "/ace.html"),
              ("ace " + h + "/src-noconflict/ace.js " + h + "/jquery.js").toUtf8());
    EXPECT_EQ(read_file(h + "/table.html"), ("table " + h + "/jexcel/js/jquery.jexcel.js " + h +
                                             "/jexcel/css/jquery.jexcel.css " + h + "/jquery.js")
                                                .toUtf8());
    // Made from `simple_table.html`, whose CSS placeholder here receives the dark sheet while the
    // scripts stay the same.
    EXPECT_EQ(read_file(h + "/simple_table_dark.html"),
              ("st " + h + "/jquery.js " + h + "/undomanager.js " + h + "/simple_table_dark.css").toUtf8());
    EXPECT_EQ(read_file(h + "/mathjax.html"),
              ("mj " + h + "/jquery.js " + h + "/jquery.finger.js " + h + "/mathjax.css " + h +
               "/mathjax-config.js " + h + "/tex-svg-full.js")
                  .toUtf8());
    EXPECT_EQ(read_file(h + "/tex-svg-full.js"), "mathjax");
    EXPECT_EQ(read_file(h + "/chart.html"),
              ("ch " + h + "/jquery.js " + h + "/jquery.finger.js " + h + "/chart.bundle.min.js").toUtf8());
    EXPECT_EQ(read_file(h + "/src-noconflict/ace.js"), "ace");
    EXPECT_EQ(read_file(h + "/jexcel/css/jquery.jexcel.css"), "css");
    EXPECT_FALSE(QFileInfo::exists(h + "/Fonts")) << "no fonts folder anywhere: built without one";

    // The zip folder is private temporary space, emptied at every start.
    const QString zip = env.zip_path();
    EXPECT_EQ(zip, plat::Folders::temporary_directory().value() + "/Zip");
    // The second start runs with environment 1, which keeps the templates, yet the zip folder must
    // still be emptied.
    write_file(zip + "/left-over/file", "x");
    ASSERT_TRUE(env.InitializeConst(config(), &error));
    // `Hidden` is included so that a left-over dot file would also count as content.
    EXPECT_TRUE(QDir(zip).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// 12 is a floor, not just a default: 0, -3 and 7 all give `Html_12`, and only 13 moves to a new
// folder. The rows share one base path, so the later rows asking for 12 or less find the folder
// already built.
TEST_F(KLPConstTest, TemplateVersionIsTwelveUnlessAskedForMore) {
    struct Row {
        std::int64_t asked;
        const char* folder;
    } rows[] = {{0, "Html_12"}, {-3, "Html_12"}, {7, "Html_12"}, {12, "Html_12"}, {13, "Html_13"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.asked);
        KLPConstConfig c = config();
        c.conf_html_versioning = r.asked;
        // Also shows that the error pointer may be null when the caller doesn't want the details.
        ASSERT_TRUE(env.InitializeConst(c, nullptr));
        EXPECT_EQ(QFileInfo(env.html_path()).fileName(), r.folder);
        EXPECT_TRUE(QFileInfo::exists(env.html_path() + "/chart.html"));
    }
    // Older template folders are left in place.
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath("base/Orvane/Html_12/web.html")));
}

TEST_F(KLPConstTest, OnlyEnvironmentZeroRebuildsExistingTemplates) {
    ASSERT_TRUE(env.InitializeConst(config(1), nullptr));
    const QString page = env.html_path() + "/web.html";
    // The source changes after the first build, and a stray file goes into the built folder.
    // Together they tell a kept folder (old text, stray present) from a rebuilt one (new text,
    // stray gone).
    write_file(resources.web("web.html"), "changed #####JQUERY#####");
    write_file(env.html_path() + "/stray", "x");

    ASSERT_TRUE(env.InitializeConst(config(1), nullptr));
    EXPECT_TRUE(read_file(page).startsWith("web ")) << "kept as it was";
    EXPECT_TRUE(QFileInfo::exists(env.html_path() + "/stray"));

    ASSERT_TRUE(env.InitializeConst(config(0), nullptr));
    EXPECT_TRUE(read_file(page).startsWith("changed ")) << "rebuilt";
    // The stray file disappears because the folder is replaced as a whole; overwriting page by
    // page would have left it there.
    EXPECT_FALSE(QFileInfo::exists(env.html_path() + "/stray"));
    EXPECT_TRUE(QFileInfo::exists(env.html_path() + "/src-noconflict/ace.js"));
}

TEST_F(KLPConstTest, WithoutBasePathTheGroupFolderIsTheRootAndWithoutEitherNothingIsMade) {
    KLPConstConfig none = config();
    none.base_path.clear();
    plat::Error error;
    EXPECT_FALSE(env.InitializeConst(none, &error));
    EXPECT_EQ(error.domain, "com.error.domain");
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(error.description, "Filesystem Error\nMissing app group");
    // The failure must come before any folder is made: even the data folder under the temporary
    // home doesn't exist yet.
    EXPECT_FALSE(QFileInfo::exists(plat::Folders::data_home()));
    EXPECT_TRUE(env.app_path().isEmpty());

    KLPConstConfig grouped = none;
    grouped.app_group = "group.larkspan";
    ASSERT_TRUE(env.InitializeConst(grouped, &error)) << error.description.toStdString();
    // Here the root is built from the data folder, the group, the application name and `Orvane`,
    // in that order.
    EXPECT_EQ(env.app_path(), plat::Folders::data_home() + "/group.larkspan/Larkspan/Orvane");
    EXPECT_TRUE(QFileInfo(env.html_path() + "/web.html").isFile());

    // `../outside` would leave the data folder, so it's refused with the same filesystem error
    // code 3 as a missing group.
    grouped.app_group = "../outside";
    EXPECT_FALSE(env.InitializeConst(grouped, &error)) << "a group is one folder name, never a path";
    EXPECT_EQ(error.code, 3);
}

TEST_F(KLPConstTest, FontsFolderIsCopiedBesideThePages) {
    write_file(tmp.filePath("fonts/Lato.ttf"), "font");
    KLPConstConfig c = config();
    c.fonts_path = tmp.filePath("fonts");
    ASSERT_TRUE(env.InitializeConst(c, nullptr));
    EXPECT_EQ(env.my_fonts_path(), c.fonts_path);
    EXPECT_EQ(read_file(env.html_path() + "/Fonts/Lato.ttf"), "font");

    // The main bundle's "Fonts" stands in when the record names none.
    QTemporaryDir app;
    write_file(app.filePath("Fonts/Inter.ttf"), "inter");
    plat::Bundle main_bundle({app.path()});
    KLPConst with_main(*resources.bundle, &main_bundle);
    // Environment 0 is needed here: the same `Html_12` folder was just built with the other font,
    // and with environment 1 it would be kept and `Inter.ttf` never copied.
    ASSERT_TRUE(with_main.InitializeConst(config(0), nullptr));
    EXPECT_EQ(read_file(with_main.html_path() + "/Fonts/Inter.ttf"), "inter");
}

// Each row damages a fresh bundle in one way, expects the matching error and no trace of the
// templates, then builds again with the intact bundle. All rows use the same base path, so what
// one attempt leaves behind would show in the next.
TEST_F(KLPConstTest, AFailingStepStopsPreparationWithItsError) {
    struct Row {
        const char* name;
        std::function<void(FakeBundle&)> damage;
        QString domain;
        int code;
        const char* written_before; // a page of an earlier step, still there
    } rows[] = {
        {"missing script", [](FakeBundle& b) { QFile::remove(b.web("chart.bundle.min.js")); },
         plat::FileErrorDomain, int(plat::FileError::NotFound), "mathjax_dark.html"},
        {"missing template", [](FakeBundle& b) { QFile::remove(b.web("table.html")); }, plat::FileErrorDomain,
         int(plat::FileError::NotFound), "ace.html"},
        {"archive entry outside the folder",
         [](FakeBundle& b) {
             QFile::remove(b.web("jexcel.zip"));
             // The first entry is fine and the second climbs out of the target folder. One bad
             // entry must fail the whole archive, and the page build with it.
             write_zip(b.web("jexcel.zip"), {{"jexcel/js/jquery.jexcel.js", "x"}, {"../escaped.js", "evil"}});
         },
         plat::ZipErrorDomain, int(plat::ZipError::UnsafeEntry), "table.html"},
        {"damaged archive", [](FakeBundle& b) { write_file(b.web("src-noconflict.zip"), "not a zip"); },
         plat::ZipErrorDomain, int(plat::ZipError::Damaged), "ace.html"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeBundle broken;
        r.damage(broken);
        // A separate object, so the failed attempt can't affect the state of the fixture's `env`,
        // which does the good build below.
        KLPConst e(*broken.bundle, nullptr);
        plat::Error error;
        EXPECT_FALSE(e.InitializeConst(config(0), &error));
        EXPECT_EQ(error.domain, r.domain);
        EXPECT_EQ(error.code, r.code);
        // The templates are put in place only whole: nothing of them stays,
        // so a later start builds them instead of keeping half a folder.
        EXPECT_FALSE(QFileInfo::exists(e.html_path()));
        EXPECT_FALSE(QFileInfo::exists(e.html_path() + ".partial"));
        EXPECT_TRUE(QFileInfo(e.my_doc_path()).isDir()) << "the folders step stays done";
        // The template folder lies directly in the app folder, so `../escaped.js` would have
        // landed at this path if it had been unpacked.
        EXPECT_FALSE(QFileInfo::exists(e.app_path() + "/escaped.js"));
        EXPECT_TRUE(e.zip_path().isEmpty()) << "the zip step never ran";

        // Environment 1 keeps an existing template folder. If the failed attempt had left half a
        // one, it would be kept here and `chart.html` would be missing.
        ASSERT_TRUE(env.InitializeConst(config(1), &error)) << error.description.toStdString();
        EXPECT_EQ(env.html_path(), e.html_path());
        EXPECT_TRUE(QFileInfo::exists(env.html_path() + "/" + r.written_before));
        EXPECT_TRUE(QFileInfo::exists(env.html_path() + "/chart.html"));
        // Clears the good build, so that the next row's check for an absent template folder starts
        // from an empty place.
        ASSERT_TRUE(QDir(env.html_path()).removeRecursively());
    }
}

// What a start that was cut short while building the templates left beside
// them is thrown away, and the templates are built whole.
TEST_F(KLPConstTest, ALeftoverPartialBuildIsReplaced) {
    // Only the `.partial` sibling exists before the start, not the folder itself, so even
    // environment 1 has to build.
    const QString html = tmp.filePath("base/Orvane/Html_12");
    write_file(html + ".partial/web.html", "half");
    write_file(html + ".partial/src-noconflict/stale.js", "x");
    ASSERT_TRUE(env.InitializeConst(config(1), nullptr));
    EXPECT_EQ(env.html_path(), html);
    EXPECT_FALSE(QFileInfo::exists(html + ".partial"));
    EXPECT_TRUE(read_file(html + "/web.html").startsWith("web "));
    EXPECT_EQ(read_file(html + "/src-noconflict/ace.js"), "ace");
    // `stale.js` would have come along if the build had continued inside the old partial folder
    // instead of starting afresh.
    EXPECT_FALSE(QFileInfo::exists(html + "/src-noconflict/stale.js"));
}

// The templates and scripts this build installs: every page is written, and
// every absolute path a page loads exists.
TEST(KLPConstInstalledTemplatesTest, EveryPageLoadsFilesThatExist) {
    QTemporaryDir tmp;
    ScopedHome home(tmp.filePath("home"));
    KLPConstConfig c;
    c.base_path = tmp.filePath("base");
    c.app_name = "Larkspan";
    plat::Error error;
    // The shared object works on the resources installed with the build, not on the made-up bundle
    // the other tests use.
    ASSERT_TRUE(KLPConst::shared().InitializeConst(c, &error))
        << error.description.toStdString() << error.failure_reason.toStdString();
    const QString html = KLPConst::shared().html_path();
    ASSERT_EQ(html, tmp.filePath("base/Orvane/Html_12"));

    const QStringList pages = {
        "web.html",     "ace.html",          "table.html", "simple_table.html", "simple_table_dark.html",
        "mathjax.html", "mathjax_dark.html", "chart.html"};
    // Captures the quoted value of every `src` or `href` attribute; references written in other
    // ways aren't checked.
    const QRegularExpression reference(R"re((?:src|href)="([^"]*)")re");
    for (const QString& name : pages) {
        SCOPED_TRACE(name.toStdString());
        const QString page = QString::fromUtf8(read_file(html + "/" + name));
        ASSERT_FALSE(page.isEmpty());
        EXPECT_FALSE(page.contains("#####"));
        int loaded = 0;
        for (auto it = reference.globalMatch(page); it.hasNext();) {
            const QString path = it.next().captured(1);
            // A path that doesn't start with the template folder means a page loads something from
            // elsewhere or kept a relative reference.
            EXPECT_TRUE(path.startsWith(html + "/")) << path.toStdString();
            EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
            ++loaded;
        }
        // Without this, a page with no matching reference would pass with nothing checked.
        EXPECT_GE(loaded, 1);
    }
    // More than 1000 bytes rules out empty or tiny files, which the existence check above would
    // accept.
    for (const char* script : {"jquery.js", "undomanager.js", "jquery.finger.js", "chart.bundle.min.js",
                               "src-noconflict/ace.js", "jexcel/js/jquery.jexcel.js"})
        EXPECT_GT(QFileInfo(html + "/" + script).size(), 1000) << script;
}

// `acquire` has three outcomes: a result holding a lock, a good result holding nothing when
// someone else has the lock, and an error when the lock file can't be opened. The holder object
// owns the lock for as long as it lives.
TEST(KLPInstanceLockTest, OneHolderPerLockFile) {
    QTemporaryDir tmp;
    auto first = KLPInstanceLock::acquire(tmp.filePath("a.lock"));
    ASSERT_TRUE(first.ok() && first.value());
    // Refused within the same process too, so a second holder can be tested without starting
    // another program.
    auto second = KLPInstanceLock::acquire(tmp.filePath("a.lock"));
    ASSERT_OK(second);
    EXPECT_FALSE(second.value()) << "held by the first";
    auto other = KLPInstanceLock::acquire(tmp.filePath("b.lock"));
    EXPECT_TRUE(other.ok() && other.value());

    // Another process sees the lock too (flock(1), exit 3 when it is taken).
    const QString flock = QStandardPaths::findExecutable("flock");
    // The tool isn't present on every system; without it only the checks inside this process run.
    if (!flock.isEmpty()) {
        // `-n` makes the tool give up at once instead of waiting, and `-E 3` sets the exit code
        // for a taken lock, so it can't be confused with the tool's own failures.
        EXPECT_EQ(QProcess::execute(flock, {"-n", "-E", "3", tmp.filePath("a.lock"), "true"}), 3);
        EXPECT_EQ(QProcess::execute(flock, {"-n", "-E", "3", tmp.filePath("c.lock"), "true"}), 0);
    }

    first.value().reset();
    auto again = KLPInstanceLock::acquire(tmp.filePath("a.lock"));
    EXPECT_TRUE(again.ok() && again.value()) << "free once the holder is gone";

    // The parent folder isn't created on demand: this is an error, not the empty result that means
    // the lock is taken.
    EXPECT_FALSE(KLPInstanceLock::acquire(tmp.filePath("missing/x.lock")).ok());
}

TEST(KLPInstanceLockTest, SecondInstanceOfAProfileIsRefusedWhileAnotherProfileRuns) {
    QTemporaryDir tmp;
    {
        // This process is the running instance of profile A.
        ScopedHome a(tmp.filePath("a"));
        EXPECT_FALSE(KLPConst::KLPMutex("Larkspan").another_instance_running);
        // The lock is already held by this very process, which must not count as another instance.
        EXPECT_FALSE(KLPConst::KLPMutex("Larkspan").another_instance_running)
            << "the same process asks again";
        auto path = KLPInstanceLock::path_for("Larkspan");
        ASSERT_OK(path);
        EXPECT_TRUE(path.value().startsWith(tmp.filePath("a") + "/"));
        // Shows that `KLPMutex` goes on holding the lock after it has returned; otherwise this
        // call would get it.
        auto other = KLPInstanceLock::acquire(path.value());
        ASSERT_OK(other);
        EXPECT_FALSE(other.value()) << "a second instance of profile A finds the lock taken";
    }
    {
        // Profile B runs elsewhere: its lock is held by another holder.
        ScopedHome b(tmp.filePath("b"));
        // The home is switched first, because `path_for` reads it when called. `running` must stay
        // alive until the verdict is taken, or the lock would be free again.
        auto running = KLPInstanceLock::acquire(KLPInstanceLock::path_for("Larkspan").value());
        ASSERT_TRUE(running.ok() && running.value());
        const KLPMutexVerdict verdict = KLPConst::KLPMutex("Larkspan");
        EXPECT_TRUE(verdict.another_instance_running);
        EXPECT_EQ(verdict.message, "Larkspan");
        EXPECT_EQ(verdict.informative_text, "Another instance of Larkspan already running");
    }
    {
        ScopedHome c(tmp.filePath("c"));
        EXPECT_FALSE(KLPConst::KLPMutex("Larkspan").another_instance_running)
            << "a third profile starts freely";
    }
}

TEST(KLPInstanceLockTest, LockNamesAreSafeFileNames) {
    QTemporaryDir tmp;
    ScopedHome home(tmp.path());
    for (const char* identifier : {"../../etc/passwd", "Com.Larkspan/App", "...", ""}) {
        SCOPED_TRACE(identifier);
        auto path = KLPInstanceLock::path_for(identifier);
        ASSERT_OK(path);
        const QFileInfo info(path.value());
        // The parent being exactly the temporary folder proves that no slash from the identifier
        // survived as a path separator.
        EXPECT_EQ(info.dir().path(), plat::Folders::temporary_directory().value());
        EXPECT_FALSE(info.fileName().startsWith("."));
        EXPECT_TRUE(info.fileName().endsWith(".lock"));
    }
    // Letters are lowered and the slash becomes an underscore, while the inner dot stays.
    EXPECT_EQ(QFileInfo(KLPInstanceLock::path_for("Com.Larkspan/App").value()).fileName(),
              "com.larkspan_app.lock");
}

} // namespace
