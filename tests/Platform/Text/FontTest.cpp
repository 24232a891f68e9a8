// Fonts over a pinned MemoryFontDatabase (no QGuiApplication anywhere in
// these tests), then the installed fonts through fontconfig.
#include "Platform/Text/Font.h"
#include "Platform/Text/FontDatabase.h"
#include "Platform/Text/FontManager.h"
#include "Platform/Text/FontSubstitutions.h"
#include "Platform/Text/QtConversions.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

using plat::Font;
using plat::FontFace;
using plat::FontManager;

namespace {

// Trait bits with short names to keep the tables readable; they combine as B | I.
constexpr plat::FontTraits I = plat::ItalicTrait;
constexpr plat::FontTraits B = plat::BoldTrait;

FontFace face(const char* ps, const char* family, const char* style, int weight, plat::FontTraits traits,
              int stretch = 100) {
    FontFace f;
    f.postscript_name = QString::fromLatin1(ps);
    f.family = QString::fromLatin1(family);
    f.face = QString::fromLatin1(style);
    f.weight = weight;
    f.traits = traits;
    f.stretch = stretch;
    f.ascender = 0.9;
    f.descender = -0.25;
    f.leading = 0.05;
    return f;
}

// The free families the default names resolve to, with the faces the
// packages install, plus two small families for the conversions.
std::vector<FontFace> pinned_faces() {
    // The gaps matter as much as the faces. Lato has italics at weights 5 and 9 but none at 6 or
    // 8, Upright has no italic, and the condensed DejaVu faces share their weights with the normal
    // ones, so width has to decide. Semibold carries no bold trait, while Heavy and Black do.
    // Adding or removing a Lato face changes the count that FamiliesAndMembers expects and may
    // change which face is nearest in the conversion table.
    return {
        face("Lato-Hairline", "Lato", "Hairline", 1, 0),
        face("Lato-Thin", "Lato", "Thin", 2, 0),
        face("Lato-Light", "Lato", "Light", 3, 0),
        face("Lato-Regular", "Lato", "Regular", 5, 0),
        face("Lato-Italic", "Lato", "Italic", 5, I),
        face("Lato-Medium", "Lato", "Medium", 6, 0),
        face("Lato-Semibold", "Lato", "Semibold", 8, 0),
        face("Lato-Bold", "Lato", "Bold", 9, B),
        face("Lato-BoldItalic", "Lato", "Bold Italic", 9, B | I),
        face("Lato-Heavy", "Lato", "Heavy", 10, B),
        face("Lato-Black", "Lato", "Black", 11, B),
        face("LiberationSans", "Liberation Sans", "Regular", 5, 0),
        face("LiberationSans-Italic", "Liberation Sans", "Italic", 5, I),
        face("LiberationSans-Bold", "Liberation Sans", "Bold", 9, B),
        face("LiberationMono", "Liberation Mono", "Regular", 5, 0),
        face("LiberationMono-Bold", "Liberation Mono", "Bold", 9, B),
        face("LiberationSerif", "Liberation Serif", "Regular", 5, 0),
        face("DejaVuSans", "DejaVu Sans", "Book", 5, 0),
        face("DejaVuSansCondensed", "DejaVu Sans", "Condensed", 5, 0, 87),
        face("DejaVuSans-Bold", "DejaVu Sans", "Bold", 9, B),
        face("DejaVuSansCondensed-Bold", "DejaVu Sans", "Condensed Bold", 9, B, 87),
        face("DejaVuSans-Oblique", "DejaVu Sans", "Oblique", 5, I),
        face("DejaVuSansMono", "DejaVu Sans Mono", "Book", 5, 0),
        face("DejaVuSerif", "DejaVu Serif", "Book", 5, 0),
        face("ComicNeue-Light", "Comic Neue", "Light", 3, 0),
        face("ComicNeue-Regular", "Comic Neue", "Regular", 5, 0),
        face("ComicNeue-Bold", "Comic Neue", "Bold", 9, B),
        face("Upright-Regular", "Upright", "Regular", 5, 0),
        face("Upright-Bold", "Upright", "Bold", 9, B),
        face("Hidden-Regular", ".Hidden UI", "Regular", 5, 0),
    };
}

// Each call builds a new database, so tests share no state through it. The argument names the
// family that system_font draws from.
std::shared_ptr<plat::MemoryFontDatabase> pinned(QString system_family = QStringLiteral("DejaVu Sans")) {
    return std::make_shared<plat::MemoryFontDatabase>(pinned_faces(), std::move(system_family));
}

// Gives a missing font a printable name, so a failed lookup shows up as an ordinary mismatch
// instead of a read of an empty optional.
QString ps_of(const std::optional<Font>& f) {
    return f ? f->postscript_name() : QStringLiteral("<none>");
}

// Collects warnings of the font category.
struct WarningLog {
    // Static because a Qt message handler is a plain function with no place for an object pointer.
    // Two logs alive at once would therefore share these lines.
    static inline QStringList lines;
    // Keeps warnings of the one category and passes nothing on to the previous handler, so other
    // messages are dropped while a log is alive.
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        if (type == QtWarningMsg && QLatin1String(ctx.category) == QLatin1String("larkspan.text.fonts"))
            lines.append(msg);
    }
    WarningLog() {
        // Cleared first, because the static list still holds what an earlier test collected.
        lines.clear();
        m_previous = qInstallMessageHandler(&WarningLog::handler);
    }
    // Puts the earlier handler back when the test ends, also after a failed ASSERT.
    ~WarningLog() { qInstallMessageHandler(m_previous); }
    QtMessageHandler m_previous;
};

} // namespace

