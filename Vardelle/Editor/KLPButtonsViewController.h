#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"
#include "Orvane/Core/Views/KLPDocViewController.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class KLPActionObject;
class KLPBaseDocumentInfoProtocol;
class KLPButton;

namespace plat {
class LayoutConstraint;
class View;
} // namespace plat

// The column of small image buttons beside a note's editor, one per
// formatting or insertion command. It shows only as many buttons as fit the
// height the main view controller gives it; each button sends its command
// along the responder chain to the editor, except Share, which opens the
// share menu under itself. Main thread only; made with std::make_shared.
class KLPButtonsViewController : public KLPDocViewController {
public:
    static constexpr double button_size = 30;
    static constexpr double spacing = 1;
    // The column's opacity while the pointer is elsewhere.
    static constexpr double resting_alpha = 0.5;
    static constexpr std::uint64_t not_fitted = std::numeric_limits<std::int64_t>::max();
    // The command types of the column, in order.
    static const QList<KLPActionType>& action_types();

    KLPButtonsViewController();
    ~KLPButtonsViewController() override;
    QString class_name() const override { return QStringLiteral("KLPButtonsViewController"); }

    void loadView() override;
    void load_controller_interface() override;
    void viewDidChangeEffectiveAppearance() override;
    void mouseEntered(const plat::Event& e) override;
    void mouseExited(const plat::Event& e) override;

    // `key` is the object of "settings_changed": "pref_actions" rebuilds.
    void settings_changed_noty(const QString& key);
    void prepare_stack_view();
    // Shows the buttons that fit `height` points (none for 0 or less).
    void fit_to_height(double height);
    void apply_fit();
    void check_dark_mode_buttons();
    // Opens the "Share As" menu of the note under the button: the main
    // window installs it (share_format_menu); without it the framework's
    // share command runs on the note's text view.
    void share_clicked(plat::UserInterfaceItem* sender);
    using ShareFormatMenu = std::function<void(plat::UserInterfaceItem* button,
                                               const std::shared_ptr<KLPBaseDocumentInfoProtocol>& document)>;
    static ShareFormatMenu& share_format_menu();

    const std::vector<std::shared_ptr<KLPButton>>& my_buttons() const { return m_my_buttons; }
    const std::shared_ptr<plat::View>& stack_view() const { return m_stack_view; }
    const std::shared_ptr<plat::LayoutConstraint>& h_anchor() const { return m_h_anchor; }
    double available_height() const { return m_available_height; }
    std::uint64_t fitted_count() const { return m_fitted_count; }
    // The command a button runs.
    static std::shared_ptr<KLPActionObject> action_of(const KLPButton& button);

private:
    std::shared_ptr<plat::View> m_stack_view;
    std::vector<std::shared_ptr<KLPButton>> m_my_buttons;
    std::shared_ptr<plat::LayoutConstraint> m_h_anchor;
    double m_available_height = -1;
    std::uint64_t m_fitted_count = not_fitted;
};
