/*
 * Covers a locked note with a blurred picture of itself and lets the user through once the right
 * password is entered. The root view paints that picture, swallows mouse events and sends the
 * focus to the password field, while the controller builds the fields and judges what is typed.
 * Return in the field leads to `control_textView_doCommandBySelector`, which checks the waiting
 * time, then the password, and then either tells the delegate or shows the error. The view must be
 * loaded before its fields exist, so the methods that can be called earlier test for that.
 */
#include "Vardelle/Editor/KLPCoverLockViewController.h"

#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Views/KLPControllerView.h"
#include "Orvane/Core/Views/KLPTextField.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Text/Color.h"
#include "Platform/Text/ImageEffects.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/LayoutConstraint.h"
#include "Platform/UI/NativeCover.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Editor/KLPLockSheetLayout.h"
#include "Vardelle/Editor/KLPLockViewControllerProtocols.h"

namespace {

// The three rows hang on the password field, which is centred in the cover. With its centre at
// height 300 the field spans 280 to 320, the error row 330 to 352 and the description 235 to 275.
constexpr double kFieldWidth = 200;
constexpr double kFieldHeight = 40;
constexpr double kErrorGap = 10;
constexpr double kErrorHeight = 22;
constexpr double kErrorRight = 40;
constexpr double kDescWidth = 300;
constexpr double kDescHeight = 40;
constexpr double kDescGap = 5;
constexpr double kBackdropSaturation = 2.0;
constexpr double kBackdropBlurRadius = 30.0;

void activate(const std::shared_ptr<plat::LayoutConstraint>& constraint) {
    constraint->setActive(true);
}

// The cover's root view. It paints the note below it over-saturated and
// blurred past reading (taken once when the cover appears and again when
// its size changes: the note cannot change under it), and keeps every
// click for itself: a click anywhere puts the focus in the password field
// rather than reaching the editor below.
class KLPCoverView : public KLPControllerView {
public:
    using KLPControllerView::KLPControllerView;
    // The pending backdrop request is filed under this view's address, so it is withdrawn before
    // that address can belong to another object.
    ~KLPCoverView() override { plat::MainQueue::shared().cancel_previous_perform_requests(this); }
    QString class_name() const override { return QStringLiteral("KLPCoverView"); }
    // Weak, because the controller owns this view; a strong pointer back would keep both alive for
    // good.
    std::weak_ptr<KLPCoverLockViewController> cover;
    const plat::Image& backdrop() const { return m_backdrop; }

    // The opaque fill comes first, so the note stays hidden even before a backdrop has been taken.
    // The picture is stretched to the bounds, which also covers the moment between a size change
    // and the new rendering.
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override {
        context.setFillColor(plat::Color::system(plat::SystemColor::ControlBackground));
        context.fillRect(dirty);
        if (!m_backdrop.is_null())
            context.drawImage(m_backdrop, bounds());
    }
    void mouseDown(const plat::Event&) override { focus(); }
    void mouseDragged(const plat::Event&) override {}
    void mouseUp(const plat::Event&) override {}
    void rightMouseDown(const plat::Event&) override { focus(); }
    void rightMouseUp(const plat::Event&) override {}
    void scrollWheel(const plat::Event&) override {}
    void viewDidMoveToWindow() override {
        KLPControllerView::viewDidMoveToWindow();
        focus();
        schedule_backdrop();
    }
    void viewDidChangeFrameSize(plat::Size old_size) override {
        KLPControllerView::viewDidChangeFrameSize(old_size);
        schedule_backdrop();
    }

