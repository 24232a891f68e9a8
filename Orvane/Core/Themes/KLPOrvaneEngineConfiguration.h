#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"

#include <QString>

#include <memory>
#include <mutex>

class KLPTextViewProtocol;
class KLPThemeObjectProtocol;
class KLPThemeStylesProtocol;

// The engine configuration of one text view: its theme, read in the light
// or dark half by the view's dark-mode flag. Every read goes through
// styled_theme, so a change of the style settings reaches the theme at the
// next read. A configuration whose view is gone answers the light half.
class KLPOrvaneEngineConfiguration {
public:
    // Starts with a new default theme.
    KLPOrvaneEngineConfiguration();
    static std::shared_ptr<KLPOrvaneEngineConfiguration> default_configuration();

    // An identifier for the owner; the framework does not read it.
    QString guid() const;
    void setGuid(const QString& guid);
    // Held weakly.
    std::shared_ptr<KLPTextViewProtocol> text_view() const;
    void setText_view(const std::weak_ptr<KLPTextViewProtocol>& text_view);
    std::shared_ptr<KLPThemeObjectProtocol> engine_theme() const;
    void setEngine_theme(std::shared_ptr<KLPThemeObjectProtocol> theme);

    // The theme, brought up to date with the style settings first.
    std::shared_ptr<KLPThemeObjectProtocol> styled_theme() const;
    // Replaces the theme unless the new one is equal to it (same identifier).
    void update_theme(std::shared_ptr<KLPThemeObjectProtocol> theme);
    // "<theme identifier>#<style settings generation>": whether a recorded
    // look is still current.
    QString configuration_theme_guid() const;

    plat::Color code_block_color() const;
    plat::Color attachment_color_dark_mode() const;
    // The plain body-text attributes from which every formatting operation
    // starts.
    plat::ValueMap original_typing_attributes() const;
    plat::ValueMap original_typing_attributes(bool dark) const;
    plat::ValueMap h1_attributes() const;
    plat::ValueMap h2_attributes() const;
    plat::ValueMap h3_attributes() const;
    plat::ValueMap h4_attributes() const;
    plat::ValueMap h5_attributes() const;
    plat::ValueMap h6_attributes() const;

private:
    using ThemeAttributes = plat::ValueMap (KLPThemeStylesProtocol::*)(bool dark) const;
    bool dark_mode() const;
    // The theme's attributes for the view's appearance; empty without theme.
    plat::ValueMap styled_attributes(ThemeAttributes attributes) const;

    mutable std::mutex m_mutex;
    QString m_guid;
    std::weak_ptr<KLPTextViewProtocol> m_text_view;
    std::shared_ptr<KLPThemeObjectProtocol> m_engine_theme;
};
