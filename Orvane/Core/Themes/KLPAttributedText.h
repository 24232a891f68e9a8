#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/Font.h"

#include <mutex>
#include <optional>

// The look of one kind of text (body text, one heading level) in the light
// and in the dark appearance. Each field is read and written whole from any
// thread.
class KLPAttributedText {
public:
    // "Avenir-Light" at 13 points in both appearances, black on light, white
    // on dark.
    KLPAttributedText();
    KLPAttributedText(plat::Font font, plat::Color white_color, plat::Color dark_color);

    plat::Font white_font() const;
    void setWhite_font(const plat::Font& font);
    plat::Color white_color() const;
    void setWhite_color(const plat::Color& color);
    plat::Font dark_font() const;
    void setDark_font(const plat::Font& font);
    plat::Color dark_color() const;
    void setDark_color(const plat::Color& color);
    // The attribute dictionaries, once built (nothing before).
    std::optional<plat::ValueMap> white_attributes() const;
    void setWhite_attributes(const std::optional<plat::ValueMap>& attributes);
    std::optional<plat::ValueMap> dark_attributes() const;
    void setDark_attributes(const std::optional<plat::ValueMap>& attributes);

    plat::Font font(bool dark) const;
    plat::Color color(bool dark) const;
    // The font and foreground colour of the appearance as text attributes.
    // Built on the first request and then kept for the pair's life: setting
    // a font or colour later does not change a dictionary already handed out.
    plat::ValueMap attributes(bool dark);

private:
    template <class T> T locked_get(const T& field) const {
        std::lock_guard lock(m_mutex);
        return field;
    }
    template <class T> void locked_set(T& field, const T& value) {
        std::lock_guard lock(m_mutex);
        field = value;
    }

    mutable std::mutex m_mutex;
    plat::Font m_white_font;
    plat::Color m_white_color;
    plat::Font m_dark_font;
    plat::Color m_dark_color;
    std::optional<plat::ValueMap> m_white_attributes;
    std::optional<plat::ValueMap> m_dark_attributes;
};
