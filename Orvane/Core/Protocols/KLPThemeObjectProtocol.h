#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"

#include <QString>

#include <memory>

class KLPAttributedText;

// KLPThemeObject serves both: callers that only style text take
// KLPThemeStylesProtocol.

// The styles a theme gives text. The operations that take `dark` answer for
// the dark appearance when it is true, else the light one.
class KLPThemeStylesProtocol {
public:
    virtual ~KLPThemeStylesProtocol() = default;

    // The background of code blocks.
    virtual plat::Color code_block_color(bool dark) const = 0;
    // Attribute dictionaries (font and foreground colour) of body text and of
    // each heading level.
    virtual plat::ValueMap typing_attributes(bool dark) const = 0;
    virtual plat::ValueMap h1_attributes(bool dark) const = 0;
    virtual plat::ValueMap h2_attributes(bool dark) const = 0;
    virtual plat::ValueMap h3_attributes(bool dark) const = 0;
    virtual plat::ValueMap h4_attributes(bool dark) const = 0;
    virtual plat::ValueMap h5_attributes(bool dark) const = 0;
    virtual plat::ValueMap h6_attributes(bool dark) const = 0;
    // Gives all six heading levels `font` in both appearances; colours stay.
    virtual void update_heading_font_for_all(const plat::Font& font) = 0;

    // Brings the styles up to date with the style settings. Optional: a
    // theme with fixed styles keeps this empty body.
    virtual void klp_refresh_styles() {}
};

// What the rest of the system may ask of any theme: its styles, and what
// it stores.
class KLPThemeObjectProtocol : public KLPThemeStylesProtocol {
public:
    // Which theme this is.
    virtual QString theme_name() const = 0;
    virtual void setTheme_name(const QString& name) = 0;
    // Themes with equal identifiers are the same theme.
    virtual QString theme_guid() const = 0;
    virtual void setTheme_guid(const QString& guid) = 0;

    // The stored style of body text and of each heading level.
    virtual std::shared_ptr<KLPAttributedText> h1_attributes_text() const = 0;
    virtual void setH1_attributes_text(std::shared_ptr<KLPAttributedText> text) = 0;
    virtual std::shared_ptr<KLPAttributedText> h2_attributes_text() const = 0;
    virtual void setH2_attributes_text(std::shared_ptr<KLPAttributedText> text) = 0;
    virtual std::shared_ptr<KLPAttributedText> h3_attributes_text() const = 0;
    virtual void setH3_attributes_text(std::shared_ptr<KLPAttributedText> text) = 0;
    virtual std::shared_ptr<KLPAttributedText> h4_attributes_text() const = 0;
    virtual void setH4_attributes_text(std::shared_ptr<KLPAttributedText> text) = 0;
    virtual std::shared_ptr<KLPAttributedText> h5_attributes_text() const = 0;
    virtual void setH5_attributes_text(std::shared_ptr<KLPAttributedText> text) = 0;
    virtual std::shared_ptr<KLPAttributedText> h6_attributes_text() const = 0;
    virtual void setH6_attributes_text(std::shared_ptr<KLPAttributedText> text) = 0;
    virtual std::shared_ptr<KLPAttributedText> typing_attributes_text() const = 0;
    virtual void setTyping_attributes_text(std::shared_ptr<KLPAttributedText> text) = 0;

    // The stored colours of attachments and code blocks.
    // The colour attachments are drawn with in the dark appearance.
    virtual plat::Color attachment_dark_mode_color() const = 0;
    virtual void setAttachment_dark_mode_color(const plat::Color& color) = 0;
    virtual plat::Color code_block_white() const = 0;
    virtual void setCode_block_white(const plat::Color& color) = 0;
    virtual plat::Color code_block_dark() const = 0;
    virtual void setCode_block_dark(const plat::Color& color) = 0;
};
