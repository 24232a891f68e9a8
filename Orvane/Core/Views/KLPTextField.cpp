/*
 * Filters the values that reach a platform text field and builds a one-line label cell around such
 * a field. The cell's constructor only configures the field; the make factory then adds it to the
 * cell and constrains it. Text arrives later through populate_object.
 */
#include "Orvane/Core/Views/KLPTextField.h"

#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Views/KLPViewUtilities.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Font.h"

namespace {

constexpr double kCellInset = 20;
constexpr double kCellTextHeight = 20;

} // namespace

// Only a null string is dropped, leaving the old text; an empty but non-null string passes through
// and clears the field.
void KLPTextField::setStringValue(const QString& value) {
    if (value.isNull())
        return;
    plat::TextField::setStringValue(value);
}

void KLPTextField::setFont(const std::optional<plat::Font>& font) {
    if (font)
        plat::TextField::setFont(*font);
}

void KLPTextField::setEditable(bool editable) {
    plat::TextField::setEditable(editable);
    if (!editable)
        setSelectable(false);
}

KLPGenericTableCellView::KLPGenericTableCellView(plat::Rect frame) : plat::TableCellView(frame) {
    m_text_field = std::make_shared<KLPTextField>();
    m_text_field->setEditable(false);
    m_text_field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    m_text_field->setBordered(false);
    m_text_field->setDrawsBackground(false);
    m_text_field->setFont(KLPFontsManager::shared().fontWithName(QStringLiteral("Avenir heavy"), 15));
    setTextField(m_text_field);
}

KLPGenericTableCellView::~KLPGenericTableCellView() = default;

std::shared_ptr<KLPGenericTableCellView> KLPGenericTableCellView::make(plat::Rect frame) {
    // The field must be a subview before the anchor helpers run, as those that work against the
    // superview return null without one.
    auto cell = std::make_shared<KLPGenericTableCellView>(frame);
    cell->addSubview(cell->m_text_field);
    utilCenterYAnchor(*cell->m_text_field);
    utilHeightAnchor(*cell->m_text_field, kCellTextHeight);
    utilAlignLeftAnchor(*cell->m_text_field, kCellInset);
    // The inset is positive on both sides because the helper negates it here: in a cell 200 wide
    // the field spans 20 to 180.
    utilAlignRightAnchor(*cell->m_text_field, kCellInset);
    return cell;
}

void KLPGenericTableCellView::populate_object(const std::optional<plat::AttributedString>& text,
                                              const std::shared_ptr<plat::TableView>& table_view) {
    m_table_view = table_view;
    if (text)
        m_text_field->setStringValue(text->string());
}
