#pragma once

#include "Platform/Foundation/Range.h"

#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace plat {
struct DetectedLink;
struct RegexMatch;
} // namespace plat

// Hand-written searches for the Markdown rules that run most often. Each
// gives exactly the first match (whole range and capture groups) that its
// rule's expression gives when searched over `window` of `text` without
// anchoring bounds: the window's edges are no line starts or text ends (`^`,
// `$` and look-behind read the real characters beside the window), and no
// match reaches past the window's end. The expression each one stands for
// is in its comment; KLPMarkdownScannersTest compares the two over random
// texts and windows.
//
// They exist for speed (a regular-expression search per match costs far
// more than the rule's own work on short matches) and, for the back-quote
// rules, to bound the time of a search: they never backtrack.
namespace KLPMarkdownScanners {

using Scanner = std::optional<plat::RegexMatch> (*)(QStringView text, plat::Range window);

// (\*\*|__)(.+?)(\1) — lines
std::optional<plat::RegexMatch> strong(QStringView text, plat::Range window);
// (\*|_)(.+?)(\1) — lines
std::optional<plat::RegexMatch> emphasis(QStringView text, plat::Range window);
// (~~)(.+?)(~~) — lines, dot all
std::optional<plat::RegexMatch> strike(QStringView text, plat::Range window);
// [^`]??(`{1,2})([^\n\r`]+)(\1)[^`]?? — lines, dot all
std::optional<plat::RegexMatch> inline_code(QStringView text, plat::Range window);
// [^`]??(`{3})([^`]+)(\1)[^`]?? — lines, dot all
std::optional<plat::RegexMatch> fenced_code(QStringView text, plat::Range window);
// ```[^`]+```|(`{1,2})[^\n\r`]+\1|\\[!-/:-@\[-`{-~]|[\x{E000}-\x{E07F}]
std::optional<plat::RegexMatch> escapes(QStringView text, plat::Range window);
// \x{E000}[\x{E000}-\x{E07F}]|[\x{E021}-\x{E07E}]
std::optional<plat::RegexMatch> unescapes(QStringView text, plat::Range window);
// ^(\>{1,})\s+(.+)$ — lines
std::optional<plat::RegexMatch> quote(QStringView text, plat::Range window);
// ^\n??((#{1,}?[ \t]+)(.+))\n??$ — lines
std::optional<plat::RegexMatch> heading(QStringView text, plat::Range window);

// Links and pictures, with dot all (the text may run over lines):
// \[[^\[]*?\]\((?:(?:[^()]|\([^()]*\))*|[^)]*)\)
std::optional<plat::RegexMatch> link(QStringView text, plat::Range window);
// \!\[[^\[]*?\]\((?:(?:[^\s()]|\([^\s()]*\))*|[^\s)]*)\)
std::optional<plat::RegexMatch> image(QStringView text, plat::Range window);

// A line underlined with "-" or "=": ^(.+)\n((-|=){2,})\n?$ — lines
std::optional<plat::RegexMatch> underlined_heading(QStringView text, plat::Range window);
// A rule of three marks or more: ^(( ?(-|\*|_)[ \t]*){3,}+[ \t]*)$ — lines
std::optional<plat::RegexMatch> horizontal_rule(QStringView text, plat::Range window);

// The list items of pasted Markdown: a lead, blanks, then the item's text
// over as many lines as run on until a line that begins another block.
// ^(lead)[ \t]+((.|\n)+?)(?=((^`)|(^>)|(^[ \t]*([+|*|-]{1})|(^[ \t]*\[[ |x]{0,1}\]{1})|
//     (^[ \t]*\d+\.))|(^#)|(^[ \t]+)|(^\n)|(^\x{FFFC})|(\z))) — lines
// lead: [ \t]*[+*-]{1}
std::optional<plat::RegexMatch> bullet_item(QStringView text, plat::Range window);
// lead: [ \t]*\[[ |x]{0,1}\]{1}
std::optional<plat::RegexMatch> checkbox_item(QStringView text, plat::Range window);
// lead: [ \t]*\d+ then \.
std::optional<plat::RegexMatch> numbered_item(QStringView text, plat::Range window);

// The first link the platform's link detector finds in `window`, found
// faster: a link holds "://", "mailto:" or a dot between letters, and no
// white space, so only the words that hold one are searched.
std::optional<plat::DetectedLink> detected_link(QStringView text, plat::Range window);

// The list lines typed in the editor: the lead, blanks, the rest of the
// line. ^(lead)[ \t]+(.+)$ — lines, with the leads above.
std::optional<plat::RegexMatch> bullet_line(QStringView text, plat::Range window);
std::optional<plat::RegexMatch> checkbox_line(QStringView text, plat::Range window);
std::optional<plat::RegexMatch> numbered_line(QStringView text, plat::Range window);

// What the back-quote searches learn of a text over one rule's run through
// it: for each place, the longest back-quote run a search from there can
// close with (over the rest of the window; over the rest of the line for
// monospaced text) and where the first such run begins. Without it each
// search reads on to the window's or the line's end, and a text of runs
// of falling lengths costs its length to the power 1.5.
//
// It is built once, backwards from the window's end, in places counted
// from the text's end: they stay true while actions change the text in
// front of them. The rule machine reports every match whose action ran
// (`matched`); the text from the match's end on is taken to be unchanged,
// which holds for the actions of the rules that use these searches (they
// change only their match). A search from a place it doesn't know, or over
// a window whose end moved otherwise, builds it again.
class BackQuoteRuns {
public:
    struct Longest {
        std::int32_t length = 0;   // 0: no run
        std::int32_t from_end = 0; // where the run begins, from the text's end
    };

    // After an action rewrote `match` of a text that was `old_length` long.
    void matched(plat::Range match, plat::Index old_length);
    // Characters read to build it, over its life (for tests of its cost).
    plat::Index steps() const { return m_steps; }

    // The longest run over the runs a search from `from` meets in the
    // window, at their own starts (a run that begins at `from` counts).
    Longest window_longest(QStringView text, plat::Range window, plat::Index from);
    // The longest of the runs a monospaced text from `from` can close with:
    // after each character that is no back-quote, up to the first line end,
    // past the white space after that character.
    Longest line_longest(QStringView text, plat::Range window, plat::Index from);

private:
    enum class Kind { None, Window, Line };
    const std::vector<Longest>* table(QStringView text, plat::Range window, plat::Index from, Kind kind);
    void build(QStringView text, plat::Range window, plat::Index from, Kind kind);

    Kind m_kind = Kind::None;
    std::vector<Longest> m_longest; // by distance from the text's end, less m_window_end
    plat::Index m_window_end = 0;   // the window's end, from the text's end
    plat::Index m_known = 0;        // places this far from the text's end are known
    plat::Index m_steps = 0;
};

// The back-quote rules of the rule library; both run in time linear in the
// text they read, over a whole pass when given the pass's BackQuoteRuns.
// (?<!\\)(?:\\\\)*+(`+)(.*?[^`].*?)(\1)(?!`) — dot all
std::optional<plat::RegexMatch> code_escaping(QStringView text, plat::Range window);
std::optional<plat::RegexMatch> code_escaping(QStringView text, plat::Range window, BackQuoteRuns* runs);
// (`+)(\s*.*?[^`]\s*)(\1)(?!`)
std::optional<plat::RegexMatch> monospace(QStringView text, plat::Range window);
std::optional<plat::RegexMatch> monospace(QStringView text, plat::Range window, BackQuoteRuns* runs);

} // namespace KLPMarkdownScanners