TEST(FontWeightTest, OneTableBetweenOpenTypeWeightsAndClasses) {
    struct Row {
        int opentype;
        int weight_class;
    } rows[] = {{100, 1}, {200, 2}, {300, 3},  {350, 4},  {400, 5}, {500, 6},
                {600, 8}, {700, 9}, {800, 10}, {900, 11}, {950, 12}};
    // Each row is checked in both directions, so the listed pairs must convert back to themselves.
    for (const Row& r : rows) {
        EXPECT_EQ(plat::weight_class_from_opentype(r.opentype), r.weight_class) << r.opentype;
        EXPECT_EQ(plat::opentype_weight_from_class(r.weight_class), r.opentype) << r.weight_class;
    }
    // The nearest row wins: 380 is 20 away from 400 but 30 away from 350, so it gets class 5.
    EXPECT_EQ(plat::weight_class_from_opentype(380), 5); // fontconfig "book"
    EXPECT_EQ(plat::weight_class_from_opentype(450), 5); // a tie goes to the lighter
    // Class 7 has no row of its own and gets the value halfway between 500 (class 6) and 600
    // (class 8).
    EXPECT_EQ(plat::opentype_weight_from_class(7), 550);
    // Classes outside the table are held to the ends of the scale, 100 and 1000, instead of
    // failing.
    EXPECT_EQ(plat::opentype_weight_from_class(0), 100);
    EXPECT_EQ(plat::opentype_weight_from_class(15), 1000);
    EXPECT_EQ(plat::weight_class_of(plat::FontWeight::Regular), 5);
    EXPECT_EQ(plat::weight_class_of(plat::FontWeight::Bold), 9);
    EXPECT_FALSE(plat::is_bold_weight_class(8));
    EXPECT_TRUE(plat::is_bold_weight_class(9));
}

// Compound names must be recognised before the word inside them: "Extra Light" contains "Light"
// and "Demi Bold" contains "Bold", yet they give 2 and 8, not 3 and 9. A space or capital in the
// middle makes no difference, and an empty name counts as regular. The pinned faces set their
// weights directly, so Lato-Hairline can be 1 there although the word alone gives 2.
TEST(FontWeightTest, FaceNamesGiveWeightClasses) {
    struct Row {
        const char* name;
        int weight_class;
    } rows[] = {
        {"Ultralight", 2},
        {"Extra Light", 2},
        {"Hairline", 2},
        {"Thin", 3},
        {"Light", 3},
        {"Demi Bold", 8},
        {"SemiBold", 8},
        {"Demi", 8},
        {"Extra Bold", 10},
        {"Heavy", 10},
        {"Black", 11},
        {"Bold", 9},
        {"Medium", 6},
        {"Book", 5},
        {"Regular", 5},
        {"Roman", 5},
        {"", 5},
    };
    for (const Row& r : rows)
        EXPECT_EQ(plat::weight_class_from_face_name(QString::fromLatin1(r.name)), r.weight_class) << r.name;
}

