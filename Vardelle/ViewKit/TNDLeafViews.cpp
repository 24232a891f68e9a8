/*
 * Implements the small kit layers that larger views are built from: the root host, hover and drag
 * layers, the dark mode image, the label, and a controller's view. Layout changes that must keep
 * up with a window or a pointer run inside a transaction with implicit animations turned off. The
 * drag layer turns successive pointer positions into steps, limits them to its superlayer and then
 * reports the move. The label keeps its text layer matched to the scale and appearance of its
 * host.
 */
#include "Vardelle/ViewKit/TNDLeafViews.h"

#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/Font.h"
#include "Platform/UI/Event.h"

namespace {

constexpr std::uint32_t kSizable = plat::LayerWidthSizable | plat::LayerHeightSizable;

// Changes made at once, without implicit animations.
struct ImmediateTransaction {
    // Commits in the destructor, so begin and commit stay paired on an early return too. Actions
    // are disabled after begin() because the setting belongs to the transaction then open.
    ImmediateTransaction() {
        plat::LayerTransaction::begin();
        plat::LayerTransaction::setDisableActions(true);
    }
    ~ImmediateTransaction() { plat::LayerTransaction::commit(); }
};

} // namespace

// ---------------------------------------------------------------- host

void TNDHostView::setup() {
    setAutoresizingMask(kSizable);
    setMasksToBounds(true);
    setContentsScale(2.0);
    setDelegate(std::weak_ptr<plat::LayerDelegate>(shared_view()));
    disable_implicit_animation = true;
    listen_bounds_changes();
}

void TNDHostView::bounds_changed() {
    ImmediateTransaction immediate;
    // A separate first pass, so that one foreign layer stops the layout before any sublayer has
    // been resized.
    for (const auto& sub : sublayers()) {
        if (!dynamic_cast<TNDView*>(sub.get()))
            return; // a level of mixed layers is not the kit's to lay out
    }
    for (const auto& sub : sublayers()) {
        // Both sizable bits are required; a layer that is only width-sizable keeps its frame.
        // Frames that already match are not set again.
        if ((sub->autoresizingMask() & kSizable) == kSizable && sub->frame() != bounds())
            sub->setFrame(bounds());
    }
}

void TNDHostView::resizeSublayersWithOldSize(plat::Size old_size) {
    // Opened around the inherited call, so the frames it sets from the sublayers' masks fall
    // inside the transaction.
    ImmediateTransaction immediate;
    TNDView::resizeSublayersWithOldSize(old_size);
}

// ---------------------------------------------------------------- hover

void TNDOverView::set_hover(bool hover) {
    hovering = hover;
    if (hover_block)
        hover_block(*this, hover);
}

// ---------------------------------------------------------------- drag

plat::Point TNDDragView::clamp_origin(plat::Point origin) const {
    if (canDragOutOfSuperYiew)
        return origin;
    // The near limit is applied first and the far one second, so the far one wins. For a view 30
    // wide in a superlayer 100 wide, x = 90 becomes 70 and x = -5 becomes 0; a view 120 wide ends
    // at -20.
    origin.x = std::max(origin.x, 0.0);
    origin.y = std::max(origin.y, 0.0);
    if (const plat::Layer* super = superlayer()) {
        const plat::Rect mine = frame();
        const plat::Rect theirs = super->frame();
        origin.y = std::min(origin.y, theirs.height() - mine.height());
        origin.x = std::min(origin.x, theirs.width() - mine.width());
    }
    return origin;
}

void TNDDragView::drag_began(const TNDEvent& e) {
    my_is_dragging = true;
    my_startDragPoint = e.ns_event.locationInWindow();
    // Gives the first mouse_dragged a point to measure from; without it the view would jump by the
    // distance from the previous drag's last point.
    my_previousDragPoint = my_startDragPoint;
}

