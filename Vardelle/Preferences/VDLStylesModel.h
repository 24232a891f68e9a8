#pragma once

#include "Orvane/Core/Themes/VDLStyleSettings.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Text/Color.h"
#include "Platform/UI/Appearance.h"
#include "Vardelle/Preferences/VDLChangeSignal.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One row of the Styles pane: the element it edits, its title, and what the
// preview draws (the prefix, in the paragraph's style, only for the inline
// elements). Texts are localised, except the tag's sample.
struct VDLStyleRowInfo {
    VDLStyleElement element = VDLStyleElementParagraph;
    QString title;
    QString sample;
    QString prefix;

    // Title, Heading 2, Heading 3.
    static const std::vector<VDLStyleRowInfo>& heading_rows();
    // Paragraph, Quote, Code Block, Inline Code, Link, Tag (in that order).
    static const std::vector<VDLStyleRowInfo>& text_rows();
    // Bullet, numbered and checkbox lists.
    static const std::vector<VDLStyleRowInfo>& list_rows();
    // The row of an element, from the three lists.
    static const VDLStyleRowInfo& row_for(VDLStyleElement element);
};

// The colour the Styles pane draws text in: white when dark, else a dark grey.
plat::Color style_text_color(plat::Appearance appearance);
// What an element shows while it has no colour of its own: links and tags
// the first note colour (the system link colour when there is none), the
// rest the text colour.
plat::Color style_fallback_color(VDLStyleElement element, plat::Appearance appearance);

// The model of one Styles pane. It keeps no values: every control reads the
// style settings when it is drawn, and every edit goes through the settings'
// setters with the pane's rounding and clamping, then bumps the revision so
// that the pane draws again. A change made anywhere else bumps it too, when
// the settings announce it. Main thread only.
class VDLStylesModel : public std::enable_shared_from_this<VDLStylesModel> {
public:
    // Over the shared settings, following their change announcements.
    static std::shared_ptr<VDLStylesModel> create();
    ~VDLStylesModel();
    VDLStylesModel(const VDLStylesModel&) = delete;
    VDLStylesModel& operator=(const VDLStylesModel&) = delete;

    VDLStyleSettings& settings() const { return m_settings; }
    // 0 at creation; one more for every bump.
    std::uint64_t revision() const { return m_revision; }
    // Adds one to the revision and tells the views.
    void bump_revision();

    // The weights the weight pop-up offers: the family's, with the element's
    // present weight first when the family does not offer it.
    QStringList weights_for_element(VDLStyleElement element) const;
    // Each writes only when the rounded and clamped value differs from the
    // stored one, then bumps.
    void change_family(const QString& family, VDLStyleElement element);
    void change_weight(const QString& weight, VDLStyleElement element);
    // Whole points within 6–144.
    void change_size(double points, VDLStyleElement element);
    // 1, or steps of 0.05 up to 2.
    void change_line_spacing(double factor);
    // Whole points within 0–40.
    void change_paragraph_spacing(double points);

    // The note after a row's title while the element follows another one:
    // "As the text around it" (inline elements), "As Paragraph"; none for a
    // customised element and for the headings and the paragraph.
    std::optional<QString> inherit_note(VDLStyleElement element) const;
    bool has_own_color(VDLStyleElement element) const;
    // On: the element's colour, else its fallback; off: none. Always writes.
    void toggle_own_color(bool on, VDLStyleElement element, plat::Appearance appearance);
    plat::Color shown_color(VDLStyleElement element, plat::Appearance appearance) const;
    void pick_color(const plat::Color& color, VDLStyleElement element);
    void reset_element(VDLStyleElement element);
    void reset_all();

    // After every bump.
    VDLChangeSignal changed;

private:
    explicit VDLStylesModel(VDLStyleSettings& settings);

    VDLStyleSettings& m_settings;
    std::uint64_t m_revision = 0;
    std::optional<plat::ObserverToken> m_observer;
};
