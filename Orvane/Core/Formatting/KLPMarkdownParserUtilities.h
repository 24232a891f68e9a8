#pragma once

#include "Orvane/Core/Formatting/KLPMarkdownResult.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include <memory>

namespace plat {
class FileWrapper;
class MutableAttributedString;
} // namespace plat

class KLPContentViewControllerProtocol;
class KLPMarkdownIntergatedParser;
class KLPTextViewProtocol;

// The two shared Markdown parsers and the passes that run them: over a range
// of a text view, or over a whole Markdown text without any view.
//
// Every pass, from any thread, holds one lock for its whole length (and the
// parser's own lock inside it), so the shared parsers never serve two
// passes at once.
class KLPMarkdownParserUtilities {
public:
    // For pasted and imported Markdown and whole texts. Made on first use
    // and kept for the life of the program.
    static KLPMarkdownIntergatedParser& markdown_integrated_parser_standard();
    // For what the user types.
    static KLPMarkdownIntergatedParser& markdown_integrated_parser_editing();

    // Formats `range` of the view's text storage in place with the editing
    // or the standard parser and answers what the pass recognised. `assets`
    // (may be null) resolves "assets/" addresses; `attributes` are the plain
    // body attributes that list, quote and code lines are built on.
    static KLPMarkdownResultList
    attributed_string_integrated_range(const std::shared_ptr<KLPTextViewProtocol>& text_view,
                                       plat::Range range, const std::shared_ptr<plat::FileWrapper>& assets,
                                       const plat::ValueMap& attributes, bool editing);
    // A whole Markdown text formatted with the standard parser on a headless
    // view: `string` in `attributes`, with the content controller's
    // configuration (the default one without a controller). CRLF and CR
    // line ends become line feeds.
    static plat::MutableAttributedString attributed_string_integrated_assets(
        const QString& string, const std::shared_ptr<plat::FileWrapper>& assets,
        const plat::ValueMap& attributes,
        const std::shared_ptr<KLPContentViewControllerProtocol>& content_controller = nullptr);

private:
    // attributed_string_integrated_range; `results`: answer them (else the
    // text is formatted alike and nothing is answered).
    static KLPMarkdownResultList run_pass(const std::shared_ptr<KLPTextViewProtocol>& text_view,
                                          plat::Range range, const std::shared_ptr<plat::FileWrapper>& assets,
                                          const plat::ValueMap& attributes, bool editing, bool results);
};
