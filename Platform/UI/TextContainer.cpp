/*
 * Stores the size and line padding of a text area and tells the layout manager when its geometry
 * changes.
 */
#include "Platform/UI/TextContainer.h"

#include "Platform/UI/LayoutManager.h"

namespace plat {

TextContainer::TextContainer(Size size) : m_size(size) {}

TextContainer::~TextContainer() = default;

void TextContainer::setSize(Size size) {
    if (size == m_size)
        return;
    const bool width_changed = size.width != m_size.width;
    m_size = size;
    // A change of height alone is stored without telling the layout manager.
    if (auto lm = layoutManager(); lm && width_changed)
        lm->textContainerChangedGeometry(*this);
}

void TextContainer::setLineFragmentPadding(double padding) {
    if (padding == m_padding)
        return;
    m_padding = padding;
    if (auto lm = layoutManager())
        lm->textContainerChangedGeometry(*this);
}

} // namespace plat
