// Style settings over a defaults file of their own, pinned fonts and a
// manual clock that drives the delayed announcement.
#include "Orvane/Core/Themes/VDLStyleSettings.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Text/FontManager.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"
#include "tests/Support/ResultAssertions.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Full defaults key of one property, such as "LarkspanStyle.inlineCode.color" for element 9.
QString key(int element, const char* property) {
    return VDLStyleSettings::defaults_key(element, QString::fromLatin1(property));
}

// Member order matters: the folder comes before the defaults file in it, and the pinned fonts and
// clock before the settings, which resolve their fonts as soon as they are made. Tests write raw
// values with put() and then reopen(), or call the setters and let time pass with advance().
class StyleSettingsTest : public ::testing::Test {
protected:
    StyleSettingsTest() { observe(); }
    // The handler captures this, so it has to be gone before the members are.
    ~StyleSettingsTest() override { plat::NotificationCenter::shared().remove_observer(token); }

    // Counts the announcements of `settings` alone.
    void observe() {
        // The registration is bound to one settings object. After reopen() replaces that object
        // the old registration has to go, since its token is about to be overwritten.
        plat::NotificationCenter::shared().remove_observer(token);
        token = plat::NotificationCenter::shared().add_observer(
            QString::fromLatin1(VDLStyleSettingsDidChangeNotification),
            [this](const plat::Notification&) {
                ++notifications;
                posted_on_main = plat::MainQueue::is_main_thread();
            },
            plat::Value(settings));
    }
    // Writes past the settings object, so tests call reopen() to read the value back through it. A
    // failed ASSERT leaves this function, not the test that called it.
    void put(const QString& k, const plat::Value& v) { ASSERT_OK(defaults.set(k, v)); }
    // New settings over what the defaults hold now (their first snapshot).
    void reopen() {
        settings = VDLStyleSettings::make(defaults);
        observe();
    }
    // Moving the clock alone runs nothing: the delayed announcement sits in the main queue until
    // pump() is called.
    void advance(double seconds) {
        clock.advance_seconds(seconds);
        plat::MainQueue::shared().pump();
    }
    QString ps(int element) const { return settings->font(element).postscript_name(); }

    QTemporaryDir dir;
    plat::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.plist"))};
    plat::ManualClock clock;
    plat::ScopedClock clock_scope{clock};
    plat::ScopedFontDatabase fonts{themes_test::pinned_fonts()};
    std::shared_ptr<VDLStyleSettings> settings = VDLStyleSettings::make(defaults);
    plat::ObserverToken token = 0;
    int notifications = 0;
    bool posted_on_main = false;
};

TEST(StyleElementsTest, IdentifiersKeysAndKinds) {
    // The index is the element number, so this order is the numbering that the tests below use: 0
    // to 2 headings, 3 the paragraph, 4 to 8 blocks, 9 to 11 inline.
    const char* ids[] = {"title",        "heading2", "heading3",  "paragraph",  "bulletList", "numberedList",
                         "checkboxList", "quote",    "codeBlock", "inlineCode", "link",       "tag"};
    for (int e = 0; e < VDLStyleElementCount; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(VDLStyleSettings::identifier(e), ids[e]);
        EXPECT_EQ(VDLStyleSettings::supports_color(e), e >= 8);
        EXPECT_EQ(VDLStyleSettings::is_inline(e), e >= 9);
        // Headings answer for themselves; each other element in the table falls back to the
        // paragraph.
        EXPECT_EQ(VDLStyleSettings::parent(e), e <= 2 ? e : 3);
    }
    EXPECT_EQ(key(9, "color"), "LarkspanStyle.inlineCode.color");
    // Numbers outside the table read and write the paragraph's keys.
    EXPECT_EQ(key(12, "size"), "LarkspanStyle.paragraph.size");
    EXPECT_EQ(key(-1, "family"), "LarkspanStyle.paragraph.family");
    // A negative number comes back unchanged here, while defaults_key() above takes -1 to the
    // paragraph's keys.
    EXPECT_EQ(VDLStyleSettings::parent(-4), -4);
    EXPECT_EQ(VDLStyleSettings::parent(40), 3);

    // Types 0 to 5 map to the element three higher, so 2 gives 5, the numbered list; types outside
    // that range give the paragraph.
    const int list_types[][2] = {{0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}, {5, 8}, {6, 3}, {-1, 3}};
    for (const auto& [list_type, element] : list_types)
        EXPECT_EQ(VDLStyleSettings::block_element_for_list_type(list_type), element) << list_type;
    EXPECT_EQ(std::vector<int>(VDLStyleSettings::block_elements().begin(),
                               VDLStyleSettings::block_elements().end()),
              (std::vector<int>{4, 5, 6, 7, 8}));
    EXPECT_EQ(std::vector<int>(VDLStyleSettings::inline_elements().begin(),
                               VDLStyleSettings::inline_elements().end()),
              (std::vector<int>{9, 10, 11}));
}

