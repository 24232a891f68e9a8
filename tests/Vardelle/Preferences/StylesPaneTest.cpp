// The Styles pane through the real window: every element's family, weight,
// size, colour and reset, the spacings and "Reset to Defaults", each worked
// by clicks and keys and read back from the style settings, with the
// rounding and clamping of the pane's model.

#include "tests/Vardelle/Preferences/StylesTestSupport.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Foundation/UserDefaults.h"

#include <cmath>

using namespace preferences_test;

namespace {

constexpr int kElements = VDLStyleElementCount;

QString key(int element, const char* property) {
    return VDLStyleSettings::defaults_key(element, QString::fromLatin1(property));
}

bool stored(const QString& defaults_key) {
    return !plat::UserDefaults::standard().object(defaults_key).is_null();
}

// An installed family with several upright faces, and one with a face that
// the first one also names.
QString family_with_weights(const QString& weight) {
    for (const QString& family : VDLStyleSettings::font_families()) {
        const QStringList weights = VDLStyleSettings::weights_for_family(family);
        if (weights.size() >= 2 && weights.contains(weight, Qt::CaseInsensitive))
            return family;
    }
    return {};
}

// A fresh profile: every row shows the defaults or what it inherits, no row
// has a reset button, "Reset to Defaults" is off, and the notes say which
// rows follow the paragraph or the text around them.
TEST_F(StylesPaneTest, FreshProfileShowsDefaultsAndInheritanceNotes) {
    const auto pane = styles();
    std::vector<int> order;
    for (const auto& r : pane->rows())
        order.push_back(r->info().element);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 7, 8, 9, 10, 11, 4, 5, 6}));
    EXPECT_EQ(pane->section_titles(), (std::vector<QString>{"Headings", "Text", "Lists", "Spacing", ""}));
    EXPECT_FALSE(pane->reset_all_button()->isEnabled());

    for (int e = 0; e < kElements; ++e) {
        SCOPED_TRACE(VDLStyleSettings::identifier(e).toStdString());
        const auto r = row(e);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->reset_button()->isHidden());
        const QString note = r->note_label()->isHidden() ? QString() : r->note_label()->stringValue();
        const QString expected = e <= 3                           ? QString()
                                 : VDLStyleSettings::is_inline(e) ? QStringLiteral("As the text around it")
                                                                  : QStringLiteral("As Paragraph");
        EXPECT_EQ(note, expected);
        EXPECT_EQ(r->size_field()->field()->stringValue(), QString::number(settings().size(e)));
        EXPECT_EQ(r->weight_popup()->titleOfSelectedItem(), settings().weight(e));
        const auto selected = r->family_popup()->selectedItem();
        ASSERT_TRUE(selected);
        EXPECT_EQ(VDLFontFamilyPopUp::family_of(*selected), settings().family(e));
        EXPECT_EQ(bool(r->own_color_checkbox()), VDLStyleSettings::supports_color(e));
        if (r->own_color_checkbox()) {
            EXPECT_FALSE(r->color_well()->isEnabled());
            EXPECT_EQ(r->color_caption()->stringValue(), e == VDLStyleElementLink || e == VDLStyleElementTag
                                                             ? "Otherwise the note's colour"
                                                             : "Otherwise the text colour");
        }
    }
    EXPECT_EQ(pane->spacing()->line_value()->stringValue(), QStringLiteral("1.00×"));
    EXPECT_EQ(pane->spacing()->paragraph_field()->field()->stringValue(), "9");
}