    // Renders the views below the cover (its earlier siblings) into one
    // picture of the cover's size, then applies the two effects.
    void take_backdrop() {
        plat::View* below = superview();
        const plat::Rect area = frame();
        // With no superview or less than one point of area there is nothing to render, and the old
        // picture is dropped; drawing then shows the plain background.
        if (!below || area.size.width < 1 || area.size.height < 1) {
            m_backdrop = plat::Image();
            return;
        }
        std::unique_ptr<plat::BitmapContext> picture = bitmapImageRepForCachingDisplayInRect(bounds());
        plat::GraphicsContext& context = picture->context();
        context.setFillColor(plat::Color::system(plat::SystemColor::ControlBackground));
        context.fillRect({{0, 0}, area.size});
        for (const std::shared_ptr<plat::View>& sibling : below->subviews()) {
            // Subviews are ordered from back to front, so stopping here leaves out the cover and
            // whatever lies above it. Drawing the cover too would blend its previous backdrop and
            // its fields into the new picture.
            if (sibling.get() == this)
                break;
            if (sibling->isHidden() || sibling->bounds().size.width < 1 || sibling->bounds().size.height < 1)
                continue;
            // Each sibling is rendered at the scale of the whole picture, so its pixels match when
            // the two are combined.
            std::unique_ptr<plat::BitmapContext> part =
                sibling->bitmapImageRepForCachingDisplayInRect(sibling->bounds(), picture->scale());
            sibling->cacheDisplayInRect(sibling->bounds(), *part);
            const plat::Rect at = sibling->frame();
            // Both frames are in the superview's coordinates, while the picture starts at the
            // cover's corner. For a cover at (100, 50), a sibling at (120, 80) is drawn at (20,
            // 30).
            context.drawImage(part->image(),
                              {{at.origin.x - area.origin.x, at.origin.y - area.origin.y}, at.size});
        }
        picture->finish();
        m_backdrop =
            plat::image_saturated_and_blurred(picture->image(), kBackdropSaturation, kBackdropBlurRadius);
        setNeedsDisplay(true);
    }

private:
    void focus() {
        if (const auto controller = cover.lock())
            controller->focus_password();
    }
    // On the next turn, once: a burst of size changes renders once.
    void schedule_backdrop() {
        // The block holds the view weakly, so a waiting request neither keeps a removed cover
        // alive nor touches a destroyed one.
        const std::weak_ptr<plat::Responder> weak = weak_from_this();
        plat::MainQueue::shared().perform_after(this, "backdrop", plat::Clock::Duration::zero(), [weak] {
            if (const auto self = std::static_pointer_cast<KLPCoverView>(weak.lock()))
                self->take_backdrop();
        });
    }

    plat::Image m_backdrop;
};

} // namespace

KLPCoverLockViewController::KLPCoverLockViewController() = default;
KLPCoverLockViewController::~KLPCoverLockViewController() = default;

void KLPCoverLockViewController::loadView() {
    auto root = std::make_shared<KLPCoverView>();
    root->setNamex(class_name());
    root->setView_controller(std::dynamic_pointer_cast<KLPViewControllerProtocol>(shared()));
    // Set before the view can enter a window, since `viewDidMoveToWindow` asks for the focus
    // through this pointer.
    root->cover = std::static_pointer_cast<KLPCoverLockViewController>(shared());
    root->setWantsLayer(true);
    // The note's pages (tables, formulas, charts, code) are native widgets
    // drawn above the window's views: they leave the cover's area to it.
    plat::set_covers_native_widgets(*root, true);
    setView(root);
}

void KLPCoverLockViewController::load_controller_interface() {
    const std::shared_ptr<plat::View> root = view();
    if (auto* cover_view = dynamic_cast<KLPControllerView*>(root.get()))
        cover_view->setArrow_cursor(true);
    KLPFontsManager& fonts = KLPFontsManager::shared();

    // The password field is built first because the other two are anchored to its edges. Each
    // field is added to the root before its constraints are activated: a constraint needs both of
    // its views in one hierarchy.
    m_pswd_field = std::make_shared<plat::TextField>();
    m_pswd_field->setSecure(true);
    m_pswd_field->setEditable(true);
    m_pswd_field->setFont(fonts.fontWithName(QStringLiteral("Avenir heavy"), 21));
    m_pswd_field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    // This routes the field's key commands to `control_textView_doCommandBySelector`; without it
    // Return would never test the password.
    m_pswd_field->setDelegate(std::dynamic_pointer_cast<plat::TextFieldDelegate>(shared()));
    // Otherwise the constraints generated from the autoresizing mask would conflict with the ones
    // set below.
    m_pswd_field->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(m_pswd_field);
    activate(m_pswd_field->widthAnchor().constraintEqualToConstant(kFieldWidth));
    activate(m_pswd_field->heightAnchor().constraintEqualToConstant(kFieldHeight));
    activate(m_pswd_field->centerXAnchor().constraintEqualToAnchor(root->centerXAnchor()));
    activate(m_pswd_field->centerYAnchor().constraintEqualToAnchor(root->centerYAnchor()));

    m_error_field = std::make_shared<KLPTextField>();
    m_error_field->setEditable(false);
    m_error_field->setFont(fonts.fontWithName(QStringLiteral("Avenir heavy"), 13));
    m_error_field->setBordered(false);
    m_error_field->setTextColor(plat::Color::system(plat::SystemColor::SystemRed));
    m_error_field->setDrawsBackground(false);
    m_error_field->setStringValue(KLPLocalizedString(QStringLiteral("Invalid Password")));
    m_error_field->setHidden(true);
    m_error_field->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(m_error_field);
    activate(m_error_field->leftAnchor().constraintEqualToAnchor(m_pswd_field->leftAnchor()));
    // The negative constant moves the edge inward, to 40 points from the cover's right side. The
    // row therefore grows with the cover, which leaves room for the waiting message, longer than
    // the 200 points of the field above.
    activate(m_error_field->rightAnchor().constraintEqualToAnchor(root->rightAnchor(), -kErrorRight));
    activate(m_error_field->heightAnchor().constraintEqualToConstant(kErrorHeight));
    activate(m_error_field->topAnchor().constraintEqualToAnchor(m_pswd_field->bottomAnchor(), kErrorGap));

    m_desc_field = std::make_shared<KLPTextField>();
    m_desc_field->setBordered(false);
    m_desc_field->setEditable(false);
    m_desc_field->setSelectable(false);
    m_desc_field->setDrawsBackground(false);
    m_desc_field->setStringValue(KLPLocalizedString(QStringLiteral("Enter password to unlock")));
    m_desc_field->setFont(fonts.fontWithName(QStringLiteral("Avenir heavy"), 17));
    m_desc_field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    m_desc_field->setAlignment(plat::TextAlignment::Center);
    m_desc_field->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(m_desc_field);
    activate(m_desc_field->widthAnchor().constraintEqualToConstant(kDescWidth));
    activate(m_desc_field->heightAnchor().constraintEqualToConstant(kDescHeight));
    activate(m_desc_field->centerXAnchor().constraintEqualToAnchor(root->centerXAnchor()));
    activate(m_desc_field->bottomAnchor().constraintEqualToAnchor(m_pswd_field->topAnchor(), -kDescGap));
}