TEST_F(StyleSettingsTest, DefaultsResolveThroughTheSubstitutionTable) {
    const auto snap = settings->snapshot();
    // The first snapshot counts as generation 1; tests below count setters from there.
    EXPECT_EQ(snap->generation, 1u);
    const double heading_sizes[] = {30, 22, 18};
    for (int e = 0; e < VDLStyleElementCount; ++e) {
        SCOPED_TRACE(e);
        const bool heading = e <= 2;
        const bool code = e == 8 || e == 9;
        EXPECT_EQ(settings->family(e), heading ? "Avenir Next" : code ? "Menlo" : "Avenir");
        EXPECT_EQ(settings->weight(e), heading ? "Demi Bold" : code ? "Regular" : "Book");
        EXPECT_EQ(settings->size(e), heading ? heading_sizes[e] : 17);
        // "AvenirNext-DemiBold", "Avenir-Book" and "Menlo-Regular" are not
        // installed: the table's free family stands in, at the face the name
        // asks for.
        EXPECT_EQ(ps(e), heading ? "Lato-Semibold" : code ? "LiberationMono" : "Lato-Regular");
        EXPECT_EQ(settings->font(e).point_size(), settings->size(e));
        EXPECT_FALSE(settings->color(e));
        EXPECT_FALSE(settings->is_customized(e));
    }
    // 12 element keys and 15 pairs.
    EXPECT_EQ(snap->fonts.size(), 27);
    EXPECT_EQ(snap->fonts.value("11@8").postscript_name(), "LiberationMono"); // a tag in a code block
    EXPECT_EQ(snap->fonts.value("9@4").postscript_name(), "LiberationMono");  // inline code in a list
    EXPECT_EQ(snap->fonts.value("10@4").postscript_name(), "Lato-Regular");
    EXPECT_EQ(settings->line_spacing(), 1);
    EXPECT_EQ(settings->paragraph_spacing(), 9);
    EXPECT_FALSE(settings->has_customizations());
    // Outside the table: the paragraph row.
    EXPECT_EQ(settings->family(12), "Avenir");
    EXPECT_EQ(settings->size(-1), 17);
}