TEST(FontValueTest, MetricsScaleEqualityAndHash) {
    const Font f(face("Lato-Regular", "Lato", "Regular", 5, 0), 20);
    // At 20 points, 0.9 gives 18, -0.25 gives -5 and 0.05 gives 1. The line height takes the
    // descender away, so 18 + 5 + 1 = 24.
    EXPECT_DOUBLE_EQ(f.ascender(), 18);
    EXPECT_DOUBLE_EQ(f.descender(), -5);
    EXPECT_DOUBLE_EQ(f.leading(), 1);
    EXPECT_DOUBLE_EQ(f.default_line_height(), 24);
    EXPECT_EQ(f.description(), QStringLiteral("Lato-Regular 20"));
    EXPECT_EQ(f.with_size(13.5).description(), QStringLiteral("Lato-Regular 13.5"));

    const Font same(face("Lato-Regular", "Lato", "Regular", 5, 0), 20);
    EXPECT_EQ(f, same);
    EXPECT_EQ(f.hash(), same.hash());
    EXPECT_NE(f, f.with_size(17));
    EXPECT_NE(f, Font(face("Lato-Bold", "Lato", "Bold", 9, B), 20));
    // f and same are equal and share a hash, so three insertions leave two entries; the other size
    // counts as a different font.
    std::unordered_set<Font> set{f, same, f.with_size(17)};
    EXPECT_EQ(set.size(), 2u);

    // A font without a face still answers with zero and an empty name, so it can be asked for its
    // metrics without a check.
    const Font null;
    EXPECT_TRUE(null.is_null());
    EXPECT_EQ(null.default_line_height(), 0);
    EXPECT_TRUE(null.postscript_name().isEmpty());
}

TEST(FontManagerTest, TraitConversionsOverPinnedFaces) {
    FontManager fm(pinned());
    // Dereferences the lookup at once, so each name in the from column must be a pinned face.
    auto named = [&](const char* ps) { return *fm.font_named(QString::fromLatin1(ps), 17); };
    struct Row {
        const char* from;
        bool to_have;
        plat::FontTraits traits;
        const char* want; // nullptr: no such face
    } rows[] = {
        {"Lato-Regular", true, B, "Lato-Bold"},
        {"Lato-Regular", true, I, "Lato-Italic"},
        {"Lato-Regular", true, B | I, "Lato-BoldItalic"},
        {"Lato-Light", true, B, "Lato-Bold"},        // bold is the face nearest 9
        {"Lato-Semibold", true, B, "Lato-Bold"},     // semibold does not count as bold
        {"Lato-Italic", true, B, "Lato-BoldItalic"}, // keeps italic
        {"Lato-Bold", true, B, "Lato-Bold"},         // already bold: itself
        {"Lato-Bold", false, B, "Lato-Regular"},
        {"Lato-Black", false, B, "Lato-Regular"}, // not bold is the face nearest 5
        {"Lato-BoldItalic", false, I, "Lato-Bold"},
        {"Lato-BoldItalic", false, B, "Lato-Italic"},
        {"Lato-BoldItalic", false, B | I, "Lato-Regular"},
        {"Lato-Regular", false, B, "Lato-Regular"}, // not bold already: itself
        {"Lato-Medium", true, I, "Lato-Italic"},    // nearest italic weight
        {"Upright-Regular", true, I, nullptr},      // no italic face
        {"Upright-Bold", true, I, nullptr},
        {"LiberationMono", true, I, nullptr},
        {"DejaVuSansCondensed", true, B, "DejaVuSansCondensed-Bold"}, // keeps the width
        {"DejaVuSans", true, B, "DejaVuSans-Bold"},
    };
    // A conversion keeps the traits it was not asked about, then takes the nearest weight.
    // Lato-Light made bold chooses among 9, 10 and 11 and gets 9. Lato-Black made not bold looks
    // for 5 and gets Regular, not Semibold at 8. Lato-Medium made italic finds no italic at 6 and
    // takes the one at 5.
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + (r.to_have ? " +" : " -") + std::to_string(r.traits));
        const Font from = named(r.from);
        const auto got = r.to_have ? fm.convert_font_to_have_trait(from, r.traits)
                                   : fm.convert_font_to_not_have_trait(from, r.traits);
        // With no matching face the result is empty; the original font is not handed back in its
        // place, so callers can tell that nothing was converted.
        if (!r.want) {
            EXPECT_FALSE(got) << ps_of(got).toStdString();
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->postscript_name(), QString::fromLatin1(r.want));
        // Changing a trait must not change the size.
        EXPECT_EQ(got->point_size(), 17);
    }
    // A null font has no family to search, so the result is empty.
    EXPECT_FALSE(fm.convert_font_to_have_trait(Font(), B));
}

