#pragma once

#include "Orvane/Core/Objects/KLPGenericObject.h"
#include "Orvane/Core/Protocols/KLPThemeObjectProtocol.h"

#include <array>
#include <cstdint>

// The look of a note's text in both appearances. The built-in "Classic"
// theme takes its body text and first three heading levels from the user's
// style settings and follows them (klp_refresh_styles); any other theme
// keeps the styles it was given.
class KLPThemeObject : public KLPGenericObject, public KLPThemeObjectProtocol {
public:
    // A new theme with the defaults of "Classic".
    KLPThemeObject();
    static std::shared_ptr<KLPThemeObject> default_theme();

    plat::Color code_block_color(bool dark) const override;
    plat::ValueMap typing_attributes(bool dark) const override;
    plat::ValueMap h1_attributes(bool dark) const override;
    plat::ValueMap h2_attributes(bool dark) const override;
    plat::ValueMap h3_attributes(bool dark) const override;
    plat::ValueMap h4_attributes(bool dark) const override;
    plat::ValueMap h5_attributes(bool dark) const override;
    plat::ValueMap h6_attributes(bool dark) const override;
    void update_heading_font_for_all(const plat::Font& font) override;

    QString theme_name() const override;
    void setTheme_name(const QString& name) override;
    QString theme_guid() const override;
    void setTheme_guid(const QString& guid) override;
    std::shared_ptr<KLPAttributedText> h1_attributes_text() const override;
    void setH1_attributes_text(std::shared_ptr<KLPAttributedText> text) override;
    std::shared_ptr<KLPAttributedText> h2_attributes_text() const override;
    void setH2_attributes_text(std::shared_ptr<KLPAttributedText> text) override;
    std::shared_ptr<KLPAttributedText> h3_attributes_text() const override;
    void setH3_attributes_text(std::shared_ptr<KLPAttributedText> text) override;
    std::shared_ptr<KLPAttributedText> h4_attributes_text() const override;
    void setH4_attributes_text(std::shared_ptr<KLPAttributedText> text) override;
    std::shared_ptr<KLPAttributedText> h5_attributes_text() const override;
    void setH5_attributes_text(std::shared_ptr<KLPAttributedText> text) override;
    std::shared_ptr<KLPAttributedText> h6_attributes_text() const override;
    void setH6_attributes_text(std::shared_ptr<KLPAttributedText> text) override;
    std::shared_ptr<KLPAttributedText> typing_attributes_text() const override;
    void setTyping_attributes_text(std::shared_ptr<KLPAttributedText> text) override;
    plat::Color attachment_dark_mode_color() const override;
    void setAttachment_dark_mode_color(const plat::Color& color) override;
    plat::Color code_block_white() const override;
    void setCode_block_white(const plat::Color& color) override;
    plat::Color code_block_dark() const override;
    void setCode_block_dark(const plat::Color& color) override;

    // The generation of the style settings the styles were last built from.
    std::uint64_t styles_generation() const;
    void setStyles_generation(std::uint64_t generation);

    // When the style settings have changed since the last build: "Classic"
    // rebuilds its styles, any other theme only records the generation.
    void klp_refresh_styles() override;
    // Headings 1–3 and body text from the style settings' title, heading2,
    // heading3 and paragraph fonts.
    void build_style_attributes();
    // Names, colours, the styles from the settings and fixed headings 4–6.
    void default_attributes();
    // A pair with `font` in both appearances, dark grey text on light, white
    // on dark.
    static std::shared_ptr<KLPAttributedText> classic_text(const plat::Font& font);

    // Same object, or a theme (of any subclass) with the same identifier.
    bool isEqual(const KLPObject* other) const;
    bool isEqualToThemeObject(const KLPThemeObject* other) const;
    bool is_equal(const plat::Object& other) const override;

    // The display name: theme_name.
    QString name() const override;
    // Adds "theme_guid"; loading reads only that key.
    plat::ValueMap okey_value() const override;
    void oload_key_value(const plat::ValueMap& dict) override;
    QString class_name() const override;

private:
    std::shared_ptr<KLPAttributedText> heading(int level) const;
    void setHeading(int level, std::shared_ptr<KLPAttributedText> text);
    plat::ValueMap heading_attributes(int level, bool dark) const;

    QString m_theme_name;
    QString m_theme_guid;
    std::array<std::shared_ptr<KLPAttributedText>, 6> m_headings;
    std::shared_ptr<KLPAttributedText> m_typing;
    plat::Color m_attachment_dark_mode_color;
    plat::Color m_code_block_white;
    plat::Color m_code_block_dark;
    std::uint64_t m_styles_generation = 0;
};