TEST_F(StyleSettingsTest, BlocksInheritTheParagraphFamilyAtItsRegularFace) {
    // No weight is stored with the family. Test Serif has no face called "Regular", so the weight
    // becomes its own regular face, "Roman".
    put(key(3, "family"), "Test Serif");
    put(key(3, "size"), 20);
    reopen();
    for (int e : {3, 4, 5, 6, 7, 10, 11}) {
        SCOPED_TRACE(e);
        EXPECT_EQ(settings->family(e), "Test Serif");
        EXPECT_EQ(settings->weight(e), "Roman");
        EXPECT_EQ(ps(e), "TestSerif-Roman");
        EXPECT_EQ(settings->size(e), 20);
    }
    // Code stays monospaced at the paragraph's size, inside lists too.
    for (int e : {8, 9}) {
        SCOPED_TRACE(e);
        EXPECT_EQ(settings->family(e), "Menlo");
        EXPECT_EQ(ps(e), "LiberationMono");
        EXPECT_EQ(settings->size(e), 20);
        EXPECT_EQ(settings->font_inside(e, 4).postscript_name(), "LiberationMono");
    }
    EXPECT_EQ(settings->font_inside(10, 7).postscript_name(), "TestSerif-Roman");
    // Headings are their own parents and take nothing from the paragraph.
    EXPECT_EQ(ps(0), "Lato-Semibold");
    EXPECT_TRUE(settings->is_customized(3));
    EXPECT_FALSE(settings->is_customized(4)); // inherited, not stored
}