TEST(FontManagerTest, WeightsSystemFontAndNamedLookups) {
    // Lato is the system family here because it has a separate upright face for each of the nine
    // weights below, so a weight mapped to the wrong class would show as the wrong face.
    FontManager fm(pinned(QStringLiteral("Lato")));
    EXPECT_EQ(fm.weight_of_font(*fm.font_named(QStringLiteral("Lato-Semibold"), 12)), 8);
    EXPECT_EQ(fm.weight_of_font(*fm.font_named(QStringLiteral("Lato-Heavy"), 12)), 10);

    struct Row {
        plat::FontWeight weight;
        const char* want;
    } rows[] = {
        {plat::FontWeight::UltraLight, "Lato-Hairline"}, {plat::FontWeight::Thin, "Lato-Thin"},
        {plat::FontWeight::Light, "Lato-Light"},         {plat::FontWeight::Regular, "Lato-Regular"},
        {plat::FontWeight::Medium, "Lato-Medium"},       {plat::FontWeight::Semibold, "Lato-Semibold"},
        {plat::FontWeight::Bold, "Lato-Bold"},           {plat::FontWeight::Heavy, "Lato-Heavy"},
        {plat::FontWeight::Black, "Lato-Black"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fm.system_font(13, r.weight).postscript_name(), QString::fromLatin1(r.want));
    // Compares whole fonts, so both the face and the size have to agree.
    EXPECT_EQ(fm.bold_system_font(12), *fm.font_named(QStringLiteral("Lato-Bold"), 12));

    // PostScript names ignore case; a family name gives its regular upright face.
    EXPECT_EQ(ps_of(fm.font_named(QStringLiteral("lato-bold"), 12)), QStringLiteral("Lato-Bold"));
    // Three upright or slanted DejaVu Sans faces have weight 5: Book, Condensed and Oblique. A
    // plain family name must settle on the upright one of normal width.
    EXPECT_EQ(ps_of(fm.font_named(QStringLiteral("DejaVu Sans"), 12)), QStringLiteral("DejaVuSans"));
    EXPECT_EQ(ps_of(fm.font_named(QStringLiteral("Liberation Sans"), 12)), QStringLiteral("LiberationSans"));
}

TEST(FontManagerTest, FailedLookupFallsBackAndWarnsOncePerName) {
    // Installed before the manager exists, so warnings from its first lookups are caught as well.
    WarningLog log;
    FontManager fm(pinned());
    // Six failing calls with different sizes still make one warning, since it is counted by name
    // and not by name and size. The plain lookup reports the failure as an empty result; the other
    // one gives the system font at the requested size.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fm.font_named(QStringLiteral("NoSuchFont-Bold"), 12 + i));
        EXPECT_EQ(fm.font_named_or_system(QStringLiteral("NoSuchFont-Bold"), 14),
                  fm.system_font(14)); // every restyle asks again
    }
    EXPECT_FALSE(fm.font_named(QStringLiteral("Other"), 12));
    // Two names failed, so two lines. An ASSERT, because the checks below index into the list.
    ASSERT_EQ(WarningLog::lines.size(), 2);
    EXPECT_TRUE(WarningLog::lines[0].contains(QStringLiteral("NoSuchFont-Bold")));
    EXPECT_TRUE(WarningLog::lines[1].contains(QStringLiteral("Other")));
}

