// The Styles pane's model on its own: the line spacing steps below what the
// slider can reach, the weights offered for an element, the fallback
// colours by appearance, and the rows' table.

#include "tests/Vardelle/Preferences/StylesTestSupport.h"

#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Platform/Foundation/UserDefaults.h"

using namespace preferences_test;

namespace {

// Drives a VDLStylesModel directly, with no window, and reads the results back from the shared
// style settings and the user defaults. Those settings outlive each test, so the fixture resets
// them before and after and lets the announcement go out while its manual clock is in force. The
// model's revision tells a real change from a request that changes nothing.
class StylesModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings().reset_all();
        settle();
    }
    void TearDown() override {
        // The model goes first, so the announcement of the reset below finds no model from this
        // test.
        model.reset();
        settings().reset_all();
        settle();
    }
    static VDLStyleSettings& settings() { return VDLStyleSettings::shared(); }
    void settle() {
        // 0.06 s is just past the 0.05 s the settings wait after their last change; the pump then
        // runs what has become due.
        clock.advance_seconds(0.06);
        plat::MainQueue::shared().pump();
    }

    plat::ManualClock clock;
    // Declared after the clock it refers to and before the model: the model is created under the
    // manual clock, and the scope ends before the clock is destroyed.
    plat::ScopedClock clock_scope{clock};
    std::shared_ptr<VDLStylesModel> model = VDLStylesModel::create();
};

TEST_F(StylesModelTest, LineSpacingStepsOfATwentieth) {
    struct Case {
        double requested;
        double stored;
        bool writes;
    } cases[] = {
        {0.8, 1, false},  {1.0, 1, false}, {1.234, 1.25, true}, {1.2504, 1.25, false},
        {1.976, 2, true}, {3, 2, false},   {1.0, 1, true},
    };
    // The cases form a chain, each starting from the spacing the last one left. 1.234 is 24.68
    // twentieths, rounds to 25 and is stored as 1.25; 1.2504 rounds to the same step, so the
    // revision stays. 0.8 and 3 are clamped to 1 and 2, which are already in force.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        const std::uint64_t before = model->revision();
        model->change_line_spacing(c.requested);
        EXPECT_EQ(settings().line_spacing(), c.stored);
        EXPECT_EQ(model->revision(), before + (c.writes ? 1 : 0));
    }
    // The last case went back to the default of 1, which removes the key instead of storing the
    // value.
    EXPECT_TRUE(plat::UserDefaults::standard().object(QStringLiteral("LarkspanStyle.lineSpacing")).is_null());
}

// A stored weight the family does not offer comes first, so the pop-up can
// show it; the family's own follow in their order.
TEST_F(StylesModelTest, AWeightTheFamilyLacksIsOfferedFirst) {
    const QStringList system = VDLStyleSettings::weights_for_family(QStringLiteral("System"));
    // The settings take the pair as given, without checking the weight against the family's list.
    settings().set_family(QStringLiteral("System"), QStringLiteral("Demi Bold"), VDLStyleElementTag);
    EXPECT_EQ(model->weights_for_element(VDLStyleElementTag), QStringList{"Demi Bold"} + system);
    // "Heavy" is one of the family's own weights, so nothing is put in front of the list.
    settings().set_family(QStringLiteral("System"), QStringLiteral("Heavy"), VDLStyleElementTag);
    EXPECT_EQ(model->weights_for_element(VDLStyleElementTag), system);
    // The same weight again changes nothing.
    const std::uint64_t before = model->revision();
    model->change_weight(QStringLiteral("Heavy"), VDLStyleElementTag);
    model->change_family(QStringLiteral("System"), VDLStyleElementTag);
    EXPECT_EQ(model->revision(), before);
}

TEST_F(StylesModelTest, FallbackColoursFollowTheElementAndTheAppearance) {
    const plat::Color first = KLPColorsHelper::util_color_objects().front()->color();
    const plat::Color grey = plat::Color::hsb(0, 0, 0.25, 1);
    struct Case {
        VDLStyleElement element;
        plat::Appearance appearance;
        plat::Color color;
    } cases[] = {
        {VDLStyleElementLink, plat::Appearance::Light, first},
        {VDLStyleElementTag, plat::Appearance::Dark, first},
        {VDLStyleElementCodeBlock, plat::Appearance::Dark, plat::Color::white(1)},
        {VDLStyleElementInlineCode, plat::Appearance::Light, grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_EQ(style_fallback_color(c.element, c.appearance), c.color);
        // After the reset no element has a colour of its own, so the shown colour is the fallback.
        EXPECT_EQ(model->shown_color(c.element, c.appearance), c.color);
    }
    // Switching the own colour on stores the fallback of the given appearance, here the white of a
    // dark code block.
    model->toggle_own_color(true, VDLStyleElementCodeBlock, plat::Appearance::Dark);
    EXPECT_EQ(plat::UserDefaults::standard().string(
                  VDLStyleSettings::defaults_key(VDLStyleElementCodeBlock, QStringLiteral("color"))),
              "#FFFFFF");
}

TEST_F(StylesModelTest, RowsTable) {
    const auto& text = VDLStyleRowInfo::text_rows();
    // Stops the test here on a wrong size, before the indexes below could run past the end.
    ASSERT_EQ(text.size(), 6u);
    EXPECT_EQ(text[1].element, VDLStyleElementQuote);
    EXPECT_EQ(text[3].prefix, "Text with ");
    EXPECT_EQ(text[4].sample, "the documentation");
    EXPECT_EQ(text[5].sample, "#ideas");
    for (const auto* list : {&VDLStyleRowInfo::heading_rows(), &VDLStyleRowInfo::list_rows()})
        for (const VDLStyleRowInfo& info : *list)
            EXPECT_TRUE(info.prefix.isEmpty()) << info.title.toStdString();
    EXPECT_EQ(VDLStyleRowInfo::row_for(VDLStyleElementCheckboxList).title, "Checkbox List");
}

} // namespace