// The family pop-up lists "System", a separator and the installed families
// in case-insensitive order; a family the settings name but the system
// lacks is inserted on top and stays selected until another one is chosen.
TEST_F(StylesPaneTest, FamilyPopUpListsTheSystemAndShowsAMissingFamilyOnTop) {
    const auto popup = row(VDLStyleElementParagraph)->family_popup();
    const QStringList families = VDLStyleSettings::font_families();
    ASSERT_FALSE(families.isEmpty());
    const bool default_installed = families.contains(settings().family(VDLStyleElementParagraph));
    const int top = default_installed ? 0 : 1;
    if (!default_installed) {
        EXPECT_EQ(VDLFontFamilyPopUp::family_of(*popup->itemAtIndex(0)),
                  settings().family(VDLStyleElementParagraph));
        EXPECT_EQ(popup->indexOfSelectedItem(), 0);
    }
    EXPECT_EQ(popup->itemAtIndex(top)->title(), "System");
    EXPECT_EQ(VDLFontFamilyPopUp::family_of(*popup->itemAtIndex(top)), QStringLiteral("System"));
    EXPECT_TRUE(popup->itemAtIndex(top + 1)->isSeparatorItem());
    QStringList listed;
    for (int i = top + 2; i < popup->numberOfItems(); ++i)
        listed << popup->itemAtIndex(i)->title();
    EXPECT_EQ(listed, families);
    for (int i = 1; i < listed.size(); ++i)
        EXPECT_LE(QString::localeAwareCompare(listed[i - 1].toLower(), listed[i].toLower()), 0)
            << listed[i].toStdString();

    // A family uninstalled since it was chosen.
    settings().set_family(QStringLiteral("No Such Family"), QStringLiteral("Bold"), VDLStyleElementParagraph);
    settle();
    EXPECT_EQ(VDLFontFamilyPopUp::family_of(*popup->itemAtIndex(0)), QStringLiteral("No Such Family"));
    EXPECT_EQ(popup->indexOfSelectedItem(), 0);
    EXPECT_EQ(popup->titleOfSelectedItem(), "No Such Family");
    const int count = popup->numberOfItems();
    styles()->refresh();
    EXPECT_EQ(popup->numberOfItems(), count) << "the inserted item is made once";
    // The weight it had is listed first although the family has no faces.
    EXPECT_EQ(row(VDLStyleElementParagraph)->weight_popup()->itemTitles().value(0), "Bold");

    // Picking "System" reports its name; the missing family stays listed.
    choose_item(*popup, index_of_family(*popup, QStringLiteral("System")));
    EXPECT_EQ(settings().family(VDLStyleElementParagraph), "System");
    EXPECT_EQ(popup->titleOfSelectedItem(), "System");
    EXPECT_EQ(VDLFontFamilyPopUp::family_of(*popup->itemAtIndex(0)), QStringLiteral("No Such Family"));
}

// Each element through its own controls: a family, a weight of it, a size
// typed and stepped, for four elements a colour from the well's palette, and
// its reset button, which takes every stored property away again.
TEST_F(StylesPaneTest, EachElementIsEditedThroughItsControls) {
    const QString family = family_with_weights(QStringLiteral("Bold"));
    ASSERT_FALSE(family.isEmpty()) << "no installed family with a bold face";
    for (int e = 0; e < kElements; ++e) {
        SCOPED_TRACE(VDLStyleSettings::identifier(e).toStdString());
        const auto r = row(e);
        const double size = settings().size(e);

        choose_item(*r->family_popup(), index_of_family(*r->family_popup(), family));
        EXPECT_EQ(settings().family(e), family);
        EXPECT_EQ(plat::UserDefaults::standard().string(key(e, "family")), family);
        EXPECT_FALSE(r->reset_button()->isHidden());
        EXPECT_TRUE(r->note_label()->isHidden());

        const QStringList weights = r->weight_popup()->itemTitles();
        EXPECT_EQ(weights, VDLStyleSettings::weights_for_family(family));
        const int bold = int(weights.indexOf(QStringLiteral("Bold")));
        ASSERT_GE(bold, 0);
        choose_item(*r->weight_popup(), bold);
        EXPECT_EQ(settings().weight(e), "Bold");
        EXPECT_EQ(settings().font(e).family(), family);

        type_into(*r->size_field()->field(), QString::number(size + 5));
        EXPECT_EQ(plat::UserDefaults::standard().real(key(e, "size")), size + 5);
        step(*r->size_field()->stepper(), true);
        EXPECT_EQ(settings().size(e), size + 6);
        EXPECT_EQ(r->size_field()->field()->stringValue(), QString::number(size + 6));

        if (VDLStyleSettings::supports_color(e)) {
            press(*r->own_color_checkbox());
            EXPECT_TRUE(settings().color(e));
            EXPECT_TRUE(r->color_well()->isEnabled());
            press(*r->color_well());
            const auto palette = r->color_well()->palette();
            ASSERT_TRUE(palette);
            const auto content =
                std::dynamic_pointer_cast<VDLColorPalette>(palette->contentViewController()->view());
            ASSERT_TRUE(content);
            // A red of the spectrum row.
            const std::size_t red = KLPColorsHelper::util_color_objects().size() + VDLColorPalette::columns;
            const plat::Rect cell = content->cell_rect(red);
            click(*content, plat::Point{cell.mid_x(), cell.mid_y()});
            EXPECT_FALSE(r->color_well()->palette());
            const auto picked = settings().color(e);
            ASSERT_TRUE(picked);
            EXPECT_EQ(plat::UserDefaults::standard().string(key(e, "color")), "#D90000");
        }

        press(*r->reset_button());
        for (const char* property : {"family", "weight", "size", "color"})
            EXPECT_FALSE(stored(key(e, property))) << property;
        EXPECT_FALSE(settings().is_customized(e));
        EXPECT_TRUE(r->reset_button()->isHidden());
        EXPECT_EQ(r->note_label()->isHidden(), e <= 3);
    }
}

