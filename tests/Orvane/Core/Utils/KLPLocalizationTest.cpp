/*
 * Checks which language is chosen from a user's preferences, how a text is looked up in the
 * framework's and then the application's tables, and that a language change is announced. The
 * lookup tests use the shared object, so they reset it when done to leave no language set for
 * others.
 */
#include "Orvane/Core/Utils/KLPLocalization.h"

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// An exact match wins, as for `pt-BR`; otherwise the region is dropped, so `pt-PT` gives `pt`.
// `zh-Hant-TW` gives `en`, not the other Chinese script. With `fr-CA` before `de`, the first
// preference decides.
TEST(KLPLocalizationTest, LanguageChoice) {
    struct Row {
        QStringList preferred;
        const char* language;
    } rows[] = {
        {{"pt-PT"}, "pt"},    {{"zh-Hans"}, "zh-Hans"}, {{"zh-Hant-TW"}, "en"},
        {{"en-AU"}, "en"},    {{"de"}, "de"},           {{"pt-BR"}, "pt-BR"},
        {{"en-GB"}, "en-GB"}, {{"fr-CA", "de"}, "fr"},  {{}, "en"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(KLPLocalization::language_for(r.preferred), r.language)
            << r.preferred.join(",").toStdString();
}

namespace {

// Writes a strings table where a bundle expects it, in `<language>.lproj/Localizable.strings`.
void write_table(const QString& root, const QString& language, const QString& body) {
    QDir(root).mkpath(language + ".lproj");
    QFile f(root + "/" + language + ".lproj/Localizable.strings");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body.toUtf8());
}

} // namespace

TEST(KLPLocalizationTest, FrameworkTablesFirstThenTheApplications) {
    auto& loc = KLPLocalization::shared();
    loc.reset();
    EXPECT_EQ(loc.lang("Save", "Save"), "Save") << "without a language every lookup answers its key";

    QTemporaryDir app_dir, fmwk_dir;
    // `Open` maps to `open`, which differs from its key only in case and so counts as not
    // translated.
    write_table(fmwk_dir.path(), "de", R"("Save" = "Sichern"; "Open" = "open";)");
    write_table(app_dir.path(), "de",
                R"x("Save" = "Speichern (App)"; "Open" = "Öffnen"; "Quit" = "Beenden";)x");
    plat::Bundle app({app_dir.path()});
    plat::Bundle fmwk({fmwk_dir.path()});
    loc.setLanguage("de", app, fmwk);

    EXPECT_EQ(loc.lang("Save", "Save"), "Sichern") << "translated by the framework: the app is not asked";
    EXPECT_EQ(loc.lang("Open", "Open"), "Öffnen") << "unchanged but for case: the app is asked";
    EXPECT_EQ(loc.lang("Quit", "Quit"), "Beenden");
    EXPECT_EQ(loc.lang("Nowhere", "Fallback"), "Fallback");
    loc.reset();
}

TEST(KLPLocalizationTest, ChangingLanguageAnnouncesIt) {
    QString announced;
    auto token = plat::NotificationCenter::shared().add_observer(
        "p_changed_language", [&](const plat::Notification& n) { announced = n.object.to_string(); });
    KLPLocalization::shared().changeLanguage("fr");
    // `announced` is set before this call, so the notification has to arrive during
    // `changeLanguage` and not later.
    plat::NotificationCenter::shared().remove_observer(token);
    KLPLocalization::shared().reset();
    EXPECT_EQ(announced, "fr");
}