TEST_F(StyleSettingsTest, StoredSizesAndTexts) {
    struct Row {
        const char* name;
        plat::Value stored;
        double size; // of the bullet list; 17 when not set
        bool customized;
    };
    // Sizes are held to 6 to 144, so 200 reads as 144 and 3 as 6. Zero, negative and non-numeric
    // values count as not set, and the list falls back to the paragraph's 17 without being
    // customised.
    const Row rows[] = {
        {"above the range", 200, 144, true},         {"below the range", 3, 6, true},
        {"zero is not set", 0, 17, false},           {"negative is not set", -4.5, 17, false},
        {"text holding a number", "20", 20, true},   {"text without a number", "big", 17, false},
        {"a Boolean is no number", true, 17, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        put(key(4, "size"), row.stored);
        reopen();
        EXPECT_EQ(settings->size(4), row.size);
        EXPECT_EQ(settings->font(4).point_size(), row.size);
        EXPECT_EQ(settings->is_customized(4), row.customized);
    }
    // Families and weights count only as non-empty texts.
    put(key(4, "size"), plat::Value());
    put(key(4, "family"), 5);
    put(key(4, "weight"), "");
    reopen();
    EXPECT_EQ(settings->family(4), "Avenir");
    EXPECT_FALSE(settings->is_customized(4));
}

TEST_F(StyleSettingsTest, StoredColours) {
    struct Row {
        const char* name;
        const char* stored;
        std::optional<plat::Rgba> color;
    };
    // Alpha comes last: 80 is hexadecimal for 128, hence 128 / 255. Without it the colour is
    // opaque.
    const Row rows[] = {
        {"eight digits carry alpha", "#ff000080", plat::Rgba{1, 0, 0, 128 / 255.0}},
        {"six digits without #", "ff0000", plat::Rgba{1, 0, 0, 1}},
        {"white space around", "  #00FF00 ", plat::Rgba{0, 1, 0, 1}},
        {"three digits", "#fff", std::nullopt},
        {"not all hexadecimal", "#12345G", std::nullopt},
        {"a 0x prefix is no digit", "0x00FF00", std::nullopt},
        {"two hashes", "##00FF00", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        put(key(9, "color"), row.stored);
        reopen();
        const std::optional<plat::Color> color = settings->color(9);
        // Fatal, because the block below dereferences both optionals.
        ASSERT_EQ(color.has_value(), row.color.has_value());
        if (color) {
            EXPECT_EQ(color->space(), plat::Color::Space::SRGB);
            EXPECT_EQ(*color->rgba(), *row.color);
        }
        // Stored is stored: even an unreadable colour customises the element.
        EXPECT_TRUE(settings->is_customized(9));
    }
    // The paragraph takes no colour: its key is never read.
    put(key(3, "color"), "#FF0000");
    reopen();
    EXPECT_FALSE(settings->color(3));
    EXPECT_FALSE(settings->is_customized(3));
}

TEST_F(StyleSettingsTest, StoredSpacings) {
    struct Row {
        const char* name;
        plat::Value line, paragraph;
        double line_spacing, paragraph_spacing;
        bool customized;
    };
    // Line spacing is held to 1 to 2 and paragraph spacing to 0 to 40. The third row counts as
    // customised because its paragraph spacing becomes 0, which differs from 9; a stored 9 equals
    // the default and does not count.
    const Row rows[] = {
        {"absent", {}, {}, 1, 9, false},
        {"capped", 2.5, 50, 2, 40, true},
        {"one or less is off", 0.5, -1, 1, 0, true},
        {"texts", "1.5", "12", 1.5, 12, true},
        {"paragraph spacing 9 stored", {}, 9, 1, 9, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        put(QStringLiteral("LarkspanStyle.lineSpacing"), row.line);
        put(QStringLiteral("LarkspanStyle.paragraphSpacing"), row.paragraph);
        reopen();
        EXPECT_EQ(settings->line_spacing(), row.line_spacing);
        EXPECT_EQ(settings->paragraph_spacing(), row.paragraph_spacing);
        EXPECT_EQ(settings->has_customizations(), row.customized);
    }
}

TEST_F(StyleSettingsTest, SettersClampRoundAndRemove) {
    const QString line = QStringLiteral("LarkspanStyle.lineSpacing");
    const QString paragraph = QStringLiteral("LarkspanStyle.paragraphSpacing");
    struct Row {
        const char* name;
        std::function<void(VDLStyleSettings&)> set;
        QString key;
        plat::Value expected; // null: removed
    };
    // Values are rounded before they are compared with the default: 1.004 becomes 1.00 and 9.4
    // becomes 9, so both remove the key. Colours are stored as bytes: 0.5 × 255 = 127.5 gives 128,
    // written 80, and 0.2 × 255 = 51 gives 33. A pattern has no components to store, so it counts
    // as no colour.
    const Row rows[] = {
        {"size above 144", [](auto& s) { s.set_size(200, 0); }, key(0, "size"), 144.0},
        {"size below 6", [](auto& s) { s.set_size(3.5, 0); }, key(0, "size"), 6.0},
        {"size half rounds up", [](auto& s) { s.set_size(17.5, 0); }, key(0, "size"), 18.0},
        {"size rounds down", [](auto& s) { s.set_size(16.4, 0); }, key(0, "size"), 16.0},
        {"size zero removes", [](auto& s) { s.set_size(0, 0); }, key(0, "size"), {}},
        {"size negative removes", [](auto& s) { s.set_size(-2, 0); }, key(0, "size"), {}},
        {"line spacing 1.004 removes", [](auto& s) { s.set_line_spacing(1.004); }, line, {}},
        {"line spacing to hundredths", [](auto& s) { s.set_line_spacing(1.256); }, line, 1.26},
        {"line spacing capped", [](auto& s) { s.set_line_spacing(3); }, line, 2.0},
        {"paragraph spacing 9.4 removes", [](auto& s) { s.set_paragraph_spacing(9.4); }, paragraph, {}},
        {"paragraph spacing rounds", [](auto& s) { s.set_paragraph_spacing(12.5); }, paragraph, 13.0},
        {"paragraph spacing floor", [](auto& s) { s.set_paragraph_spacing(-3); }, paragraph, 0.0},
        {"paragraph spacing ceiling", [](auto& s) { s.set_paragraph_spacing(41); }, paragraph, 40.0},
        {"opaque enough: six digits", [](auto& s) { s.set_color(plat::Color::srgb(1, 0, 0, 0.9995), 9); },
         key(9, "color"), "#FF0000"},
        {"translucent: eight digits", [](auto& s) { s.set_color(plat::Color::srgb(1, 0.5, 0, 0.5), 10); },
         key(10, "color"), "#FF800080"},
        {"components clamped", [](auto& s) { s.set_color(plat::Color::device_rgb(1.2, -0.1, 0.2), 11); },
         key(11, "color"), "#FF0033"},
        {"grey converted", [](auto& s) { s.set_color(plat::Color::white(0.5), 8); }, key(8, "color"),
         "#808080"},
        {"no colour removes", [](auto& s) { s.set_color(std::nullopt, 9); }, key(9, "color"), {}},
        {"pattern removes",
         [](auto& s) { s.set_color(plat::Color::pattern("stripes"), 9); },
         key(9, "color"),
         {}},
        {"empty weight: regular face", [](auto& s) { s.set_family("Test Serif", "", 4); }, key(4, "weight"),
         "Roman"},
        {"weight as given", [](auto& s) { s.set_family("Lato", "Heavy", 4); }, key(4, "weight"), "Heavy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Something has to be stored first, or a setter that removes its key would look the same
        // as one that does nothing.
        put(row.key, "previous");
        const std::uint64_t before = settings->generation();
        row.set(*settings);
        EXPECT_EQ(defaults.object(row.key), row.expected);
        // One call is one generation, even when it removes a key or, as set_family() does, stores
        // a family and a weight.
        EXPECT_EQ(settings->generation(), before + 1);
    }
    // The snapshot reads what the rows left stored.
    EXPECT_EQ(settings->line_spacing(), 2);
    // Several rows wrote the same keys, so the last row for a key decides: 41 was stored as 40.
    EXPECT_EQ(settings->paragraph_spacing(), 40);
    // 0.5 went in, but one byte of alpha brings back 128 / 255, about 0.502.
    EXPECT_EQ(settings->color(10)->rgba()->alpha, 128 / 255.0);
}

TEST_F(StyleSettingsTest, SettersThatDoNothingAtAll) {
    // An empty family is refused together with its weight, so nothing is written.
    settings->set_family("", "Bold", 3);
    settings->set_color(plat::Color::srgb(1, 0, 0), 3); // the paragraph takes no colour
    // A full second is far beyond the 0.05 s delay, so an announcement would have arrived by now.
    advance(1);
    EXPECT_EQ(settings->generation(), 1u);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(defaults.persistent_keys().isEmpty());
}

TEST_F(StyleSettingsTest, FontResolutionByFaceNameAndWeightClass) {
    // resolve_family() can come back empty, unlike font_family() further down; "(none)" makes that
    // a comparable text.
    auto resolved = [](const char* family, const char* weight) {
        const auto font = VDLStyleSettings::resolve_family(family, weight, 12);
        return font ? font->postscript_name() : QStringLiteral("(none)");
    };
    struct Row {
        const char* family;
        const char* weight;
        const char* expected;
    };
    // A face with the name wins; otherwise the weight's class picks the nearest upright face.
    // Sparse has weights 3 and 10, and Medium is 6, so Light is 3 away and Heavy 4. Test Serif has
    // a "Semibold Italic", but it is slanted, so "SemiBold" goes by class 8 to Demi. "System"
    // stands for the database's default family, DejaVu Sans.
    const Row rows[] = {
        {"Lato", "bold", "Lato-Bold"},                // face name, ignoring case
        {"Lato", "Demi", "Lato-Semibold"},            // "demi" alone is class 8
        {"Test Serif", "SemiBold", "TestSerif-Demi"}, // 8, never the 9 of "bold"; italic faces left out
        {"Lato", "Extra Bold", "Lato-Heavy"},
        {"Lato", "Thin", "Lato-Light"},
        {"Lato", "Whatever", "Lato-Regular"},
        {"Avenir", "Medium", "Lato-Medium"}, // through the substitution table
        {"Sparse", "Medium", "Sparse-Light"},
        {"Slanted", "Regular", "(none)"}, // no upright face
        {"No Such Family", "Regular", "(none)"},
        {"System", "Bold", "DejaVuSans-Bold"},
        {"System", "Whatever", "DejaVuSans"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(resolved(row.family, row.weight), row.expected) << row.family << " / " << row.weight;

    // The defaults' own names are made directly; anything unresolvable falls
    // back to the paragraph's default face.
    EXPECT_EQ(VDLStyleSettings::font_family("Avenir Next", "demi bold", 40).postscript_name(),
              "Lato-Semibold");
    // The fallback changes the face and keeps the size asked for.
    const plat::Font fallback = VDLStyleSettings::font_family("No Such Family", "Regular", 11);
    EXPECT_EQ(fallback.postscript_name(), "Lato-Regular");
    EXPECT_EQ(fallback.point_size(), 11);
}

TEST_F(StyleSettingsTest, FamiliesFacesAndRegularWeights) {
    const QStringList families = VDLStyleSettings::font_families();
    // Sorted by name. The pinned ".Hidden" is left out, and Slanted is listed although it has no
    // upright face.
    EXPECT_EQ(families, (QStringList{"Comic Neue", "DejaVu Sans", "Lato", "Liberation Mono",
                                     "Liberation Serif", "Slanted", "Sparse", "Test Serif"}));

    // System has weight names that do not come from the faces behind it: DejaVu Sans has just Book
    // and Bold upright.
    EXPECT_EQ(VDLStyleSettings::weights_for_family("System"),
              (QStringList{"Ultralight", "Thin", "Light", "Regular", "Medium", "Semibold", "Bold", "Heavy",
                           "Black"}));
    EXPECT_EQ(VDLStyleSettings::weights_for_family("Lato"),
              (QStringList{"Light", "Regular", "Medium", "Semibold", "Bold", "Heavy"}));
    std::vector<int> weights;
    for (const plat::FontMember& f : VDLStyleSettings::faces_for_family("Test Serif"))
        weights.push_back(f.weight);
    // Lightest first. The slanted Semibold Italic, also 8, is missing, or 8 would appear twice.
    EXPECT_EQ(weights, (std::vector<int>{5, 8, 9}));

    // Sparse has no regular name: Light at 3 is 2 away from 5, Heavy at 10 is 5 away. A family
    // that is not installed gives "Regular".
    const std::pair<const char*, const char*> regular[] = {
        {"System", "Regular"}, {"Lato", "Regular"},   {"DejaVu Sans", "Book"},       {"Test Serif", "Roman"},
        {"Sparse", "Light"},   {"Avenir", "Regular"}, {"No Such Family", "Regular"},
    };
    for (const auto& [family, face] : regular)
        EXPECT_EQ(VDLStyleSettings::regular_weight_for_family(family), face) << family;
}

TEST_F(StyleSettingsTest, FontsInsideContainers) {
    // Inline code gets a family but no size, the bullet list a size but no family, so a font
    // inside the list shows which part came from where.
    put(key(9, "family"), "Liberation Mono");
    put(key(4, "size"), 20);
    reopen();
    struct Row {
        int element, container;
        const char* postscript;
        double size;
    };
    // With no size of its own, inline code takes the container's: 9 in 4 is LiberationMono at 20,
    // while 9 in 5 stays at 17.
    const Row rows[] = {
        {9, 0, "LiberationMono", 17},                              // headings have no pair keys
        {9, 3, "LiberationMono", 17},                              // nor the paragraph
        {9, 4, "LiberationMono", 20},                              // 9@4: the bullet list's size
        {9, 5, "LiberationMono", 17},                              // 9@5
        {4, 8, "Lato-Regular", 20},                                // a block element keeps its own font
        {0, 4, "Lato-Semibold", 30},  {12, 4, "Lato-Regular", 20}, // no key "12": the container's
        {12, 42, "Lato-Regular", 17},                              // nothing known: the default face
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.element << " in " << row.container);
        const plat::Font font = settings->font_inside(row.element, row.container);
        EXPECT_EQ(font.postscript_name(), row.postscript);
        EXPECT_EQ(font.point_size(), row.size);
    }
    EXPECT_EQ(settings->font(9), settings->font_inside(9, 3));
}

TEST_F(StyleSettingsTest, KnownFontsRememberEarlierStyles) {
    auto names = [](const QList<plat::Font>& fonts) {
        QStringList out;
        for (const plat::Font& f : fonts)
            out << f.postscript_name();
        return out;
    };
    // Key "3", then the element's and the paragraph's default faces.
    EXPECT_EQ(names(settings->known_fonts(3, 3)),
              (QStringList{"Lato-Regular", "Lato-Regular", "Lato-Regular"}));

    settings->set_family("DejaVu Sans", "", 3);
    settings->set_family("Test Serif", "", 3);
    settings->set_family("DejaVu Sans", "", 3); // moves to the front, once
    EXPECT_EQ(names(settings->snapshot()->known.value("3")),
              (QStringList{"DejaVuSans", "TestSerif-Roman", "Lato-Regular"}));

    // A link inside a bullet list: "10@4", "10", "4", "3", the defaults.
    const QStringList inside = names(settings->known_fonts(10, 4));
    // Four keys with three known fonts each, plus the two defaults, make 14. Duplicates are
    // dropped within one key but not across keys.
    EXPECT_EQ(inside.size(), 3 * 4 + 2);
    EXPECT_EQ(inside.first(), "DejaVuSans");
    // Inline code there kept its face: one font for "9@4" and "9", then the
    // list's and the paragraph's, then the code and paragraph defaults.
    EXPECT_EQ(
        names(settings->known_fonts(9, 4)),
        (QStringList{"LiberationMono", "LiberationMono", "DejaVuSans", "TestSerif-Roman", "Lato-Regular",
                     "DejaVuSans", "TestSerif-Roman", "Lato-Regular", "LiberationMono", "Lato-Regular"}));

    // At most eight, newest first.
    const std::pair<const char*, const char*> faces[] = {
        {"Lato", "Light"},
        {"Lato", "Medium"},
        {"Lato", "Semibold"},
        {"Lato", "Bold"},
        {"Lato", "Heavy"},
        {"DejaVu Sans", "Bold"},
        {"Liberation Mono", "Regular"},
        {"Liberation Mono", "Bold"},
    };
    // These eight join three known faces; of the 11, the oldest three drop out.
    for (const auto& [family, weight] : faces)
        settings->set_family(family, weight, 3);
    QStringList known = names(settings->snapshot()->known.value("3"));
    EXPECT_EQ(known.size(), 8);
    EXPECT_EQ(known.first(), "LiberationMono-Bold");
    EXPECT_EQ(known.removeDuplicates(), 0);
}

TEST_F(StyleSettingsTest, OneNotificationPerBurst) {
    // Changes at 0, 0.02 and 0.04 s. Each one restarts the 0.05 s delay, so at 0.08 s, past the
    // first change's due time, nothing has come; at 0.09 s the single announcement does.
    settings->set_size(20, 3);
    advance(0.02);
    settings->set_color(plat::Color::srgb(0, 0, 1), 9);
    advance(0.02);
    settings->set_line_spacing(1.5);
    // The generation counts at once, 1 + 3 setters; the announcement is what waits.
    EXPECT_EQ(settings->generation(), 4u);
    advance(0.04);
    EXPECT_EQ(notifications, 0); // 0.05 s after the last change, not the first
    advance(0.01);
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(posted_on_main);
    advance(1);
    EXPECT_EQ(notifications, 1);

    settings->reset_element(9);
    advance(0.05);
    EXPECT_EQ(notifications, 2);
}

TEST_F(StyleSettingsTest, AChangeFromAWorkerThreadIsAnnouncedOnTheMainQueue) {
    std::thread writer([&] { settings->set_size(20, 3); });
    // Joined before the clock moves, so the request is already in the queue when advance() pumps
    // it on this thread.
    writer.join();
    EXPECT_EQ(settings->size(3), 20);
    advance(0.05);
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(posted_on_main);
}

TEST_F(StyleSettingsTest, ASnapshotTakenBeforeAChangeKeepsItsValues) {
    // Holding this pointer keeps the old snapshot alive; setters put a new one in its place and
    // leave this one as it was.
    const auto before = settings->snapshot();
    settings->set_size(30, 3);
    settings->set_family("Test Serif", "", 4);
    settings->set_color(plat::Color::srgb(1, 0, 0), 9);
    settings->set_paragraph_spacing(20);

    EXPECT_EQ(before->generation, 1u);
    EXPECT_EQ(before->sizes[3], 17);
    EXPECT_EQ(before->fonts.value("3").point_size(), 17);
    EXPECT_EQ(before->families[4], "Avenir");
    EXPECT_EQ(before->fonts.value("4").postscript_name(), "Lato-Regular");
    EXPECT_FALSE(before->colors[9]);
    EXPECT_EQ(before->paragraph_spacing, 9);
    // Even the list of known fonts has not grown, which would happen if the snapshots shared it.
    EXPECT_EQ(before->known.value("4").size(), 1);

    const auto after = settings->snapshot();
    EXPECT_EQ(after->generation, 5u);
    EXPECT_EQ(after->fonts.value("4").postscript_name(), "TestSerif-Roman");
    // The list has its own family but still inherits the paragraph's size of 30.
    EXPECT_EQ(after->fonts.value("4").point_size(), 30);
}

TEST_F(StyleSettingsTest, ReadersOnAnotherThreadSeeWholeSnapshots) {
    std::atomic<bool> stop = false;
    std::atomic<int> torn = 0;
    std::thread reader([&] {
        while (!stop) {
            // Taken once per round, so both comparisons look at one snapshot; separate calls to
            // the settings could straddle a change.
            const auto s = settings->snapshot();
            // In a whole snapshot the font has the paragraph's size and the bullet list inherits
            // it. A mix of two generations would break one of these.
            if (s->sizes[3] != s->fonts.value("3").point_size() || s->sizes[4] != s->sizes[3])
                ++torn;
        }
    });
    for (int size = 6; size <= 30; ++size)
        settings->set_size(size, 3);
    // Has to come before join(), or the reader would loop for ever.
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(settings->size(4), 30);
}

TEST_F(StyleSettingsTest, ResetRemovesOnlyStyleKeys) {
    put("LarkspanNotesSort", "title");
    put("LarkspanStyleOther", 1); // the prefix includes the dot
    // Names no known element, yet carries the prefix, so reset_all() has to clear it too.
    put("LarkspanStyle.retired.key", "x");
    settings->set_size(20, 3);
    settings->set_family("Test Serif", "Demi", 0);
    settings->set_color(plat::Color::srgb(1, 0, 0), 9);
    settings->set_color(plat::Color::srgb(0, 1, 0), 11);
    settings->set_line_spacing(1.5);
    settings->set_paragraph_spacing(12);
    ASSERT_TRUE(settings->has_customizations());

    // Takes out the keys of element 9 and leaves the tag's colour alone.
    settings->reset_element(9);
    EXPECT_TRUE(defaults.object(key(9, "color")).is_null());
    EXPECT_EQ(defaults.object(key(11, "color")), "#00FF00");
    EXPECT_FALSE(settings->is_customized(9));
    EXPECT_TRUE(settings->is_customized(11));

    const std::uint64_t before = settings->generation();
    settings->reset_all();
    QStringList left = defaults.persistent_keys();
    left.sort();
    EXPECT_EQ(left, (QStringList{"LarkspanNotesSort", "LarkspanStyleOther"}));
    EXPECT_FALSE(settings->has_customizations());
    EXPECT_EQ(ps(0), "Lato-Semibold");
    EXPECT_EQ(settings->size(3), 17);
    // One step for the whole reset, however many keys it removed.
    EXPECT_EQ(settings->generation(), before + 1);
    // The stored file agrees.
    defaults.reload();
    // Read again from the file, so the keys are gone from disk and not just from memory.
    EXPECT_EQ(defaults.persistent_keys().size(), 2);
}

} // namespace