// Sizes typed into the field are rounded to whole points and clamped to
// 6–144; the stepper stops at the bounds; asking for the size the element
// has writes nothing and leaves the revision alone.
TEST_F(StylesPaneTest, SizesAreRoundedAndClampedAndAnUnchangedSizeWritesNothing) {
    const auto field = row(VDLStyleElementBulletList)->size_field();
    struct Case {
        const char* typed;
        double stored;
    } cases[] = {{"5.4", 6}, {"12.5", 13}, {"200", 144}, {"0", 6}, {"71.49", 71}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        type_into(*field->field(), QString::fromLatin1(c.typed));
        EXPECT_EQ(plat::UserDefaults::standard().real(key(VDLStyleElementBulletList, "size")), c.stored);
        EXPECT_EQ(field->field()->stringValue(), QString::number(c.stored));
    }
    // Only the size is stored: family and weight follow the paragraph.
    EXPECT_FALSE(stored(key(VDLStyleElementBulletList, "family")));
    EXPECT_FALSE(stored(key(VDLStyleElementBulletList, "weight")));

    const std::uint64_t before = revision();
    type_into(*field->field(), QStringLiteral("71"));
    EXPECT_EQ(revision(), before);
    // Clamped to what is stored already: nothing written, the field shows
    // the stored size again.
    type_into(*field->field(), QStringLiteral("71.4"));
    EXPECT_EQ(field->field()->stringValue(), "71");
    EXPECT_EQ(revision(), before);
    // Not a number: the field shows the size again.
    type_into(*field->field(), QStringLiteral("big"));
    EXPECT_EQ(field->field()->stringValue(), "71");
    EXPECT_EQ(revision(), before);

    type_into(*field->field(), QStringLiteral("7"));
    step(*field->stepper(), false);
    step(*field->stepper(), false);
    EXPECT_EQ(settings().size(VDLStyleElementBulletList), 6);
    type_into(*field->field(), QStringLiteral("143"));
    step(*field->stepper(), true);
    step(*field->stepper(), true);
    EXPECT_EQ(settings().size(VDLStyleElementBulletList), 144);
    type_into(*field->field(), QStringLiteral("500"));
    EXPECT_EQ(field->field()->stringValue(), "144");
}

// Changing only the weight of an element that follows the paragraph stores
// the family it showed as well, so that a later family of the paragraph no
// longer reaches it; a family change keeps the weight in the new family's
// spelling, or takes the family's regular face.
TEST_F(StylesPaneTest, WeightAndFamilyChangesFollowTheModelsRules) {
    const QString paragraph_family = settings().family(VDLStyleElementParagraph);
    const auto bullets = row(VDLStyleElementBulletList);
    const QStringList weights = bullets->weight_popup()->itemTitles();
    ASSERT_FALSE(weights.isEmpty());
    const int other =
        weights.size() > 1 && weights[0] == settings().weight(VDLStyleElementBulletList) ? 1 : 0;
    choose_item(*bullets->weight_popup(), other);
    EXPECT_EQ(plat::UserDefaults::standard().string(key(VDLStyleElementBulletList, "family")),
              paragraph_family);
    EXPECT_EQ(settings().weight(VDLStyleElementBulletList), weights[other]);

    const QString bold_family = family_with_weights(QStringLiteral("Bold"));
    ASSERT_FALSE(bold_family.isEmpty());
    const auto para = row(VDLStyleElementParagraph);
    choose_item(*para->family_popup(), index_of_family(*para->family_popup(), bold_family));
    EXPECT_EQ(settings().family(VDLStyleElementBulletList), paragraph_family);
    EXPECT_EQ(settings().family(VDLStyleElementNumberedList), bold_family) << "an untouched list follows";

    choose_item(*para->weight_popup(),
                int(para->weight_popup()->itemTitles().indexOf(QStringLiteral("Bold"))));
    ASSERT_EQ(settings().weight(VDLStyleElementParagraph), "Bold");
    // "System" offers "Bold" too: the weight is kept.
    choose_item(*para->family_popup(), index_of_family(*para->family_popup(), QStringLiteral("System")));
    EXPECT_EQ(settings().weight(VDLStyleElementParagraph), "Bold");
    // A family without a bold face gets its regular one.
    for (const QString& family : VDLStyleSettings::font_families()) {
        const QStringList offered = VDLStyleSettings::weights_for_family(family);
        if (offered.isEmpty() || offered.contains(QStringLiteral("Bold"), Qt::CaseInsensitive))
            continue;
        choose_item(*para->family_popup(), index_of_family(*para->family_popup(), family));
        EXPECT_EQ(settings().weight(VDLStyleElementParagraph),
                  VDLStyleSettings::regular_weight_for_family(family));
        break;
    }
}

