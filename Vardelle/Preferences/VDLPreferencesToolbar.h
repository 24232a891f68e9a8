#pragma once

#include "Platform/UI/View.h"

#include <QString>
#include <QStringList>

// The preferences window's toolbar: a band across the top of the pane side
// of the window, in the window's background (the unified look: no edge
// between title and toolbar), with a hairline under it. It holds no items,
// shows icons only and offers no customisation, so a click or a right-click
// on it does nothing.
class VDLPreferencesToolbar final : public plat::View {
public:
    enum class DisplayMode { IconAndLabel, IconOnly, LabelOnly };
    enum class Style { Automatic, Expanded, Preference, Unified, UnifiedCompact };

    static constexpr double height = 38;

    explicit VDLPreferencesToolbar(QString identifier);
    QString class_name() const override { return QStringLiteral("VDLPreferencesToolbar"); }

    const QString& toolbar_identifier() const { return m_identifier; }
    bool allows_user_customization() const { return m_allows_customization; }
    void set_allows_user_customization(bool allows) { m_allows_customization = allows; }
    DisplayMode display_mode() const { return m_display_mode; }
    void set_display_mode(DisplayMode mode) { m_display_mode = mode; }
    Style style() const { return m_style; }
    void set_style(Style style);
    // The identifiers of the items, in order.
    const QStringList& items() const { return m_items; }

    bool isOpaque() const override { return true; }
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    // A click leaves the window where it is; there is nothing to customise.
    void mouseDown(const plat::Event& e) override;
    std::shared_ptr<plat::Menu> menuForEvent(const plat::Event& e) override;

private:
    QString m_identifier;
    bool m_allows_customization = true;
    DisplayMode m_display_mode = DisplayMode::IconAndLabel;
    Style m_style = Style::Automatic;
    QStringList m_items;
};