TEST(FontManagerTest, FamiliesAndMembers) {
    FontManager fm(pinned());
    const QStringList families = fm.available_font_families();
    // A family whose name starts with a dot is kept out of the list.
    EXPECT_FALSE(families.contains(QStringLiteral(".Hidden UI")));
    EXPECT_EQ(families.first(), QStringLiteral("Comic Neue"));
    EXPECT_TRUE(families.contains(QStringLiteral("Upright")));
    // Strictly less, so this checks for duplicates as well as for an order that ignores case.
    for (qsizetype i = 1; i < families.size(); ++i)
        EXPECT_LT(families[i - 1].compare(families[i], Qt::CaseInsensitive), 0);

    const auto members = fm.available_members_of_font_family(QStringLiteral("Liberation Sans"));
    // Stops here on a wrong count, before the members are indexed. They are ordered by weight, and
    // upright comes before italic at the same weight: Regular 5, Italic 5, Bold 9.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0],
              (plat::FontMember{QStringLiteral("LiberationSans"), QStringLiteral("Regular"), 5, 0}));
    EXPECT_EQ(members[1].postscript_name, QStringLiteral("LiberationSans-Italic")); // upright first
    EXPECT_EQ(members[1].traits, I);
    EXPECT_EQ(members[2],
              (plat::FontMember{QStringLiteral("LiberationSans-Bold"), QStringLiteral("Bold"), 9, B}));

    // A default family that is not installed lists its stand-in's faces.
    const auto avenir = fm.available_members_of_font_family(QStringLiteral("Avenir"));
    ASSERT_EQ(avenir.size(), 11u);
    EXPECT_EQ(avenir.front().postscript_name, QStringLiteral("Lato-Hairline"));
    EXPECT_TRUE(fm.available_members_of_font_family(QStringLiteral("Nothing")).empty());
}

