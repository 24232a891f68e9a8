/*
 * A button that shows the title of a menu item and opens its menu on mouse down. The selection is
 * an index into the menu, -1 for none, and selectItemAtIndex keeps the items' check marks in step
 * with it. After a choice the item's own action is sent first, then a pop-up selects the item, and
 * last the button sends its action. A pull-down leaves the selection alone and shows its first
 * item's title as a label.
 */
#include "Platform/UI/PopUpButton.h"

#include "Platform/Text/Color.h"
#include "Platform/UI/Application.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// Width kept free at the right for the chevron; measuring and drawing both use it and must agree.
constexpr double kArrowRoom = 22;
constexpr double kPadding = 8;

} // namespace

PopUpButton::PopUpButton(Rect frame, bool pulls_down)
    : Control(frame), m_menu(std::make_shared<Menu>()), m_pulls_down(pulls_down) {
    // Items added by title carry no action, so enabling them by who handles their action would not
    // suit this menu.
    m_menu->setAutoenablesItems(false);
}

void PopUpButton::setMenu(const std::shared_ptr<Menu>& menu) {
    // A null menu becomes an empty one, so the other methods can use m_menu unchecked.
    m_menu = menu ? menu : std::make_shared<Menu>();
    m_selected = m_pulls_down || m_menu->numberOfItems() == 0 ? -1 : 0;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void PopUpButton::setPullsDown(bool pulls_down) {
    m_pulls_down = pulls_down;
    if (pulls_down)
        m_selected = -1;
    setNeedsDisplay(true);
}

void PopUpButton::addItemWithTitle(const QString& title) {
    // Titles are unique in a pop-up: an existing one moves to the end.
    if (auto existing = m_menu->itemWithTitle(title))
        m_menu->removeItem(existing.get());
    m_menu->addItemWithTitle(title, {});
    // The first item added to an empty pop-up becomes the selected one.
    if (m_selected < 0 && !m_pulls_down)
        m_selected = 0;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void PopUpButton::addItemsWithTitles(const QStringList& titles) {
    for (const auto& t : titles)
        addItemWithTitle(t);
}

void PopUpButton::removeAllItems() {
    m_menu->removeAllItems();
    m_selected = -1;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

QStringList PopUpButton::itemTitles() const {
    QStringList titles;
    for (const auto& item : m_menu->items())
        titles.append(item->title());
    return titles;
}

std::shared_ptr<MenuItem> PopUpButton::selectedItem() const {
    return m_menu->itemAtIndex(m_selected);
}

QString PopUpButton::titleOfSelectedItem() const {
    auto item = selectedItem();
    return item ? item->title() : QString();
}

// An index out of range clears the selection: with three items, 3 gives -1 and turns every item
// off. No action is sent, so code can select without triggering the receiver.
void PopUpButton::selectItemAtIndex(int index) {
    m_selected = index >= 0 && index < m_menu->numberOfItems() ? index : -1;
    for (int i = 0; i < m_menu->numberOfItems(); ++i)
        m_menu->itemAtIndex(i)->setState(i == m_selected ? ControlStateValue::On : ControlStateValue::Off);
    setNeedsDisplay(true);
}

void PopUpButton::selectItem(const MenuItem* item) {
    selectItemAtIndex(m_menu->indexOfItem(item));
}

bool PopUpButton::selectItemWithTitle(const QString& title) {
    auto item = m_menu->itemWithTitle(title);
    // Runs with null too when no title matches, so a false result does not mean the selection was
    // left alone.
    selectItem(item.get());
    return item != nullptr;
}

// std::any has no comparison of its own, so the caller supplies the test; the first match wins.
int PopUpButton::indexOfItemWithRepresentedObject(const std::function<bool(const std::any&)>& matches) const {
    for (int i = 0; i < m_menu->numberOfItems(); ++i)
        if (matches(m_menu->itemAtIndex(i)->representedObject()))
            return i;
    return -1;
}

// Measures the widest title rather than the selected one, so the width stays put as the selection
// changes. A widest title of 41.3 gives 41.3 + 8 + 22 = 71.3, rounded up to 72.
Size PopUpButton::intrinsicContentSize() const {
    double widest = 0;
    for (const auto& item : m_menu->items())
        widest = std::max(widest, string_size(item->title(), font()).width);
    return {std::ceil(widest + kPadding + kArrowRoom), 22};
}

void PopUpButton::itemChosen(const MenuItem* item) {
    if (!item)
        return;
    // Selecting comes before sending, so that the receiver already reads the new selection.
    if (!m_pulls_down)
        selectItem(item);
    sendAction();
}

void PopUpButton::mouseDown(const Event&) {
    if (!isEnabled() || m_menu->numberOfItems() == 0)
        return;
    // The call below returns only after the menu closes, and handlers run meanwhile; this
    // reference keeps the button alive until the end.
    auto keep = shared();
    const MenuItem* positioned = m_pulls_down ? nullptr : selectedItem().get();
    // A pull-down opens at the edge y = height, while a pop-up lays its selected item over the
    // button.
    const Point at = m_pulls_down ? Point{0, bounds().height()} : Point{0, 0};
    auto chosen = m_menu->popUpMenuChoosingItem(positioned, at, this);
    if (!chosen)
        return;
    // Choosing sent nothing yet, so the item's action is sent here. It goes through the menu that
    // owns the item, which may be a submenu.
    if (Menu* owner = chosen->menu(); owner && !chosen->action().isEmpty())
        owner->performActionForItemAtIndex(owner->indexOfItem(chosen.get()));
    itemChosen(chosen.get());
}

void PopUpButton::drawRect(GraphicsContext& context, const Rect&) {
    const Rect box = bounds();
    context.saveGState();
    // Dims everything drawn from here until the state is restored.
    if (!isEnabled())
        context.multiplyAlpha(0.5);
    const auto path = BezierPath::roundedRect(box.inset(0.5, 0.5), 5, 5);
    context.setFillColor(Color::system(SystemColor::ControlBackground));
    context.fillPath(path);
    context.setStrokeColor(Color::system(SystemColor::Separator));
    context.strokePath(path);
    const QString title = m_pulls_down
                              ? (m_menu->numberOfItems() ? m_menu->itemAtIndex(0)->title() : QString())
                              : titleOfSelectedItem();
    const Size text = string_size(title, font());
    // At a width of 100 the title gets x 8 to 78, and the chevron is centred at 89.
    context.drawString(
        title, {kPadding, box.mid_y() - text.height / 2, box.width() - kPadding - kArrowRoom, text.height},
        font(), Color::system(SystemColor::Label));
    // The chevron.
    BezierPath chevron;
    const double cx = box.max_x() - kArrowRoom / 2;
    chevron.moveTo({cx - 3.5, box.mid_y() - 1.5});
    chevron.lineTo({cx, box.mid_y() + 2});
    chevron.lineTo({cx + 3.5, box.mid_y() - 1.5});
    chevron.setLineWidth(1.5);
    context.setStrokeColor(Color::system(SystemColor::SecondaryLabel));
    context.strokePath(chevron);
    context.restoreGState();
}

} // namespace plat
