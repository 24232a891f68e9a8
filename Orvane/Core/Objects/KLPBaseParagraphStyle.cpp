/*
 * Ties each paragraph style class to its archive name and to its list type number. The
 * registrations run while the library loads; after that, style_for_list_type turns a number into a
 * new style and list_type_of reads the number back from a style's class. A new kind of line needs
 * a registration, a case in the switch and an entry in archive_class_names.
 */
#include "Orvane/Core/Objects/KLPBaseParagraphStyle.h"

namespace {

const plat::ClassRegistration<KLPBaseParagraphStyle> base(QStringLiteral("KLPBaseParagraphStyle"));
const plat::ClassRegistration<KLPListParagraphStyle> list(QStringLiteral("KLPListParagraphStyle"));
const plat::ClassRegistration<KLPUnorderedListParagraphStyle>
    unordered(QStringLiteral("KLPUnorderedListParagraphStyle"));
const plat::ClassRegistration<KLPOrderedListParagraphStyle>
    ordered(QStringLiteral("KLPOrderedListParagraphStyle"));
const plat::ClassRegistration<KLPCheckboxListParagraphStyle>
    checkbox(QStringLiteral("KLPCheckboxListParagraphStyle"));
const plat::ClassRegistration<KLPQuoteParagraphStyle> quote(QStringLiteral("KLPQuoteParagraphStyle"));
const plat::ClassRegistration<KLPCodeblockParagraphStyle>
    code_block(QStringLiteral("KLPCodeblockParagraphStyle"));

} // namespace

std::shared_ptr<KLPBaseParagraphStyle> KLPBaseParagraphStyle::style_for_list_type(unsigned list_type) {
    switch (list_type) {
    case 1:
        return std::make_shared<KLPUnorderedListParagraphStyle>();
    case 2:
        return std::make_shared<KLPOrderedListParagraphStyle>();
    case 3:
        return std::make_shared<KLPCheckboxListParagraphStyle>();
    case 4:
        return std::make_shared<KLPQuoteParagraphStyle>();
    case 5:
        return std::make_shared<KLPCodeblockParagraphStyle>();
    // Type 0 ends here too, so a plain paragraph's list type gives no style object back.
    default:
        return nullptr;
    }
}

unsigned KLPBaseParagraphStyle::list_type_of(const plat::Value& style) {
    // The cast gives null for a missing object as well as for a foreign class, and both then count
    // as 0.
    const auto* own = dynamic_cast<const KLPBaseParagraphStyle*>(style.object_if());
    return own ? own->list_type() : 0;
}

QSet<QString> KLPBaseParagraphStyle::archive_class_names() {
    // Temporary instances supply the names, so this set follows each class_name() override.
    return {KLPBaseParagraphStyle().class_name(),          KLPListParagraphStyle().class_name(),
            KLPUnorderedListParagraphStyle().class_name(), KLPOrderedListParagraphStyle().class_name(),
            KLPCheckboxListParagraphStyle().class_name(),  KLPQuoteParagraphStyle().class_name(),
            KLPCodeblockParagraphStyle().class_name()};
}

bool KLPBaseParagraphStyle::is_quote() const {
    const unsigned type = list_type();
    // Code blocks (5) pass as well, so a caller that treats them differently must look at
    // list_type() itself.
    return type == 4 || type == 5;
}
