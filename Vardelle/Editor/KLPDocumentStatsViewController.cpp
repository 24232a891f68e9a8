/*
 * Gathers a note's figures once and shows them as a table of labels in a small popover. make_for
 * fills the controller first, because load_controller_interface copies the values into text fields
 * and a setter called later would not reach them. KLPDocumentStatsPopover joins the two steps and
 * remembers its popover weakly, which is how it knows whether one is still up.
 */
#include "Vardelle/Editor/KLPDocumentStatsViewController.h"

#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/TextView/KLPGenericHelper.h"
#include "Orvane/Core/Themes/KLPFontsManager.h"
#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Orvane/Core/Views/KLPTextField.h"
#include "Platform/Foundation/Format.h"
#include "Platform/UI/Popover.h"
#include "Platform/UI/View.h"

namespace {

// The side equals two columns of kFieldWidth: labels span 0 to 100 and values 100 to 200. The last
// row starts at 140 and is 20 high, so it ends at 160 and leaves 40 points free.
constexpr double kPopoverSide = 200;
constexpr double kFieldWidth = 100;
constexpr double kFieldHeight = 20;
constexpr double kValueLeft = 100;

} // namespace

std::shared_ptr<KLPDocumentStatsViewController>
KLPDocumentStatsViewController::make_for(KLPTextViewProtocol& text_view,
                                         const std::shared_ptr<KLPDocumentControllerProtocol>& document) {
    auto controller = std::make_shared<KLPDocumentStatsViewController>();
    std::uint64_t words = 0, chars = 0, lines = 0;
    KLPGenericHelper::util_document_stats(text_view, words, chars, lines);
    controller->setWords_count(words);
    controller->setChar_count(chars);
    controller->setLines_count(lines);
    // Stays empty without a document, or with one that does not offer the pieces role; the helper
    // turns an empty date into text too.
    std::optional<plat::Date> last_edit;
    if (document) {
        controller->setDocument_controller_proxy(document);
        if (const auto pieces = klp_role<KLPDocumentPiecesProtocol>(document)) {
            // A negative version is raised to 0 before the cast, since -1 would turn into
            // 18446744073709551615 as an unsigned number. Without a preference the version keeps
            // its initial 0.
            if (const auto preference = pieces->doc_preference())
                controller->setDoc_version(
                    static_cast<std::uint64_t>(std::max<std::int64_t>(0, preference->version())));
            last_edit = pieces->document_last_edit();
        }
    }
    // Set outside the document branch so that the "Last Edit:" row has a text in every case.
    controller->setLast_edit_string(KLPGenericHelper::util_last_edit_date(last_edit));
    return controller;
}

std::shared_ptr<KLPTextField> KLPDocumentStatsViewController::common_text_field() const {
    auto field = std::make_shared<KLPTextField>();
    field->setEditable(false);
    field->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    field->setRefusesFirstResponder(true); // no focus ring
    field->setBordered(false);
    field->setDrawsBackground(false);
    field->setFont(KLPFontsManager::shared().fontWithName(QStringLiteral("Avenir"), 16));
    return field;
}

void KLPDocumentStatsViewController::load_controller_interface() {
    // The label is an English key that is localized when the row is added; the value is shown as
    // it stands.
    struct Row {
        double top;
        const char* label;
        QString value;
    };
    // QString::number takes no account of the locale, so 12345 appears without a thousands
    // separator.
    const auto number = [](std::uint64_t value) { return plat::format("%@", {QString::number(value)}); };
    const Row rows[] = {
        {20, "Last Edit:", plat::format("%@", {m_last_edit_string})},
        {50, "Words:", number(m_words_count)},
        {80, "Chars:", number(m_char_count)},
        {110, "Lines:", number(m_lines_count)},
        {140, "Version:", number(m_doc_version)},
    };
    const plat::Font font = KLPFontsManager::shared().fontWithName(QStringLiteral("Avenir"), 11);
    const plat::Color grey = plat::Color::named(plat::NamedColor::Gray);
    auto add_field = [&](const QString& text, double left, double top, plat::TextAlignment alignment) {
        std::shared_ptr<KLPTextField> field = common_text_field();
        // Replaces the size 16 font that common_text_field sets, so that the text suits rows 20
        // points high.
        field->setFont(font);
        field->setTextColor(grey);
        field->setAlignment(alignment);
        field->setStringValue(text);
        field->setFrame({left, top, kFieldWidth, kFieldHeight});
        view()->addSubview(field);
    };
    // Both fields of a row share one top. Labels align right and values left, so the two texts
    // meet at x = 100.
    for (const Row& row : rows) {
        add_field(KLPLocalizedString(QString::fromLatin1(row.label)), 0, row.top, plat::TextAlignment::Right);
        add_field(row.value, kValueLeft, row.top, plat::TextAlignment::Left);
    }
}

std::shared_ptr<plat::Popover>
KLPDocumentStatsPopover::show(KLPTextViewProtocol& text_view,
                              const std::shared_ptr<KLPDocumentControllerProtocol>& document,
                              plat::View* view, plat::Rect rect) {
    // Tested before make_for, so a refused request does not count the whole text. A null view is
    // refused as well, as there is nothing to anchor to.
    if (is_shown() || !view)
        return nullptr;
    auto controller = KLPDocumentStatsViewController::make_for(text_view, document);
    controller->setPreferredContentSize({kPopoverSide, kPopoverSide});
    auto popover = std::make_shared<plat::Popover>();
    popover->setContentViewController(controller);
    popover->setContentSize({kPopoverSide, kPopoverSide});
    // A transient popover closes by itself when the user turns elsewhere. No code here hears of
    // that, so is_shown asks the popover instead of keeping a flag.
    popover->setBehavior(plat::Popover::Behavior::Transient);
    popover->showRelativeToRect(rect, view, plat::RectEdge::MaxY);
    m_shown = popover;
    return popover;
}

// False both when the popover is gone and when it still exists but has closed; either way show may
// open a new one.
bool KLPDocumentStatsPopover::is_shown() const {
    const auto popover = m_shown.lock();
    return popover && popover->isShown();
}
