// The Markdown passes over any text: the standard parser's whole-text pass
// (import, paste) and the rule library's escaping and inline rules.
#include "FuzzDriver.h"

#include "Orvane/Core/Formatting/KLPMarkdownParserUtilities.h"
#include "Orvane/Core/Formatting/RQMarkdownParser.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Text/MutableAttributedString.h"
#include "bench/Orvane/Core/Formatting/MarkdownNotes.h"

QList<QByteArray> larkspan_fuzz_seeds() {
    return {
        markdown_bench::markdown_note(48).toUtf8(),
        "| A | B |\n| --- | --- |\n| **bold** | `c` |\n| *i* | [l](https://x.y) |\nafter",
        "```\ncode\n```\n> quote\n- [ ] box\n1. one\n\\`not code\\` and `` a ` b ``",
        // Regression seeds: a table head with no rows (seconds to minutes
        // once), and back-quote runs (cubic once).
        "|a|\n" + QByteArray(300, '-') + "|",
        QByteArray(1000, '`'),
        QByteArray(500, '`') + "a" + QByteArray(501, '`'),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(true);
    static const plat::ValueMap body =
        KLPOrvaneEngineConfiguration::default_configuration()->original_typing_attributes();
    const QString text = QString::fromUtf8(fuzz_support::bytes(data, size));
    (void)KLPMarkdownParserUtilities::attributed_string_integrated_assets(text, nullptr, body);

    static RQMarkdownParser* library = [] {
        auto* parser = new RQMarkdownParser;
        parser->addCodeEscapingParsing();
        parser->addEscapingParsing();
        parser->addMonospacedParsingWithFormattingBlock(nullptr);
        parser->addStrongParsingWithFormattingBlock(nullptr);
        parser->addEmphasisParsingWithFormattingBlock(nullptr);
        parser->addLinkParsingWithFormattingBlock(nullptr);
        parser->addUnescapingParsing();
        return parser;
    }();
    (void)library->attributedStringFromMarkdown(text);
    return 0;
}
