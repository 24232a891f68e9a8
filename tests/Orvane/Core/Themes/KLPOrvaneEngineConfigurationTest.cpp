// The engine configuration of a text view, over the shared style settings
// (in a temporary home) and pinned fonts.
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"

#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Themes/KLPAttributedText.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "tests/Orvane/Core/Themes/ThemesTestSupport.h"

#include <gtest/gtest.h>

namespace {

using plat::Color;
using plat::NamedColor;

// A headless view whose appearance the test chooses.
class AppearanceTextView : public KLPMarkdownDummyTextView {
public:
    // The configuration asks for this when it is read, so flipping it in the middle of a test
    // takes effect without setting the view again.
    bool dark = false;
    bool klp_dark_mode() const override { return dark; }
};

// Gives text such as "Lato-Light 17". Attributes without a font give a null string, so the
// comparison fails instead of dereferencing an empty optional.
QString font_name(const plat::ValueMap& attributes) {
    const auto font = plat::font_of(attributes.value(plat::AttributeKey::Font));
    return font ? font->postscript_name() + u' ' + QString::number(font->point_size()) : QString();
}

// The base class pins the fonts and resets the styles before these members are built, so the
// configuration's first theme already rests on both. No view is set until a test does it.
class ConfigurationTest : public themes_test::SharedStyleSettings {
protected:
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
        KLPOrvaneEngineConfiguration::default_configuration();
    std::shared_ptr<AppearanceTextView> view = std::make_shared<AppearanceTextView>();
};

TEST_F(ConfigurationTest, ReadsTheHalfOfTheViewsAppearance) {
    configuration->setText_view(view);
    const auto theme = configuration->engine_theme();
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->theme_guid(), "Classic");

    EXPECT_EQ(configuration->code_block_color(), theme->code_block_white());
    EXPECT_EQ(configuration->original_typing_attributes(), theme->typing_attributes(false));
    view->dark = true;
    EXPECT_EQ(configuration->code_block_color(), theme->code_block_dark());
    EXPECT_EQ(configuration->original_typing_attributes(), theme->typing_attributes(true));
    EXPECT_EQ(configuration->attachment_color_dark_mode(), Color::named(NamedColor::White));
    const std::pair<plat::ValueMap, plat::ValueMap> headings[] = {
        {configuration->h1_attributes(), theme->h1_attributes(true)},
        {configuration->h2_attributes(), theme->h2_attributes(true)},
        {configuration->h3_attributes(), theme->h3_attributes(true)},
        {configuration->h4_attributes(), theme->h4_attributes(true)},
        {configuration->h5_attributes(), theme->h5_attributes(true)},
        {configuration->h6_attributes(), theme->h6_attributes(true)},
    };
    for (const auto& [read, expected] : headings)
        EXPECT_EQ(read, expected);
    // The size 17 is also the body text's; the Light face shows that this is heading 4's own font.
    EXPECT_EQ(font_name(configuration->h4_attributes()), "Lato-Light 17");

    // The view is held weakly; once gone, the light half answers.
    view.reset();
    // The test gave up the one strong reference, so an empty answer here shows that setText_view()
    // took no share in the view.
    EXPECT_FALSE(configuration->text_view());
    EXPECT_EQ(configuration->code_block_color(), theme->code_block_white());
    EXPECT_EQ(configuration->h1_attributes(), theme->h1_attributes(false));
}

TEST_F(ConfigurationTest, AStyleChangeReachesClassicAtTheNextRead) {
    // Reading first builds the attributes from the default styles, so the later reads prove a
    // rebuild and not a first build.
    EXPECT_EQ(font_name(configuration->h1_attributes()), "Lato-Semibold 30");
    EXPECT_EQ(font_name(configuration->original_typing_attributes(false)), "Lato-Regular 17");
    const QString before = configuration->configuration_theme_guid();

    VDLStyleSettings::shared().set_family("Test Serif", "Demi", VDLStyleElementTitle);
    VDLStyleSettings::shared().set_size(15, VDLStyleElementParagraph);
    EXPECT_EQ(font_name(configuration->h1_attributes()), "TestSerif-Demi 30");
    EXPECT_EQ(font_name(configuration->original_typing_attributes(false)), "Lato-Regular 15");
    // The second part is the style generation, which each setter raises by one, so the identifier
    // changes with the styles though the theme stays the same.
    EXPECT_EQ(configuration->configuration_theme_guid(),
              "Classic#" + QString::number(VDLStyleSettings::shared().generation()));
    EXPECT_NE(configuration->configuration_theme_guid(), before);

    // Any other theme keeps its fonts.
    const auto fixed = KLPThemeObject::default_theme();
    // The new theme was built from the changed styles, so it starts with TestSerif-Demi 30. Its
    // new identifier must be set before the size change, or it would still count as Classic and
    // follow to 40.
    fixed->setTheme_guid("fixed");
    configuration->update_theme(fixed);
    VDLStyleSettings::shared().set_size(40, VDLStyleElementTitle);
    EXPECT_EQ(font_name(configuration->h1_attributes()), "TestSerif-Demi 30");
    // The read marks the theme as up to date even though its fonts stay at 30 points.
    EXPECT_EQ(fixed->styles_generation(), VDLStyleSettings::shared().generation());
}

TEST_F(ConfigurationTest, UpdateThemeKeepsAnEqualTheme) {
    const auto current = configuration->engine_theme();
    configuration->update_theme(KLPThemeObject::default_theme()); // another object, also "Classic"
    // Compares pointers: the first object itself stays, not merely an equal one.
    EXPECT_EQ(configuration->engine_theme(), current);

    const auto other = KLPThemeObject::default_theme();
    // Equality goes by identifier, so without this rename update_theme() would keep the old theme.
    other->setTheme_guid("modern");
    configuration->update_theme(other);
    EXPECT_EQ(configuration->engine_theme(), other);
    EXPECT_TRUE(configuration->configuration_theme_guid().startsWith("modern#"));
}

TEST_F(ConfigurationTest, ThemeWithoutIdentifier) {
    const auto loaded = KLPObject::CreateObject(plat::ValueMap{{"class", "KLPThemeObject"}});
    const auto theme = std::dynamic_pointer_cast<KLPThemeObject>(loaded);
    ASSERT_TRUE(theme);
    configuration->update_theme(theme);
    // An empty identifier matches no other theme, so the new one is accepted.
    EXPECT_EQ(configuration->engine_theme(), theme);
    EXPECT_EQ(configuration->configuration_theme_guid(),
              "#" + QString::number(VDLStyleSettings::shared().generation()));
}

} // namespace