// A name splits into a family from the table and a rest that describes the face.
// "AvenirNext-DemiBold" gives Avenir Next, which Lato replaces, and "demibold", which is weight 8,
// so the answer is Lato-Semibold. Case, spaces and hyphens do not matter, which is why "Avenir
// heavy" and "Avenir-Heavy" agree.
TEST(FontSubstitutionTest, EveryDefaultFamilyResolvesToAFreeFace) {
    FontManager fm(pinned());
    // The names documents, themes and default styles use.
    struct Row {
        const char* name;
        const char* want;
    } rows[] = {
        {"Avenir", "Lato-Regular"},
        {"Avenir-Book", "Lato-Regular"},
        {"Avenir-Light", "Lato-Light"},
        {"Avenir-Medium", "Lato-Medium"},
        {"Avenir-Heavy", "Lato-Heavy"},
        {"Avenir heavy", "Lato-Heavy"},
        {"Avenir black", "Lato-Black"},
        {"Avenir Next", "Lato-Regular"},
        {"AvenirNext-DemiBold", "Lato-Semibold"},
        {"Helvetica Neue", "LiberationSans"},
        {"HelveticaNeue-Italic", "LiberationSans-Italic"},
        {"Helvetica", "LiberationSans"},
        {"Courier New", "LiberationMono"},
        {"Courier", "LiberationMono"},
        {"CourierNewPS-BoldMT", "LiberationMono-Bold"},
        {"Menlo", "DejaVuSansMono"},
        {"Georgia", "DejaVuSerif"},
        {"Times New Roman", "LiberationSerif"},
        {"Akkurat-Mono", "DejaVuSansMono"},
        {"SpaceMono-Regular", "DejaVuSansMono"},
        {"SFProDisplay-Medium", "Lato-Medium"},
        {"SFProText-Light", "Lato-Light"},
        {"BarlowSemiCondensed-Light", "Lato-Light"},
        {"Didot", "LiberationSerif"},
        {"Optima-Regular", "Lato-Regular"},
        {"ChalkboardSE-Bold", "ComicNeue-Bold"},
        {"ChalkboardSE-Light", "ComicNeue-Light"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ps_of(fm.font_named(QString::fromLatin1(r.name), 17)), QString::fromLatin1(r.want))
            << r.name;

    // Every row of the table resolves, to its first choice when installed.
    for (const plat::FontSubstitution& s : plat::font_substitutions()) {
        // Looks up the bare family of each row. A new row in the table therefore needs its first
        // replacement among the pinned faces, and among the installed fonts for the same loop
        // further down.
        const auto font = fm.font_named(QString::fromLatin1(s.family), 17);
        ASSERT_TRUE(font) << s.family;
        EXPECT_EQ(font->family(), s.replacements.first()) << s.family;
    }
}

TEST(FontSubstitutionTest, LaterChoicesStandInWhenTheFirstIsMissing) {
    std::vector<FontFace> faces = pinned_faces();
    // Removes the first choice for Avenir, so the lookup has to move on to DejaVu Sans.
    std::erase_if(faces, [](const FontFace& f) { return f.family == u"Lato"; });
    FontManager fm(std::make_shared<plat::MemoryFontDatabase>(faces, QStringLiteral("DejaVu Sans")));
    EXPECT_EQ(ps_of(fm.font_named(QStringLiteral("Avenir-Book"), 17)), QStringLiteral("DejaVuSans"));
    // DejaVu Sans has upright weights 5 and 9. The wanted 8 is nearer to 9, and so is the 10 of
    // Heavy, so both end at Bold; Book is 5 and stays regular.
    EXPECT_EQ(ps_of(fm.font_named(QStringLiteral("AvenirNext-DemiBold"), 17)),
              QStringLiteral("DejaVuSans-Bold"));
    EXPECT_EQ(ps_of(fm.font_named(QStringLiteral("Avenir-Heavy"), 17)), QStringLiteral("DejaVuSans-Bold"));
}

TEST(FontSubstitutionTest, LongestFamilyWinsAndTheRestIsTheFace) {
    QString rest;
    // "Avenir" also begins this name. If the shorter family won, "next" would end up in the part
    // that names the face. The rest comes back in lower case without its hyphen.
    const plat::FontSubstitution* s = plat::find_font_substitution(u"AvenirNext-DemiBold", &rest);
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->family, "Avenir Next");
    EXPECT_EQ(rest, QStringLiteral("demibold"));
    // Reuses rest on purpose: it still holds "demibold", so a match with nothing left over must
    // clear it.
    s = plat::find_font_substitution(u"Courier New", &rest);
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->family, "Courier New");
    EXPECT_TRUE(rest.isEmpty());
    // Lato is a replacement and not a family to be replaced. The output argument may be left out.
    EXPECT_FALSE(plat::find_font_substitution(u"Lato"));
}

TEST(FontSharedTest, ScopedDatabasePinsTheSharedManager) {
    {
        // Upright is chosen because it is not the normal system family, so an answer from it can
        // come from the pinned database alone. The inner block ends the scope before the checks
        // that follow.
        plat::ScopedFontDatabase scope(pinned(QStringLiteral("Upright")));
        EXPECT_EQ(Font::system(12).postscript_name(), QStringLiteral("Upright-Regular"));
        EXPECT_EQ(Font::bold_system(12).postscript_name(), QStringLiteral("Upright-Bold"));
        EXPECT_EQ(ps_of(Font::named(QStringLiteral("Avenir-Book"), 12)), QStringLiteral("Lato-Regular"));
    }
    EXPECT_NE(FontManager::shared().database().get(), nullptr);
    // Leaving the scope must bring back the same installed database object, not a new reading of
    // the fonts.
    EXPECT_EQ(FontManager::shared().database(), plat::FontDatabase::installed());
    // The system font remembered from the pinned faces is forgotten with them.
    EXPECT_NE(Font::system(12).family(), QStringLiteral("Upright"));
    EXPECT_EQ(Font::system(12).family(), plat::FontDatabase::installed()->system_family());
}

