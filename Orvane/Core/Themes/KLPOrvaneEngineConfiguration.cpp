/*
 * Answers questions about colours and text attributes by passing them to the current theme. Each
 * such read takes the theme through styled_theme, which refreshes it, and most then choose the
 * light or dark half by the view's flag. The mutex guards the three fields, not the theme itself:
 * the pointers are copied out under the lock and used after it is released. Without a theme the
 * answers are a default colour or an empty map.
 */
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"

#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"
#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Platform/Foundation/Format.h"

KLPOrvaneEngineConfiguration::KLPOrvaneEngineConfiguration()
    : m_engine_theme(KLPThemeObject::default_theme()) {}

std::shared_ptr<KLPOrvaneEngineConfiguration> KLPOrvaneEngineConfiguration::default_configuration() {
    // A new object at each call, not a shared default, so changing one configuration leaves the
    // others alone.
    return std::make_shared<KLPOrvaneEngineConfiguration>();
}

QString KLPOrvaneEngineConfiguration::guid() const {
    std::lock_guard lock(m_mutex);
    return m_guid;
}
void KLPOrvaneEngineConfiguration::setGuid(const QString& guid) {
    std::lock_guard lock(m_mutex);
    m_guid = guid;
}
std::shared_ptr<KLPTextViewProtocol> KLPOrvaneEngineConfiguration::text_view() const {
    std::lock_guard lock(m_mutex);
    // Null when no view was set or when the view is gone; otherwise the result keeps the view
    // alive while the caller uses it.
    return m_text_view.lock();
}
void KLPOrvaneEngineConfiguration::setText_view(const std::weak_ptr<KLPTextViewProtocol>& text_view) {
    std::lock_guard lock(m_mutex);
    m_text_view = text_view;
}
std::shared_ptr<KLPThemeObjectProtocol> KLPOrvaneEngineConfiguration::engine_theme() const {
    std::lock_guard lock(m_mutex);
    return m_engine_theme;
}
void KLPOrvaneEngineConfiguration::setEngine_theme(std::shared_ptr<KLPThemeObjectProtocol> theme) {
    std::lock_guard lock(m_mutex);
    m_engine_theme = std::move(theme);
}

std::shared_ptr<KLPThemeObjectProtocol> KLPOrvaneEngineConfiguration::styled_theme() const {
    // The local pointer keeps the theme alive even if another thread replaces it during the
    // refresh. The refresh runs without the lock, which engine_theme has already released.
    std::shared_ptr<KLPThemeObjectProtocol> theme = engine_theme();
    if (theme)
        theme->klp_refresh_styles();
    return theme;
}

void KLPOrvaneEngineConfiguration::update_theme(std::shared_ptr<KLPThemeObjectProtocol> theme) {
    // Held over the comparison and the replacement, so no other thread can change the theme
    // between them. That is why the field is read directly: engine_theme() would lock the same
    // non-recursive mutex again.
    std::lock_guard lock(m_mutex);
    if (m_engine_theme == theme)
        return;
    // Themes of the framework's class are equal by identifier; any other
    // kind of theme only to itself.
    const auto* current = dynamic_cast<const KLPThemeObject*>(m_engine_theme.get());
    // An equal theme is dropped and the old object stays, so edits made in a new object with the
    // same identifier do not arrive this way; setEngine_theme replaces without comparing. Without
    // a current theme the cast gives null and the new theme is taken.
    if (current && current->isEqual(dynamic_cast<const KLPObject*>(theme.get())))
        return;
    m_engine_theme = std::move(theme);
}

QString KLPOrvaneEngineConfiguration::configuration_theme_guid() const {
    const std::shared_ptr<KLPThemeObjectProtocol> theme = styled_theme();
    const QString guid = theme ? theme->theme_guid() : QString();
    // Theme "modern" at generation 3 gives "modern#3"; without a theme the part before the sign is
    // empty. A change of either part makes a recorded value differ.
    return plat::format("%@#%lu",
                        {guid, static_cast<unsigned long>(VDLStyleSettings::shared().generation())});
}

bool KLPOrvaneEngineConfiguration::dark_mode() const {
    const std::shared_ptr<KLPTextViewProtocol> view = text_view();
    // The local pointer keeps the view alive during the call. No view means false, that is, the
    // light half.
    return view && view->klp_dark_mode();
}

plat::Color KLPOrvaneEngineConfiguration::code_block_color() const {
    const auto theme = styled_theme();
    return theme ? theme->code_block_color(dark_mode()) : plat::Color();
}

plat::Color KLPOrvaneEngineConfiguration::attachment_color_dark_mode() const {
    const auto theme = styled_theme();
    // Asks for the dark colour whatever the view's appearance is, unlike code_block_color.
    return theme ? theme->attachment_dark_mode_color() : plat::Color();
}

plat::ValueMap KLPOrvaneEngineConfiguration::original_typing_attributes() const {
    return original_typing_attributes(dark_mode());
}

// Lets the caller name the half, so the view's flag is not consulted.
plat::ValueMap KLPOrvaneEngineConfiguration::original_typing_attributes(bool dark) const {
    const auto theme = styled_theme();
    return theme ? theme->typing_attributes(dark) : plat::ValueMap();
}

plat::ValueMap KLPOrvaneEngineConfiguration::styled_attributes(ThemeAttributes attributes) const {
    const auto theme = styled_theme();
    // The member pointer names which theme method to call, so the six heading getters below share
    // one null check and one choice of appearance.
    return theme ? ((*theme).*attributes)(dark_mode()) : plat::ValueMap();
}

plat::ValueMap KLPOrvaneEngineConfiguration::h1_attributes() const {
    return styled_attributes(&KLPThemeStylesProtocol::h1_attributes);
}
plat::ValueMap KLPOrvaneEngineConfiguration::h2_attributes() const {
    return styled_attributes(&KLPThemeStylesProtocol::h2_attributes);
}
plat::ValueMap KLPOrvaneEngineConfiguration::h3_attributes() const {
    return styled_attributes(&KLPThemeStylesProtocol::h3_attributes);
}
plat::ValueMap KLPOrvaneEngineConfiguration::h4_attributes() const {
    return styled_attributes(&KLPThemeStylesProtocol::h4_attributes);
}
plat::ValueMap KLPOrvaneEngineConfiguration::h5_attributes() const {
    return styled_attributes(&KLPThemeStylesProtocol::h5_attributes);
}
plat::ValueMap KLPOrvaneEngineConfiguration::h6_attributes() const {
    return styled_attributes(&KLPThemeStylesProtocol::h6_attributes);
}