// "Own colour" on a link without a colour stores the first note colour, on
// a code block the text colour of the appearance; the well only works while
// the element has a colour of its own; off removes it again.
TEST_F(StylesPaneTest, OwnColourStoresTheFallbackAndGatesTheWell) {
    const auto link = row(VDLStyleElementLink);
    const plat::Color first = KLPColorsHelper::util_color_objects().front()->color();
    EXPECT_EQ(link->color_well()->color(), first);
    press(*link->color_well());
    EXPECT_FALSE(link->color_well()->palette()) << "a disabled well opens nothing";

    press(*link->own_color_checkbox());
    const auto c = first.converted_to_srgb()->components();
    EXPECT_EQ(plat::UserDefaults::standard().string(key(VDLStyleElementLink, "color")),
              QString::asprintf("#%02X%02X%02X", int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)),
                                int(std::lround(c[2] * 255))));
    EXPECT_TRUE(link->color_well()->isEnabled());
    press(*link->own_color_checkbox());
    EXPECT_FALSE(stored(key(VDLStyleElementLink, "color")));
    EXPECT_FALSE(link->color_well()->isEnabled());

    const auto code = row(VDLStyleElementCodeBlock);
    press(*code->own_color_checkbox());
    const bool dark = code->effectiveAppearance() == plat::Appearance::Dark;
    EXPECT_EQ(plat::UserDefaults::standard().string(key(VDLStyleElementCodeBlock, "color")),
              dark ? "#FFFFFF" : "#404040");

    // The well's palette also takes a typed colour.
    press(*code->color_well());
    const auto palette = code->color_well()->palette();
    ASSERT_TRUE(palette);
    const auto content = std::dynamic_pointer_cast<VDLColorPalette>(palette->contentViewController()->view());
    type_into(*content->hex_field(), QStringLiteral("#12ab34"));
    EXPECT_EQ(plat::UserDefaults::standard().string(key(VDLStyleElementCodeBlock, "color")), "#12AB34");
}

// The slider stores steps of 0.05 and shows them as "%.2f×"; the paragraph
// spacing is whole points within 0–40; both back at their defaults (and no
// element customised) turn "Reset to Defaults" off again.
TEST_F(StylesPaneTest, SpacingsRoundClampAndShowTheirValue) {
    const auto spacing = styles()->spacing();
    const auto slider = spacing->line_slider();
    struct Case {
        double dragged;
        double stored;
        const char* shown;
    } cases[] = {{1.37, 1.35, "1.35×"}, {1.234, 1.25, "1.25×"}, {1.976, 2, "2.00×"}, {1.0, 1, "1.00×"}};
    reveal(*slider);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dragged);
        // Pressed at the knob's place and dragged to the value.
        const plat::Point from = slider->convertPoint_toView({slider->position_of(1.5), 11}, nullptr);
        const plat::Point to = slider->convertPoint_toView({slider->position_of(c.dragged), 11}, nullptr);
        mouse(*window(), plat::EventType::LeftMouseDown, from);
        mouse(*window(), plat::EventType::LeftMouseDragged, to);
        mouse(*window(), plat::EventType::LeftMouseUp, to);
        plat::MainQueue::shared().pump();
        EXPECT_NEAR(settings().line_spacing(), c.stored, 1e-9);
        EXPECT_EQ(spacing->line_value()->stringValue(), QString::fromUtf8(c.shown));
    }
    EXPECT_FALSE(stored(QStringLiteral("LarkspanStyle.lineSpacing")));
    EXPECT_FALSE(styles()->reset_all_button()->isEnabled());

    const auto field = spacing->paragraph_field();
    struct Points {
        const char* typed;
        double stored;
    } points[] = {{"-3", 0}, {"40.4", 40}, {"12.5", 13}};
    for (const Points& p : points) {
        SCOPED_TRACE(p.typed);
        type_into(*field->field(), QString::fromLatin1(p.typed));
        EXPECT_EQ(settings().paragraph_spacing(), p.stored);
        EXPECT_EQ(field->field()->stringValue(), QString::number(p.stored));
    }
    EXPECT_TRUE(styles()->reset_all_button()->isEnabled());
    type_into(*field->field(), QStringLiteral("9"));
    EXPECT_FALSE(stored(QStringLiteral("LarkspanStyle.paragraphSpacing")));
    EXPECT_FALSE(styles()->reset_all_button()->isEnabled());
    step(*field->stepper(), true);
    EXPECT_EQ(settings().paragraph_spacing(), 10);
    type_into(*field->field(), QStringLiteral("0"));
    step(*field->stepper(), false);
    EXPECT_EQ(settings().paragraph_spacing(), 0);
}

