#pragma once

#include "Platform/UI/Control.h"
#include "Platform/UI/Menu.h"

namespace plat {

// A button showing the selected item of its menu; a click pops the menu up
// over the button, and choosing an item selects it and sends the button's
// action (the item's own action, if any, is sent as well). A pull-down
// button shows its first item as title and selects nothing.
class PopUpButton : public Control {
public:
    explicit PopUpButton(Rect frame = {}, bool pulls_down = false);
    QString class_name() const override { return QStringLiteral("PopUpButton"); }

    std::shared_ptr<Menu> menu() const { return m_menu; }
    void setMenu(const std::shared_ptr<Menu>& menu);
    bool pullsDown() const { return m_pulls_down; }
    void setPullsDown(bool pulls_down);

    void addItemWithTitle(const QString& title);
    void addItemsWithTitles(const QStringList& titles);
    void removeAllItems();
    int numberOfItems() const { return m_menu->numberOfItems(); }
    std::shared_ptr<MenuItem> itemAtIndex(int index) const { return m_menu->itemAtIndex(index); }
    QStringList itemTitles() const;

    std::shared_ptr<MenuItem> selectedItem() const;
    int indexOfSelectedItem() const { return m_selected; }
    QString titleOfSelectedItem() const;
    void selectItemAtIndex(int index);
    void selectItem(const MenuItem* item);
    bool selectItemWithTitle(const QString& title);
    int indexOfItemWithRepresentedObject(const std::function<bool(const std::any&)>& matches) const;

    Size intrinsicContentSize() const override;
    void mouseDown(const Event& e) override;
    void drawRect(GraphicsContext& context, const Rect& dirty) override;

    // The menu was chosen from: selects the item and sends the actions.
    void itemChosen(const MenuItem* item);

private:
    std::shared_ptr<Menu> m_menu;
    bool m_pulls_down;
    int m_selected = -1;
};

} // namespace plat
