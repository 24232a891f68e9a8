#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"

#include "Orvane/Core/Formatting/KLPMarkdownDummyTextView.h"
#include "Orvane/Core/Formatting/KLPMarkdownIntergatedParser.h"
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Text/TextStorage.h"

#include <mutex>

namespace {

std::recursive_mutex& pass_lock() {
    static std::recursive_mutex lock;
    return lock;
}

KLPMarkdownIntergatedParser& make_parser(bool editing) {
    auto* parser = new KLPMarkdownIntergatedParser();
    parser->create_parsers(editing);
    return *parser;
}

} // namespace

// Never destroyed: passes may run on other threads while the program ends.
KLPMarkdownIntergatedParser& KLPMarkdownParserUtilities::markdown_integrated_parser_standard() {
    static KLPMarkdownIntergatedParser& parser = make_parser(false);
    return parser;
}

KLPMarkdownIntergatedParser& KLPMarkdownParserUtilities::markdown_integrated_parser_editing() {
    static KLPMarkdownIntergatedParser& parser = make_parser(true);
    return parser;
}

KLPMarkdownResultList KLPMarkdownParserUtilities::attributed_string_integrated_range(
    const std::shared_ptr<KLPTextViewProtocol>& text_view, plat::Range range,
    const std::shared_ptr<plat::FileWrapper>& assets, const plat::ValueMap& attributes, bool editing) {
    return run_pass(text_view, range, assets, attributes, editing, true);
}

KLPMarkdownResultList
KLPMarkdownParserUtilities::run_pass(const std::shared_ptr<KLPTextViewProtocol>& text_view, plat::Range range,
                                     const std::shared_ptr<plat::FileWrapper>& assets,
                                     const plat::ValueMap& attributes, bool editing, bool results) {
    const std::shared_ptr<plat::TextStorage> storage = text_view ? text_view->klp_textStorage() : nullptr;
    if (!storage)
        return {};
    // The whole pass is one editing batch of the storage (inside the live
    // pass's own, or alone for a text without a view): outside one, the
    // storage processed every change of every match by itself, reading the
    // whole paragraph around it each time, and a long line with many
    // matches took time in the square of its length. The batch ends once
    // the lock is let go, as the storage's delegate may start a pass.
    storage->beginEditing();
    const plat::ScopeEnd end_batch([&storage] { storage->endEditing(); });
    std::lock_guard lock(pass_lock());
    KLPMarkdownIntergatedParser& parser =
        editing ? markdown_integrated_parser_editing() : markdown_integrated_parser_standard();
    parser.setTyping_attributes(attributes);
    parser.setText_view(text_view);
    parser.setAssets_file_wrapper(assets);
    KLPMarkdownResultList found;
    if (results)
        found = parser.klp_parseAttributedMarkdownString(*storage, range);
    else
        parser.klp_formatAttributedMarkdownString(*storage, range);
    // The parser keeps no view between passes.
    parser.setText_view({});
    parser.setAssets_file_wrapper({});
    return found;
}

plat::MutableAttributedString KLPMarkdownParserUtilities::attributed_string_integrated_assets(
    const QString& string, const std::shared_ptr<plat::FileWrapper>& assets, const plat::ValueMap& attributes,
    const std::shared_ptr<KLPContentViewControllerProtocol>& content_controller) {
    // The rules read lines by "\n": a text written with CRLF or CR line
    // ends is read with line feeds, as a note stores its lines.
    // Most texts hold no carriage return: one quick look spares them two
    // searches and a copy of the text.
    QString text = string;
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    auto view = std::make_shared<KLPMarkdownDummyTextView>();
    view->setStorage(std::make_shared<plat::TextStorage>(plat::AttributedString(text, attributes)));
    view->setTyping_attributes(attributes);
    view->setOriginal_typing_attributes(attributes);
    view->setContent_controller(content_controller);
    // Nothing here reads what the pass recognised.
    run_pass(view, view->klp_full_range(), assets, attributes, false, false);
    // The storage ends with this call: its contents move out rather than
    // being copied, unless something the pass reached still holds it.
    const std::shared_ptr<plat::TextStorage> storage = view->klp_textStorage();
    if (storage.use_count() == 2 && view.use_count() == 1)
        return plat::MutableAttributedString(std::move(static_cast<plat::AttributedString&>(*storage)));
    return *storage;
}