// "Reset to Defaults" removes every style key, also one the pane does not
// know, and leaves other settings alone.
TEST_F(StylesPaneTest, ResetToDefaultsRemovesEveryStyleKey) {
    plat::UserDefaults& defaults = plat::UserDefaults::standard();
    ASSERT_TRUE(defaults.set(QStringLiteral("LarkspanStyle.someFutureKey"), plat::Value(3)));
    ASSERT_TRUE(defaults.set(QStringLiteral("LarkspanFindWholeWord"), plat::Value(true)));
    type_into(*row(VDLStyleElementTitle)->size_field()->field(), QStringLiteral("40"));
    press(*row(VDLStyleElementTag)->own_color_checkbox());
    type_into(*styles()->spacing()->paragraph_field()->field(), QStringLiteral("20"));
    ASSERT_TRUE(styles()->reset_all_button()->isEnabled());

    press(*styles()->reset_all_button());
    for (const QString& k : defaults.persistent_keys())
        EXPECT_FALSE(k.startsWith(QStringLiteral("LarkspanStyle"))) << k.toStdString();
    EXPECT_TRUE(defaults.boolean(QStringLiteral("LarkspanFindWholeWord")));
    EXPECT_FALSE(styles()->reset_all_button()->isEnabled());
    EXPECT_TRUE(row(VDLStyleElementTitle)->reset_button()->isHidden());
    EXPECT_EQ(row(VDLStyleElementTitle)->size_field()->field()->stringValue(), "30");
    EXPECT_EQ(styles()->spacing()->paragraph_field()->field()->stringValue(), "9");
}

// A change made elsewhere reaches the open pane when the settings announce
// it; a pane that was replaced has let go of its model and its observer.
TEST_F(StylesPaneTest, ChangesFromElsewhereRedrawThePaneAfterTheAnnouncement) {
    const std::uint64_t before = revision();
    settings().set_size(33, VDLStyleElementQuote);
    settings().set_line_spacing(1.5);
    EXPECT_EQ(revision(), before) << "nothing before the announcement";
    settle();
    EXPECT_EQ(revision(), before + 1) << "one announcement for the burst";
    EXPECT_EQ(row(VDLStyleElementQuote)->size_field()->field()->stringValue(), "33");
    EXPECT_FALSE(row(VDLStyleElementQuote)->reset_button()->isHidden());
    EXPECT_EQ(styles()->spacing()->line_value()->stringValue(), QStringLiteral("1.50×"));
    EXPECT_TRUE(styles()->reset_all_button()->isEnabled());

    const std::weak_ptr<VDLStylesModel> model = styles()->model();
    choose(VDLPreferencesSection::general);
    EXPECT_TRUE(model.expired());
    settings().set_size(20, VDLStyleElementQuote);
    settle();
    choose(VDLPreferencesSection::styles);
    EXPECT_EQ(styles()->model()->revision(), 0u) << "a new pane starts with a new model";
    EXPECT_EQ(row(VDLStyleElementQuote)->size_field()->field()->stringValue(), "20");
}

} // namespace