// The fonts that tools/packages.txt installs, through fontconfig.
TEST(InstalledFontsTest, DefaultFamiliesResolveToThePackagedFonts) {
    // Holds in any test order, because the QGuiApplication in MetricsAgreeWithQtLayout is a local
    // that is gone when that test returns.
    ASSERT_EQ(QCoreApplication::instance(), nullptr); // fontconfig needs no application
    FontManager fm(plat::FontDatabase::installed());
    for (const plat::FontSubstitution& s : plat::font_substitutions()) {
        const auto font = fm.font_named(QString::fromLatin1(s.family), 17);
        ASSERT_TRUE(font) << s.family;
        EXPECT_EQ(font->family(), s.replacements.first()) << s.family;
    }
    const auto demibold = fm.font_named(QStringLiteral("AvenirNext-DemiBold"), 30);
    ASSERT_TRUE(demibold);
    EXPECT_EQ(demibold->postscript_name(), QStringLiteral("Lato-Semibold"));
    EXPECT_EQ(demibold->weight(), 8);
    // Semibold is weight 8, below the bold limit of 9, so asking for bold still has to move to
    // another face.
    EXPECT_EQ(ps_of(fm.convert_font_to_have_trait(*demibold, B)), QStringLiteral("Lato-Bold"));
    // The installed Lato has an italic at weight 8, unlike the pinned set, so the weight is kept
    // here.
    EXPECT_EQ(ps_of(fm.convert_font_to_have_trait(*demibold, I)), QStringLiteral("Lato-SemiboldItalic"));

    const Font body = *fm.font_named(QStringLiteral("Avenir-Book"), 17);
    // Loose bounds that hold for real metrics at 17 points: they catch values left at zero, values
    // not scaled by the size and a descender with the wrong sign.
    EXPECT_GT(body.ascender(), 10);
    EXPECT_LT(body.descender(), -2);
    EXPECT_GE(body.leading(), 0);
    EXPECT_FALSE(fm.system_font(13).is_null());
    EXPECT_FALSE(fm.available_font_families().isEmpty());
    EXPECT_FALSE(fm.available_members_of_font_family(QStringLiteral("Lato")).empty());
}

// Each name is looked up on its own when first asked: the answers must be
// those of the whole list, whatever the spelling, for names that are only a
// face's other family name ("Lato Medium") and for names not installed.
TEST(InstalledFontsTest, LookupsByNameAnswerAsTheWholeList) {
    // Faces with their metrics, in one order.
    const auto measured = [](const plat::FontDatabase& db, std::vector<plat::FontFace> faces) {
        // Faces listed by family may come without metrics and in a different order, so both are
        // evened out before two databases are compared.
        for (plat::FontFace& face : faces)
            face = db.with_metrics(face);
        std::sort(faces.begin(), faces.end(),
                  [](const auto& a, const auto& b) { return a.postscript_name < b.postscript_name; });
        return faces;
    };
    const auto listed = plat::FontDatabase::read_installed();
    // Asking for the families makes this database read the whole list, so it serves as the
    // reference for the one asked name by name.
    QStringList families = listed->families();
    ASSERT_TRUE(families.contains(QStringLiteral("Lato")));
    // Makes sure that "Lato Medium" really is just another name of a face; were it a listed
    // family, the lookup below would prove nothing about such names.
    ASSERT_FALSE(families.contains(QStringLiteral("Lato Medium")));

    // A second, separate reading. Nothing may ask it for the whole list until the lookups are
    // done, or they would be answered from that list.
    const auto lazy = plat::FontDatabase::read_installed();
    EXPECT_EQ(lazy->system_family(), listed->system_family());
    for (const char* family :
         {"lato", "LATO", "Lato Medium", "DejaVu Sans", "dejavusans", "No Such Family", ""}) {
        SCOPED_TRACE(family);
        const QString name = QString::fromLatin1(family);
        EXPECT_EQ(measured(*lazy, lazy->faces_of_family(name)),
                  measured(*listed, listed->faces_of_family(name)));
    }
    for (const char* postscript :
         {"Lato-Medium", "lato-semibolditalic", "DejaVuSans-Bold", "Lato", "NoSuch-Face", ""}) {
        SCOPED_TRACE(postscript);
        const QString name = QString::fromLatin1(postscript);
        // Compared without with_metrics, since a face looked up by its own name already carries
        // its metrics. Names that match nothing must be empty on both sides.
        EXPECT_EQ(lazy->face_named(name), listed->face_named(name));
    }
    const auto medium = lazy->face_named(QStringLiteral("lato-medium"));
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->family, QStringLiteral("Lato"));
    EXPECT_EQ(medium->weight, 6);
    EXPECT_GT(medium->ascender, 0.5) << "metrics read from the file";

    // Every family asked by name, then the whole list after the lookups.
    for (const QString& family : families)
        EXPECT_EQ(measured(*lazy, lazy->faces_of_family(family)),
                  measured(*listed, listed->faces_of_family(family)))
            << qPrintable(family);
    // The earlier lookups, including those that failed, must not leave families missing, doubled
    // or added. Both lists are sorted because their order is not what is tested.
    QStringList after = lazy->families();
    std::sort(after.begin(), after.end());
    std::sort(families.begin(), families.end());
    EXPECT_EQ(after, families);
}

