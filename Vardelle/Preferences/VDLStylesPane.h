#pragma once

#include "Vardelle/Preferences/VDLChangeSignal.h"
#include "Vardelle/Preferences/VDLPreferencesForm.h"
#include "Vardelle/Preferences/VDLStylesModel.h"

#include <memory>
#include <vector>

namespace plat {
class Button;
class PopUpButton;
class TextField;
} // namespace plat

class VDLColorWell;
class VDLFontFamilyPopUp;
class VDLPointsField;
class VDLSlider;
class VDLStylePreview;

// One element of the Styles pane: its title (with the note that it follows
// another element, or the reset button once it has a style of its own), its
// family, weight and size, for code, links and tags its own colour, and the
// preview. Every control shows the style settings as they are when the row
// is refreshed; every edit goes through the pane's model.
class VDLStyleRow final : public plat::View {
public:
    static constexpr double padding = 4;
    static constexpr double line_gap = 8;
    static constexpr double item_gap = 8;
    static constexpr double family_min = 130;
    static constexpr double family_max = 210;
    static constexpr double weight_width = 130;

    static std::shared_ptr<VDLStyleRow> make(std::shared_ptr<VDLStylesModel> model,
                                             const VDLStyleRowInfo& info);
    QString class_name() const override { return QStringLiteral("VDLStyleRow"); }

    const VDLStyleRowInfo& info() const { return m_info; }
    // Reads the settings into every control.
    void refresh();
    double height_for_width(double width) const;

    const std::shared_ptr<plat::TextField>& title_label() const { return m_title; }
    // Hidden while there is no note.
    const std::shared_ptr<plat::TextField>& note_label() const { return m_note; }
    // Hidden while the element has no style of its own.
    const std::shared_ptr<plat::Button>& reset_button() const { return m_reset; }
    const std::shared_ptr<VDLFontFamilyPopUp>& family_popup() const { return m_family; }
    const std::shared_ptr<plat::PopUpButton>& weight_popup() const { return m_weight; }
    const std::shared_ptr<VDLPointsField>& size_field() const { return m_size; }
    // Null for the elements without a colour of their own.
    const std::shared_ptr<plat::Button>& own_color_checkbox() const { return m_own_color; }
    const std::shared_ptr<VDLColorWell>& color_well() const { return m_well; }
    const std::shared_ptr<plat::TextField>& color_caption() const { return m_color_caption; }
    const std::shared_ptr<VDLStylePreview>& preview() const { return m_preview; }

    void layout() override;
    void viewDidChangeEffectiveAppearance() override { refresh(); }

private:
    VDLStyleRow(std::shared_ptr<VDLStylesModel> model, const VDLStyleRowInfo& info);
    void build();
    double title_height() const;

    std::shared_ptr<VDLStylesModel> m_model;
    VDLStyleRowInfo m_info;
    std::shared_ptr<plat::TextField> m_title;
    std::shared_ptr<plat::TextField> m_note;
    std::shared_ptr<plat::Button> m_reset;
    std::shared_ptr<VDLFontFamilyPopUp> m_family;
    std::shared_ptr<plat::PopUpButton> m_weight;
    std::shared_ptr<VDLPointsField> m_size;
    std::shared_ptr<plat::Button> m_own_color;
    std::shared_ptr<VDLColorWell> m_well;
    std::shared_ptr<plat::TextField> m_color_caption;
    std::shared_ptr<VDLStylePreview> m_preview;
};

// The line spacing (a slider from 1 to 2 with its value as "1.25×") and the
// paragraph spacing (whole points from 0 to 40).
class VDLSpacingRows final : public plat::View {
public:
    static constexpr double gap = 10;
    static constexpr double value_width = 48;
    static constexpr double line_height = 22;

    static std::shared_ptr<VDLSpacingRows> make(std::shared_ptr<VDLStylesModel> model);
    QString class_name() const override { return QStringLiteral("VDLSpacingRows"); }

    void refresh();
    double height_for_width(double width) const;

    const std::shared_ptr<VDLSlider>& line_slider() const { return m_slider; }
    const std::shared_ptr<plat::TextField>& line_value() const { return m_value; }
    const std::shared_ptr<VDLPointsField>& paragraph_field() const { return m_paragraph; }

    void layout() override;

private:
    explicit VDLSpacingRows(std::shared_ptr<VDLStylesModel> model);

    std::shared_ptr<VDLStylesModel> m_model;
    std::shared_ptr<plat::TextField> m_line_label;
    std::shared_ptr<VDLSlider> m_slider;
    std::shared_ptr<plat::TextField> m_value;
    std::shared_ptr<plat::TextField> m_paragraph_label;
    std::shared_ptr<VDLPointsField> m_paragraph;
};

// The Styles pane: the twelve elements in the groups Headings, Text and
// Lists, the spacings, and "Reset to Defaults". It owns its model, made
// with the pane, and redraws everything at every bump of it: an edit here
// or a change of the settings anywhere else.
class VDLStylesPane final : public VDLPreferencesForm {
public:
    static std::shared_ptr<VDLStylesPane> make();
    QString class_name() const override { return QStringLiteral("VDLStylesPane"); }

    const std::shared_ptr<VDLStylesModel>& model() const { return m_model; }
    const std::vector<std::shared_ptr<VDLStyleRow>>& rows() const { return m_rows; }
    std::shared_ptr<VDLStyleRow> row(VDLStyleElement element) const;
    const std::shared_ptr<VDLSpacingRows>& spacing() const { return m_spacing; }
    const std::shared_ptr<plat::Button>& reset_all_button() const { return m_reset_all; }

    void reset_all();
    void refresh();

private:
    VDLStylesPane();

    std::shared_ptr<VDLStylesModel> m_model;
    std::vector<std::shared_ptr<VDLStyleRow>> m_rows;
    std::shared_ptr<VDLSpacingRows> m_spacing;
    std::shared_ptr<plat::Button> m_reset_all;
    VDLChangeSignal::Subscription m_subscription;
};
