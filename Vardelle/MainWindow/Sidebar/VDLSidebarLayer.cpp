/*
 * Keeps a tree of sidebar layers in step with the platform layers they own, and carries layout,
 * scale, hit tests and clicks through it. Layout comes from the platform layer through a back
 * pointer that the constructor sets and the destructor clears. Scale changes run down the tree,
 * while an unhandled click runs up it. The text and symbol layers are non-interactive leaves that
 * put a string or a tinted bitmap into their platform layer.
 */
#include "Vardelle/MainWindow/Sidebar/VDLSidebarLayer.h"

#include "Platform/Text/SymbolImage.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <algorithm>
#include <cmath>

namespace {

// Makes whole numbers show a fraction in the log: 14 becomes "14.0", while 14.5 and exponent forms
// such as "1e+20" stay as they are.
QString decimal_with_fraction(double value) {
    QString text = QString::number(value, 'g', 15);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

void VDLSidebarCALayer::layoutSublayers() {
    plat::Layer::layoutSublayers();
    if (owner)
        owner->layout_sublayers();
}

void VDLSidebarCATextLayer::layoutSublayers() {
    plat::TextLayer::layoutSublayers();
    if (owner)
        owner->layout_sublayers();
}

VDLSidebarLayer::VDLSidebarLayer() : VDLSidebarLayer(std::make_shared<VDLSidebarCALayer>()) {}

// Only a platform layer that is also a VDLSidebarOwned gets the back pointer; with another kind,
// layout_sublayers is not called from the platform's pass.
VDLSidebarLayer::VDLSidebarLayer(std::shared_ptr<plat::Layer> ca_layer) : m_ca_layer(std::move(ca_layer)) {
    m_ca_layer->setAnchorPoint({0, 0});
    if (auto* owned = dynamic_cast<VDLSidebarOwned*>(m_ca_layer.get()))
        owned->owner = this;
}

VDLSidebarLayer::~VDLSidebarLayer() {
    if (auto* owned = dynamic_cast<VDLSidebarOwned*>(m_ca_layer.get()))
        owned->owner = nullptr;
}

// Changes both trees together, so their order stays the same. Adding a child again to the same
// parent moves it to the top. The parent link needs this object to be held by a shared_ptr
// already, so children can't be added from a constructor.
void VDLSidebarLayer::add_sublayer(const std::shared_ptr<VDLSidebarLayer>& child) {
    if (!child || child.get() == this)
        return;
    child->remove_from_superlayer();
    m_sublayers.push_back(child);
    child->m_superlayer = weak_from_this();
    m_ca_layer->addSublayer(child->m_ca_layer);
}

void VDLSidebarLayer::remove_from_superlayer() {
    const auto parent = m_superlayer.lock();
    if (!parent)
        return;
    // The parent may hold the last reference to this layer.
    const auto keep = shared_from_this();
    auto& siblings = parent->m_sublayers;
    siblings.erase(
        std::remove_if(siblings.begin(), siblings.end(),
                       [this](const std::shared_ptr<VDLSidebarLayer>& each) { return each.get() == this; }),
        siblings.end());
    m_superlayer.reset();
    m_ca_layer->removeFromSuperlayer();
}

void VDLSidebarLayer::set_contents_scale(double scale) {
    m_ca_layer->setContentsScale(scale);
    // The call is virtual, so a symbol layer deeper down also redraws its bitmap.
    for (const auto& child : m_sublayers)
        child->set_contents_scale(scale);
}

// The point stays in the reference layer's coordinates all the way down, and each layer converts
// it for itself. A child that sticks out of its parent can't be hit there, since the parent's
// bounds are tested first.
VDLSidebarLayer* VDLSidebarLayer::hit_test(plat::Point point, const plat::Layer* reference) {
    if (m_ca_layer->isHidden() || m_ca_layer->opacity() <= 0.01)
        return nullptr;
    const plat::Point local = m_ca_layer->convertPoint_fromLayer(point, reference);
    if (!m_ca_layer->containsPoint(local))
        return nullptr;
    // Last added is drawn on top, so it is asked first.
    for (auto it = m_sublayers.rbegin(); it != m_sublayers.rend(); ++it)
        if (auto* hit = (*it)->hit_test(point, reference))
            return hit;
    return user_interaction_enabled ? this : nullptr;
}

// Climbs until an override handles the click; past the root the answer is false.
bool VDLSidebarLayer::mouse_down(const plat::Event& event, plat::Point point) {
    auto* parent = superlayer();
    return parent ? parent->mouse_down(event, point) : false;
}

// The base is given a text layer, which is what makes the unchecked cast in text_layer() valid.
VDLSidebarTextLayer::VDLSidebarTextLayer(const plat::Font& font_, std::optional<plat::Color> foreground)
    : VDLSidebarLayer(std::make_shared<VDLSidebarCATextLayer>()), font(font_) {
    auto& text = text_layer();
    text.setTruncationMode(plat::TextLayerTruncation::End);
    text.setAlignmentMode(plat::TextLayerAlignment::Left);
    text.setFont(font);
    text.setFontSize(font.point_size());
    if (foreground)
        text.setForegroundColor(*foreground);
    user_interaction_enabled = false;
}

std::optional<QString> VDLSidebarTextLayer::current_text() const {
    // A text layer always holds a plain string (possibly empty).
    return text_layer().string();
}

// A measured width of 41.3 gives 42 + 2 = 44; an empty text gives just the 2.
double VDLSidebarTextLayer::text_width() const {
    if (text_layer().string().isEmpty())
        return 2;
    return std::ceil(text_layer().preferredFrameSize().width) + 2;
}

VDLSidebarSymbolLayer::VDLSidebarSymbolLayer() {
    ca_layer()->setContentsGravity(plat::ContentsGravity::ResizeAspect);
    user_interaction_enabled = false;
}

// Draws at twice the size when the layer has no scale yet. Without a name, or when rasterising
// fails, the contents are cleared so that no earlier symbol stays visible.
void VDLSidebarSymbolLayer::render_symbol() {
    const double scale = ca_layer()->contentsScale() > 0 ? ca_layer()->contentsScale() : 2.0;
    std::optional<plat::Image> image;
    if (symbol_name)
        image = rasterize_symbol(*symbol_name, point_size, weight, tint, scale);
    ca_layer()->setContents(image ? *image : plat::Image());
    has_contents = image.has_value();
}

void VDLSidebarSymbolLayer::set_contents_scale(double scale) {
    // The base stores the new scale first, because render_symbol reads it back from the layer.
    VDLSidebarLayer::set_contents_scale(scale);
    render_symbol();
}

std::optional<plat::Image> rasterize_symbol(const QString& name, double point_size, plat::FontWeight weight,
                                            const plat::Color& tint, double scale) {
    // The size is looked up first so that an unknown name and a failed bitmap get different log
    // lines; the second one reports the size.
    const auto size = plat::symbol_size(name, point_size);
    if (!size) {
        QVRLogger::app_log().error(QStringLiteral("sidebar symbol missing: ") + name);
        return std::nullopt;
    }
    auto image = plat::symbol_image(name, point_size, weight, scale);
    if (!image) {
        QVRLogger::app_log().error(QStringLiteral("sidebar symbol bitmap failed: ") + name +
                                   QStringLiteral(" (") + decimal_with_fraction(size->width) +
                                   QStringLiteral(", ") + decimal_with_fraction(size->height) + u')');
        return std::nullopt;
    }
    return image->tinted(tint);
}