// A family's faces come without their metrics; every font the manager
// makes of one carries the metrics of its face, as a lookup by name gives.
TEST(InstalledFontsTest, EveryFontTheManagerMakesHasItsFaceMetrics) {
    const auto db = plat::FontDatabase::read_installed();
    FontManager fm(db);
    // Asks the same database for the face by name and takes its metrics as the expected values. A
    // face that is not found gives zeros.
    const auto metrics_of = [&](const Font& font) {
        const auto face = db->face_named(font.postscript_name());
        return face ? std::make_tuple(face->ascender, face->descender, face->leading)
                    : std::tuple<double, double, double>{};
    };
    const Font body = fm.font_named_or_system(QStringLiteral("Avenir-Book"), 17);
    // One entry for each way to get a font from the manager. A new way that makes fonts from a
    // family's faces belongs here, since that is where metrics could be left out. The dereferences
    // need Lato to be installed.
    std::vector<std::pair<const char*, Font>> made{
        {"by family", *fm.font_named(QStringLiteral("Lato"), 12)},
        {"through the substitution table", body},
        {"system", fm.system_font(13, plat::FontWeight::Medium)},
        {"bold system", fm.bold_system_font(11)},
        {"bold", *fm.convert_font_to_have_trait(body, B)},
        {"italic", *fm.convert_font_to_have_trait(body, I)},
        {"not bold", *fm.convert_font_to_not_have_trait(*fm.convert_font_to_have_trait(body, B), B)},
    };
    for (const auto& [road, font] : made) {
        SCOPED_TRACE(road);
        ASSERT_FALSE(font.is_null());
        EXPECT_EQ(std::make_tuple(font.face().ascender, font.face().descender, font.face().leading),
                  metrics_of(font));
        // Equal metrics alone could mean that both sides were left unfilled, so the ascender must
        // also differ from that of an untouched face.
        EXPECT_NE(font.face().ascender, plat::FontFace{}.ascender) << qPrintable(font.postscript_name());
    }
}

TEST(InstalledFontsTest, MetricsAgreeWithQtLayout) {
    // QGuiApplication keeps references to argc and argv, so they are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    FontManager fm(plat::FontDatabase::installed());
    for (const char* ps : {"Lato-Regular", "LiberationSans", "DejaVuSansMono"}) {
        SCOPED_TRACE(ps);
        // At 100 points the 2.5 tolerance is 2.5 percent of the size, enough for rounding and
        // small differences in how Qt reads the font tables.
        const auto font = fm.font_named(QString::fromLatin1(ps), 100);
        ASSERT_TRUE(font);
        const QFontMetricsF qt(plat::to_qfont(*font));
        EXPECT_NEAR(qt.ascent(), font->ascender(), 2.5);
        // Qt counts the descent as positive and Font as negative, hence the sign.
        EXPECT_NEAR(qt.descent(), -font->descender(), 2.5);
        // Qt's height is ascent plus descent without the leading, which default_line_height
        // includes, so it is added before comparing.
        EXPECT_NEAR(qt.height() + qt.leading(), font->default_line_height(), 4);
    }
}