void TNDDragView::mouse_dragged(const TNDEvent& e) {
    // Window coordinates grow downwards like the hosted layers, so the step
    // is the pointer's move as it is.
    const plat::Point p = e.ns_event.locationInWindow();
    double dx = p.x - my_previousDragPoint.x;
    double dy = p.y - my_previousDragPoint.y;
    // Stored before the axis filter and the clamp, so movement beyond an edge is not saved up. If
    // the pointer goes 20 points past the limit and comes back 5, the view moves back 5 at once.
    my_previousDragPoint = p;
    if (drag_type == tnd_drag::vertical)
        dx = 0;
    if (drag_type == tnd_drag::horizontal)
        dy = 0;
    {
        // The inner scope commits before the block and the delegate are called, so their own layer
        // changes are not part of this transaction.
        ImmediateTransaction immediate;
        const plat::Rect f = frame();
        const plat::Point origin = clamp_origin({f.x() + dx, f.y() + dy});
        setFrame({origin.x, origin.y, f.width(), f.height()});
    }
    if (dragged_block)
        dragged_block(*this);
    if (auto delegate = drag_delegatex.lock())
        delegate->drag_view_moved(*this);
}

// ---------------------------------------------------------------- images

void TNDDarkModeImageView::appearance_changed() {
    // Assigning the image fields does not change what is shown; the choice between them is made
    // here.
    setContents(dark_mode && !darkmode_image.is_null() ? darkmode_image : image);
}

// ---------------------------------------------------------------- label

plat::AttributedString TNDTextLayer::attributed_string() const {
    // An attributed string set on the layer wins over the plain string and its font.
    if (const auto& attributed = attributedString())
        return *attributed;
    if (string().isEmpty())
        return plat::AttributedString();
    const plat::Font shown = font().is_null() ? plat::Font::system(11) : font();
    plat::AttributeDictionary attributes;
    // The font is the sole attribute, so the size is the font's own and the layer's separate font
    // size is not consulted.
    attributes.insert(plat::AttributeKey::Font, plat::font_value(shown));
    return plat::AttributedString(string(), attributes);
}

TNDLabelView::TNDLabelView() : text_layer(TNDTextLayer::layer()) {}

void TNDLabelView::finish_init() {
    TNDView::finish_init();
    setup_label();
}

void TNDLabelView::setup_label() {
    text_layer->setName(QStringLiteral("TNDLabelView"));
    text_layer->setContentsScale(2.0);
    // Must come before constrain_text_layer, whose constraints refer to the superlayer.
    addSublayer(text_layer);
    const plat::Font font = plat::Font::system(11);
    text_layer->setFont(font);
    text_layer->setFontSize(font.point_size());
    text_layer->setTruncationMode(plat::TextLayerTruncation::End);
    constrain_text_layer();
    apply_text_color();
}

void TNDLabelView::constrain_text_layer() {
    // Managers already in place are kept. The four constraints then tie each edge of the text
    // layer to the same edge of the label, so the text follows every resize.
    if (!layoutManager())
        setLayoutManager(plat::ConstraintLayoutManager::layoutManager());
    if (!text_layer->layoutManager())
        text_layer->setLayoutManager(plat::ConstraintLayoutManager::layoutManager());
    const QString super = QStringLiteral("superlayer");
    using A = plat::ConstraintAttribute;
    for (A attribute : {A::MinX, A::MaxX, A::MinY, A::MaxY})
        text_layer->addConstraint(plat::Constraint::constraintWithAttribute(attribute, super, attribute));
}

void TNDLabelView::apply_text_color() {
    if (!custom_color)
        text_layer->setForegroundColor(plat::Color::white(dark_mode ? 1.0 : 0.0));
}

void TNDLabelView::refresh_dark_mode() {
    // Read before colouring, because apply_text_color picks white or black from dark_mode.
    dark_mode = is_dark_appearance();
    apply_text_color();
}

void TNDLabelView::update_scale_and_appearance() {
    const double scale = host_backing_scale();
    setContentsScale(scale);
    dark_mode = is_dark_appearance();
    // The text layer is not a TNDView and has no such update of its own, so the label passes the
    // scale on.
    text_layer->setContentsScale(scale);
    apply_text_color();
}

// ---------------------------------------------------------------- controller

void TNDViewControllerView::appearance_changed() {
    // The controller recolours itself through its own hooks; the view only
    // makes sure it is still there.
    (void)controller.lock();
}

const std::shared_ptr<TNDViewControllerView>& TNDViewController::view() {
    if (!m_view) {
        m_view = TNDView::make<TNDViewControllerView>();
        // The controller must already be owned by a shared_ptr at the first call; otherwise this
        // weak pointer is empty, and later calls do not fill it. Being weak, it does not keep its
        // owner alive in a cycle.
        m_view->controller = weak_from_this();
    }
    return m_view;
}