void KLPCoverLockViewController::refresh_backdrop() {
    if (auto* cover_view = dynamic_cast<KLPCoverView*>(view().get()))
        cover_view->take_backdrop();
}

plat::Image KLPCoverLockViewController::backdrop() const {
    // Asking for `view()` could load the view, so a cover that was never shown answers with an
    // empty image instead. The const_cast below is needed because `view()` is not a const method.
    if (!isViewLoaded())
        return {};
    const auto* cover_view =
        dynamic_cast<const KLPCoverView*>(const_cast<KLPCoverLockViewController*>(this)->view().get());
    return cover_view ? cover_view->backdrop() : plat::Image();
}

void KLPCoverLockViewController::focus_password() {
    // The field is missing until `load_controller_interface` has run, and the root view may ask
    // for the focus before that.
    if (!isViewLoaded() || !m_pswd_field)
        return;
    // Without a window there is no focus to give. A field that is already first responder is left
    // alone.
    if (plat::Window* window = view()->window(); window && window->firstResponder() != m_pswd_field.get())
        window->makeFirstResponder(m_pswd_field.get());
}

bool KLPCoverLockViewController::control_textView_doCommandBySelector(plat::TextField& field,
                                                                      const QString& selector) {
    // Compared without the trailing colon, in the normalized form. Returning false leaves other
    // commands to the field's usual handling.
    if (plat::normalized_action(selector) != QLatin1String("insertNewline"))
        return false;
    m_error_field->setHidden(true);
    // The wait is tested before the password: with 20 seconds left, even the right password is
    // turned away, and the try is not counted as a failure. The typed text stays in the field.
    // Without an attempts object there is no wait.
    if (const double wait = m_attempts ? m_attempts->wait_seconds() : 0; wait > 0) {
        KLPLockSheetLayout::show_error(*m_error_field, KLPLockSheetLayout::wait_message(wait));
        return true;
    }
    if (!m_verify.matches(KLPLockSheetLayout::trimmed_value(field))) {
        // The failure is recorded before the message appears, so the next Return already meets any
        // wait it causes.
        if (m_attempts)
            m_attempts->failed();
        failed_verify();
        return true;
    }
    // Reported before the delegate is called, because that call may take the cover apart.
    if (m_attempts)
        m_attempts->succeeded();
    // The delegate takes this cover away: keep it alive until the call ends.
    const auto keep = shared();
    // The delegate is held weakly; if it is gone the cover stays, though Return still counts as
    // handled. The tag is passed back unchanged, so the delegate can tell which request was
    // unlocked.
    if (const auto delegate = cover_lock_delegatex())
        delegate->success_unlock(m_verify_tag);
    return true;
}

// Reached for a wrong password, not for one refused during a wait, so only a password that was
// really tested is erased.
void KLPCoverLockViewController::failed_verify() {
    KLPLockSheetLayout::show_error(*m_error_field, QStringLiteral("Invalid Password"));
    // The wrong password goes, so that the next one is typed afresh rather
    // than after it.
    m_pswd_field->setStringValue(QString());
}
