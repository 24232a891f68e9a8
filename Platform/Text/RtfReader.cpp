// RTF into attributed text: a single pass over the control words, with a
// stack of group states. Only what a note can hold is kept (see
// RichTextReader.h); pictures, objects, headers, footnotes and every
// destination this reader does not know are skipped whole.

#include "Platform/Text/RichTextBuilder.h"

#include "Platform/Text/ParagraphStyle.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace plat {

namespace {

// The characters 0x80–0x9F of code page 1252 (the rest is Latin-1).
constexpr char16_t Cp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                     0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Says where text() sends characters. A nested group starts with a copy of its parent's value, so
// inner groups of a font table or picture keep feeding the same buffer. closeGroup() therefore
// compares the closing value with the one below it to find the outermost group of a field
// instruction or picture.
enum class Destination {
    Text,
    Skip,
    FontTable,
    ColorTable,
    FieldInstruction,
    ListText,
    Picture,
    NamedPicture
};

// Counts the base state that run() pushes, so 511 nested groups get a state of their own and the
// next one goes to m_overflow.
constexpr int MaxDepth = 512;
// Applied separately to the fonts, the colors and the rows of a table; entries past it are dropped
// while parsing goes on.
constexpr int MaxTableEntries = 4096;

// Everything a closing brace must undo. openGroup() copies the top state, so a change inside a
// group, such as bold, ends with the group. Paragraph properties are not here; they live in the
// parser.
struct GroupState {
    RichTextStyle style;
    Destination destination = Destination::Text;
    int unicode_skip = 1; // characters after \uN that stand in for it
    // Set on the "\fldrslt" group alone and cleared in the copies its inner groups get, so that
    // closing an inner group does not end the link early.
    bool field_result = false;
};

// One table being read: rows of cells.
struct PendingTable {
    // Text gathers in cell, "\cell" moves it to row, and "\row" moves the row here.
    RichTextTable table;
    QStringList row;
    QString cell;
};

class RtfParser {
public:
    RtfParser(const QByteArray& input, RichTextBuilder& builder, qsizetype max_picture)
        : m_in(input), m_builder(builder), m_max_picture(max_picture) {}

    // Braces and control words decide what the loop does; other characters gather as bytes.
    // Gathered bytes are flushed before a brace changes the stack, because text() reads the style
    // and destination of the top state and the bytes belong to the group they stood in.
    void run() {
        m_stack.push_back(GroupState{});
        while (m_pos < m_in.size()) {
            const char c = m_in.at(m_pos);
            if (c == '{') {
                ++m_pos;
                flushBytes();
                openGroup();
            } else if (c == '}') {
                ++m_pos;
                flushBytes();
                closeGroup();
            } else if (c == '\\') {
                ++m_pos;
                controlWord();
            } else if (c == '\r' || c == '\n') {
                // Line breaks in the source mean nothing in RTF. They do not flush either, so a
                // multi-byte character split over two lines still decodes whole.
                ++m_pos;
            } else {
                ++m_pos;
                byte(static_cast<unsigned char>(c));
            }
        }
        // The input may end without a closing brace or a paragraph, so pending bytes and an open
        // table are handed over here.
        flushBytes();
        endTable();
    }

private:
    GroupState& state() { return m_stack.back(); }

    void openGroup() {
        // While m_overflow is above zero the stack stays at its limit, so further groups are
        // counted here too and closeGroup() can pair each brace.
        if (int(m_stack.size()) >= MaxDepth) {
            // Past the limit the content is skipped; the braces still count.
            ++m_overflow;
            return;
        }
        GroupState next = state();
        next.field_result = false;
        m_stack.push_back(next);
        // A "\*" applies to the word after it in the same group, so one left over from before the
        // brace is forgotten.
        m_ignorable = false;
    }

    // The state is popped before the finishing calls, so a picture is appended with the style of
    // the group around it and not with one set inside its own group.
    void closeGroup() {
        if (m_overflow > 0) {
            --m_overflow;
            return;
        }
        // A surplus closing brace is ignored. The base state has to stay, since state() and
        // skipping() read the top of the stack without asking whether there is one.
        if (m_stack.size() <= 1)
            return;
        const GroupState closing = state();
        m_stack.pop_back();
        // An entry whose name has no closing semicolon ends with its group.
        if (closing.destination == Destination::FontTable && m_font_name_pending)
            endFontEntry();
        if (closing.destination == Destination::FieldInstruction &&
            state().destination != Destination::FieldInstruction)
            fieldInstructionDone();
        // The link belongs to one field; kept longer, it would also mark the result of a later
        // field that has no link.
        if (closing.field_result)
            m_field_link.reset();
        if (closing.destination == Destination::Picture && state().destination != Destination::Picture)
            pictureDone();
        if (closing.destination == Destination::NamedPicture &&
            state().destination != Destination::NamedPicture)
            namedPictureDone();
    }

    bool skipping() const { return m_overflow > 0 || m_stack.back().destination == Destination::Skip; }

    // Reads one control word, or passes a non-letter on to controlSymbol(). For "\fs24 Hi" the
    // word is "fs", the parameter 24, and the space is swallowed as the delimiter, so the text is
    // "Hi". A second space would be text.
    void controlWord() {
        if (m_pos >= m_in.size())
            return;
        const char c = m_in.at(m_pos);
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++m_pos;
            controlSymbol(c);
            return;
        }
        const qsizetype start = m_pos;
        // A word is cut at 32 letters, which bounds the copy made from damaged input; letters
        // beyond that are read as text.
        while (m_pos < m_in.size() && m_pos - start < 32 &&
               std::isalpha(static_cast<unsigned char>(m_in.at(m_pos))))
            ++m_pos;
        const QByteArray word = m_in.mid(start, m_pos - start);
        bool has_param = false;
        bool negative = false;
        long long param = 0;
        if (m_pos < m_in.size() && m_in.at(m_pos) == '-') {
            negative = true;
            ++m_pos;
        }
        int digits = 0;
        // Ten digits at most are counted, which long long holds easily, and the rest are consumed
        // without effect. The clamp below then brings the value into the range of int.
        while (m_pos < m_in.size() && std::isdigit(static_cast<unsigned char>(m_in.at(m_pos)))) {
            if (digits < 10)
                param = param * 10 + (m_in.at(m_pos) - '0');
            ++digits;
            ++m_pos;
        }
        has_param = digits > 0;
        if (negative)
            param = -param;
        if (m_pos < m_in.size() && m_in.at(m_pos) == ' ')
            ++m_pos;
        // Earlier bytes must be out before the word changes the style or code page they were
        // written under. In a color table this also makes the semicolon of one color count before
        // the "\red" of the next.
        if (word != "bin" && word != "u")
            flushBytes();
        word_(word, has_param, int(std::clamp<long long>(param, INT32_MIN, INT32_MAX)));
    }

    void controlSymbol(char c) {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            flushBytes();
            text(QString(QChar::fromLatin1(c)));
            return;
        case '~':
            flushBytes();
            text(QString(QChar(0x00A0)));
            return;
        case '_':
            flushBytes();
            text(QString(QChar(0x2011)));
            return;
        case '-':
            return;
        case '*':
            // Remembered until the next control word, where word_() uses it to skip the group if
            // the word is unknown.
            m_ignorable = true;
            return;
        // The byte is gathered and not flushed, so that neighbours such as "\'82\'a0" reach a
        // multi-byte code page as one sequence. Two characters that are not a hex number are
        // consumed and give nothing.
        case '\'': {
            if (m_pos + 2 <= m_in.size()) {
                bool ok = false;
                const int value = m_in.mid(m_pos, 2).toInt(&ok, 16);
                m_pos += 2;
                if (ok)
                    byte(static_cast<unsigned char>(value));
            } else {
                m_pos = m_in.size();
            }
            return;
        }
        case '\r':
        case '\n':
            flushBytes();
            paragraph();
            return;
        default:
            return;
        }
    }

    // Destinations: a group whose first word names what the group holds.
    bool destination(const QByteArray& word) {
        // With a picture hook, pictures are read: the picture group itself,
        // the group that wraps it ("\shppict") and the file an RTFD package
        // names ("\NeXTGraphic"). The fallback "\nonshppict" stays skipped.
        if (m_builder.makesPictures()) {
            // Returning true leaves the group's destination as it is but marks the word as known.
            // In "{\*\shppict{\pict ...}}" the outer group is therefore not skipped for its "\*",
            // and the inner one becomes the picture.
            if (word == "shppict")
                return true;
            if (word == "pict") {
                state().destination = Destination::Picture;
                m_picture_hex.clear();
                m_picture_binary.clear();
                return true;
            }
            if (word == "NeXTGraphic") {
                state().destination = Destination::NamedPicture;
                m_picture_name.clear();
                return true;
            }
        }
        // "pict" and "shppict" are reached here just when the builder makes no pictures; otherwise
        // the branch above has already taken them.
        static const char* const skipped[] = {"stylesheet",
                                              "info",
                                              "pict",
                                              "object",
                                              "header",
                                              "footer",
                                              "headerl",
                                              "headerr",
                                              "headerf",
                                              "footerl",
                                              "footerr",
                                              "footerf",
                                              "footnote",
                                              "annotation",
                                              "listtable",
                                              "listoverridetable",
                                              "rsidtbl",
                                              "generator",
                                              "themedata",
                                              "colorschememapping",
                                              "datastore",
                                              "latentstyles",
                                              "pgdsctbl",
                                              "revtbl",
                                              "bkmkstart",
                                              "bkmkend",
                                              "nonshppict",
                                              "shppict",
                                              "shp",
                                              "mmathPr",
                                              "xmlnstbl",
                                              "filetbl",
                                              "fldtype",
                                              "atnid",
                                              "atnauthor",
                                              "private",
                                              "template",
                                              "userprops",
                                              "wgrffmtfilter",
                                              "docvar",
                                              "expandedcolortbl",
                                              "listpicture",
                                              "protusertbl",
                                              "mhtmltag",
                                              "htmltag",
                                              "objdata",
                                              "blipuid",
                                              "sp"};
        // Setting Skip on the group is enough to drop everything inside it, because nested groups
        // copy the destination and text(), byte() and word_() test it.
        for (const char* name : skipped)
            if (word == name) {
                state().destination = Destination::Skip;
                return true;
            }
        if (word == "fonttbl") {
            state().destination = Destination::FontTable;
            return true;
        }
        if (word == "colortbl") {
            state().destination = Destination::ColorTable;
            m_colors.clear();
            m_color = {};
            return true;
        }
        if (word == "fldinst") {
            state().destination = Destination::FieldInstruction;
            m_instruction.clear();
            return true;
        }
        if (word == "fldrslt") {
            state().field_result = true;
            // The link comes from the "\fldinst" group, which has to close before this word is
            // read. It is put in the style so that groups inside the result inherit it.
            if (m_field_link)
                state().style.link = m_field_link;
            return true;
        }
        if (word == "listtext" || word == "pntext") {
            state().destination = Destination::ListText;
            m_list_marker.clear();
            return true;
        }
        return false;
    }

    // Acts on one word in a fixed order: skipped groups first, then words that open a destination,
    // then unknown "\*" words, then the destinations that give words a meaning of their own, and
    // last the formatting of ordinary text.
    void word_(const QByteArray& word, bool has_param, int param) {
        // Binary data is stepped over even in skipped groups: its bytes may contain braces or
        // backslashes, and reading those as RTF would upset the group count.
        if (skipping()) {
            if (word == "bin" && has_param && param > 0)
                m_pos = std::min<qsizetype>(m_in.size(), m_pos + param);
            return;
        }
        const bool ignorable = std::exchange(m_ignorable, false);
        // Tested before the picture branch, so that a group inside a picture, such as "\blipuid",
        // turns to Skip and its hex digits do not mix with the picture's.
        if (destination(word))
            return;
        if (ignorable) {
            // "\*\word": a destination this reader does not know.
            state().destination = Destination::Skip;
            return;
        }
        if (state().destination == Destination::Picture) {
            // Picture data as "\binN" bytes; every other word only
            // describes the picture.
            if (word == "bin" && has_param && param > 0) {
                const qsizetype n = std::min<qsizetype>(param, m_in.size() - m_pos);
                // A block that would pass the limit is left out whole, but the position still
                // moves over it.
                if (m_picture_binary.size() + n <= m_max_picture)
                    m_picture_binary += m_in.mid(m_pos, n);
                m_pos += n;
            }
            return;
        }
        if (state().destination == Destination::NamedPicture && word != "u")
            return;
        RichTextStyle& style = state().style;
        // A toggle without a number switches on: "\b" and "\b1" give bold, "\b0" ends it.
        const bool on = !has_param || param != 0;
        if (state().destination == Destination::FontTable) {
            if (word == "f") {
                // "\f" starts an entry, so a pending one that had no semicolon is stored first
                // under its own number. Other words of the font table, such as the font class, are
                // ignored.
                if (m_font_name_pending)
                    endFontEntry();
                m_font_number = param;
                m_font_name_pending = true;
            }
            return;
        }
        if (state().destination == Destination::ColorTable) {
            const double v = std::clamp(param, 0, 255) / 255.0;
            if (word == "red")
                m_color.red = v;
            else if (word == "green")
                m_color.green = v;
            else if (word == "blue")
                m_color.blue = v;
            // Marks the entry as a real color. An entry with no words before its semicolon stays
            // unset and becomes "no color" in text().
            m_color.set = true;
            return;
        }
        if (word == "bin") {
            if (has_param && param > 0)
                m_pos = std::min<qsizetype>(m_in.size(), m_pos + param);
            return;
        }
        // A list marker's group may reset its own look (with pard and plain),
        // but not the paragraph it stands in.
        if (state().destination == Destination::ListText &&
            (word == "pard" || word == "ls" || word == "ilvl" || word == "outlinelevel"))
            return;
        if (word == "u") {
            flushBytes();
            // The parameter is a signed 16-bit number, so units from 0x8000 up arrive negative:
            // -3913 + 65536 = 61623, which is 0xF0B7. A character beyond 16 bits comes as two such
            // words, one for each surrogate.
            const char16_t unit = char16_t(param < 0 ? param + 65536 : param);
            text(QString(QChar(unit)));
            skipFallback(state().unicode_skip);
            return;
        }
        if (word == "uc") {
            // Kept in the group's state, so the previous count returns when the group closes.
            state().unicode_skip = std::clamp(param, 0, 16);
        } else if (word == "ansicpg") {
            setCodePage(param);
        } else if (word == "par") {
            paragraph();
        } else if (word == "line") {
            paragraph();
        } else if (word == "tab") {
            text(QStringLiteral("\t"));
        } else if (word == "emdash") {
            text(QString(QChar(0x2014)));
        } else if (word == "endash") {
            text(QString(QChar(0x2013)));
        } else if (word == "bullet") {
            text(QString(QChar(0x2022)));
        } else if (word == "lquote") {
            text(QString(QChar(0x2018)));
        } else if (word == "rquote") {
            text(QString(QChar(0x2019)));
        } else if (word == "ldblquote") {
            text(QString(QChar(0x201C)));
        } else if (word == "rdblquote") {
            text(QString(QChar(0x201D)));
        } else if (word == "b") {
            style.bold = on;
        } else if (word == "i") {
            style.italic = on;
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash" ||
                   word == "ulth" || word == "ulwave") {
            style.underline = on;
        } else if (word == "ulnone") {
            style.underline = false;
        } else if (word == "strike" || word == "striked") {
            style.strike = on;
        } else if (word == "fs") {
            // Sizes are in half points: "\fs24" gives 12. Zero, negative or absent sizes leave the
            // current one.
            if (has_param && param > 0)
                style.size = param / 2.0;
        } else if (word == "f") {
            // A number the font table did not define gives an empty family.
            style.family = m_fonts.value(param);
        } else if (word == "cf") {
            style.foreground = colorAt(param);
        } else if (word == "cb" || word == "highlight" || word == "chcbpat") {
            style.background = colorAt(param);
        } else if (word == "plain") {
            // Resets the characters' look but keeps the link, which comes from the field around
            // the text and not from formatting.
            const std::optional<QUrl> link = style.link;
            style = RichTextStyle{};
            style.link = link;
        } else if (word == "outlinelevel") {
            // RTF counts outline levels from 0 and headings here count from 1, so "\outlinelevel0"
            // is heading 1 and "\outlinelevel5" heading 6. Any other value means body text.
            m_para_heading = has_param && param >= 0 && param <= 5 ? param + 1 : 0;
            m_builder.setParagraphHeaderLevel(m_para_heading);
        } else if (word == "pard") {
            // The open table is left alone here: rows often start with "\pard" again, and it is
            // paragraph() or text() that ends the table once content outside it arrives.
            m_para_list = false;
            m_para_level = 0;
            m_para_heading = 0;
            m_para_in_table = false;
        } else if (word == "ls") {
            m_para_list = true;
        } else if (word == "ilvl") {
            m_para_level = std::clamp(param, 0, 8);
        } else if (word == "intbl" || word == "trowd") {
            // The table is created once and reused by the following rows, so consecutive rows form
            // one table.
            m_para_in_table = true;
            if (!m_table)
                m_table.emplace();
        } else if (word == "cell" || word == "nestcell") {
            if (m_table) {
                // simplified() also collapses the spaces paragraph() puts in for line ends, so
                // "a\par b\cell" gives the cell "a b".
                m_table->row << m_table->cell.simplified();
                m_table->cell.clear();
            }
        } else if (word == "row" || word == "nestrow") {
            if (m_table) {
                // Text left without a "\cell" becomes the last cell; blank remains are dropped so
                // that they do not add an empty column.
                if (!m_table->cell.trimmed().isEmpty())
                    m_table->row << m_table->cell.simplified();
                m_table->cell.clear();
                if (!m_table->row.isEmpty() && m_table->table.rows.size() < std::size_t(MaxTableEntries))
                    m_table->table.rows.push_back(m_table->row);
                m_table->row.clear();
            }
        }
    }

    // The characters that stand in for a \uN on readers without Unicode.
    void skipFallback(int count) {
        while (count > 0 && m_pos < m_in.size()) {
            const char c = m_in.at(m_pos);
            if (c == '{' || c == '}')
                return;
            if (c == '\\') {
                if (m_pos + 1 < m_in.size() && m_in.at(m_pos + 1) == '\'') {
                    // May step past the end when the escape is cut off; the last line of the
                    // method brings the position back.
                    m_pos += 4;
                } else {
                    // A control word counts as one character.
                    ++m_pos;
                    while (m_pos < m_in.size() && std::isalpha(static_cast<unsigned char>(m_in.at(m_pos))))
                        ++m_pos;
                    while (m_pos < m_in.size() && (std::isdigit(static_cast<unsigned char>(m_in.at(m_pos))) ||
                                                   m_in.at(m_pos) == '-'))
                        ++m_pos;
                    if (m_pos < m_in.size() && m_in.at(m_pos) == ' ')
                        ++m_pos;
                }
            } else if (c != '\r' && c != '\n') {
                ++m_pos;
            } else {
                // Line breaks are passed over without being counted.
                ++m_pos;
                continue;
            }
            --count;
        }
        m_pos = std::min(m_pos, m_in.size());
    }

    // No decoder means the built-in 1252 table in flushBytes(), and that is also the fallback for
    // a page Qt has no decoder for. "\ansicpg1251" asks for "windows-1251"; 65001 is UTF-8 and has
    // no name of that form, so it is chosen by its enum value.
    void setCodePage(int page) {
        if (page == 1252 || page <= 0) {
            m_decoder.reset();
            return;
        }
        auto decoder =
            std::make_unique<QStringDecoder>(QByteArray("windows-" + QByteArray::number(page)).constData());
        if (page == 65001)
            decoder = std::make_unique<QStringDecoder>(QStringDecoder::Utf8);
        m_decoder = decoder->isValid() ? std::move(decoder) : nullptr;
    }

    // Bytes of the document's code page gather until something else comes,
    // so that multi-byte code pages decode whole characters.
    void byte(unsigned char b) {
        if (skipping())
            return;
        m_bytes.append(char(b));
    }

    void flushBytes() {
        if (m_bytes.isEmpty())
            return;
        // Without a decoder each byte is one character. The escape "\'93" is 0x93 - 0x80 = 19 in
        // the table, which is U+201C; bytes outside 0x80–0x9F keep their value as the code point.
        const QByteArray bytes = std::exchange(m_bytes, {});
        QString out;
        if (m_decoder) {
            out = m_decoder->decode(bytes);
        } else {
            out.reserve(bytes.size());
            for (char c : bytes) {
                const auto b = static_cast<unsigned char>(c);
                out += b >= 0x80 && b < 0xA0 ? QChar(Cp1252High[b - 0x80]) : QChar(b);
            }
        }
        text(out);
    }

    void text(const QString& t) {
        if (skipping() || t.isEmpty())
            return;
        switch (state().destination) {
        case Destination::Skip:
            return;
        case Destination::FontTable:
            fontText(t);
            return;
        case Destination::ColorTable:
            // Each semicolon closes an entry. "{\colortbl;\red255\green0\blue0;}" stores "no
            // color" at index 0 and red at index 1, and the reset in the loop keeps one entry's
            // parts out of the next.
            if (t.contains(u';')) {
                for (int i = 0; i < t.count(u';'); ++i) {
                    if (m_colors.size() < MaxTableEntries)
                        m_colors.push_back(m_color.set ? std::optional<Color>(Color::srgb(
                                                             m_color.red, m_color.green, m_color.blue))
                                                       : std::nullopt);
                    m_color = {};
                }
            }
            return;
        case Destination::FieldInstruction:
            // The limit is tested before adding, so the instruction can exceed it by one piece of
            // text; the same holds for the picture name and the table cell.
            if (m_instruction.size() < 4096)
                m_instruction += t;
            return;
        case Destination::ListText:
            // The marker is kept for paragraph() to choose the list format and, outside headings,
            // also goes on as text of the paragraph.
            m_list_marker += t;
            // A heading's outline number is not its text.
            if (m_para_heading > 0)
                return;
            break;
        case Destination::Picture:
            // Twice the byte limit, because a byte is written as two hex digits.
            if (m_picture_hex.size() + t.size() <= 2 * m_max_picture)
                m_picture_hex += t;
            return;
        case Destination::NamedPicture:
            if (m_picture_name.size() < 1024)
                m_picture_name += t;
            return;
        case Destination::Text:
            break;
        }
        QString rest = t;
        // The character that stands in for an RTFD picture after its group.
        if (std::exchange(m_drop_placeholder, false) &&
            (rest.startsWith(QChar(0x00AC)) || rest.startsWith(QChar(0xFFFC))))
            rest.remove(0, 1);
        if (rest.isEmpty())
            return;
        if (m_table) {
            if (m_para_in_table) {
                if (m_table->cell.size() < 100000)
                    m_table->cell += t;
                return;
            }
            // Blank text between rows does not close the table. Other text does, and the table has
            // to go out first to keep its place before that text.
            if (!rest.trimmed().isEmpty())
                endTable();
        }
        m_builder.append(rest, state().style);
    }

    // Binary data wins over hex when a picture has both. Spaces and other non-digits are dropped
    // from the hex, and a picture with no data at all leaves no trace in the text.
    void pictureDone() {
        QByteArray data = std::exchange(m_picture_binary, {});
        if (data.isEmpty()) {
            QByteArray hex;
            hex.reserve(m_picture_hex.size());
            for (QChar c : std::as_const(m_picture_hex))
                if (std::isxdigit(static_cast<unsigned char>(c.toLatin1())) && c.unicode() < 0x80)
                    hex += c.toLatin1();
            data = QByteArray::fromHex(hex);
        }
        m_picture_hex.clear();
        if (data.isEmpty())
            return;
        // Rows collected so far are written first, so that the picture follows them.
        endTable();
        m_builder.appendPicture(RichTextPicture{data, {}}, state().style);
    }

    void namedPictureDone() {
        const QString name = std::exchange(m_picture_name, {}).trimmed();
        if (name.isEmpty())
            return;
        endTable();
        m_builder.appendPicture(RichTextPicture{{}, name}, state().style);
        // The next text to reach the builder stage may begin with the placeholder. text() clears
        // the flag then even if none is there, so a later "¬" typed by the user survives.
        m_drop_placeholder = true;
    }

    // Characters count only after a "\f" has opened an entry. In "{\f0\fswiss Helvetica;}" the
    // name is stored under 0 at the semicolon, and the closing brace finds nothing pending.
    void fontText(const QString& t) {
        for (QChar c : t) {
            if (c == u';') {
                endFontEntry();
                continue;
            }
            if (m_font_name_pending && m_font_name.size() < 256)
                m_font_name += c;
        }
    }

    // If a number is defined twice, the later name replaces the earlier one. The name and the flag
    // are cleared even when the table is full, so that nothing runs into the next entry.
    void endFontEntry() {
        if (m_font_name_pending && m_fonts.size() < MaxTableEntries)
            m_fonts.insert(m_font_number, m_font_name.trimmed());
        m_font_name.clear();
        m_font_name_pending = false;
    }

    // Index 0 is treated as the automatic color, and so gives none, as does an index outside the
    // table.
    std::optional<Color> colorAt(int index) const {
        if (index <= 0 || index >= int(m_colors.size()))
            return std::nullopt;
        return m_colors[std::size_t(index)];
    }

    void fieldInstructionDone() {
        // A doubled backslash in the RTF has become a single one by now, so the pattern sees
        // HYPERLINK \l "top" and captures top. The last quote is written with a backslash because
        // a parenthesis directly followed by a quote would end the raw string.
        static const QRegularExpression hyperlink(QStringLiteral(R"(HYPERLINK\s+(?:\\l\s+)?"([^"]*)\")"));
        // An instruction of another kind, such as a page number, clears the link, so its result is
        // plain text.
        const QRegularExpressionMatch m = hyperlink.match(m_instruction);
        m_field_link = m.hasMatch() ? RichTextBuilder::linkFor(m.captured(1)) : std::nullopt;
    }

    // Ends a paragraph. In a table a line end is just a space in the cell; elsewhere list and
    // heading are set before the newline is appended, and the marker is cleared so that the next
    // item is judged by its own.
    void paragraph() {
        if (skipping())
            return;
        if (m_table && m_para_in_table) {
            m_table->cell += u' ';
            return;
        }
        endTable();
        // Headings numbered by an outline list stay headings.
        if (m_para_list && m_para_heading == 0) {
            // "1" or "1." gives decimal, "a)" or "A." lower-alpha, a ballot box a checklist, and
            // anything else, an absent marker included, a disc. A letter needs its dot or
            // parenthesis to count.
            const QString marker = m_list_marker.trimmed();
            QString format = QStringLiteral("{disc}");
            static const QRegularExpression number(QStringLiteral(R"(^\d+[.)]?$)"));
            static const QRegularExpression letter(QStringLiteral(R"(^[a-zA-Z][.)]$)"));
            if (number.match(marker).hasMatch())
                format = QStringLiteral("{decimal}");
            else if (letter.match(marker).hasMatch())
                format = QStringLiteral("{lower-alpha}");
            else if (marker.contains(QChar(0x2610)) || marker.contains(QChar(0x2611)) ||
                     marker.contains(QChar(0x2612)))
                format = QStringLiteral("{check}");
            // One list per nesting level, all with the same format: "\ilvl2" gives three.
            m_builder.setParagraphLists(
                std::vector<TextList>(std::size_t(m_para_level) + 1, TextList{format}));
        } else {
            m_builder.setParagraphLists({});
        }
        m_builder.setParagraphHeaderLevel(m_para_heading);
        m_builder.append(QStringLiteral("\n"), state().style);
        m_list_marker.clear();
    }

    // Safe to call with no table open, which lets callers use it before anything that must follow
    // a table.
    void endTable() {
        if (!m_table)
            return;
        // Taken out of m_table before it is written, so the parser is already outside the table
        // when the builder gets it. A row that lacked its "\row" is kept.
        PendingTable pending = std::move(*m_table);
        m_table.reset();
        if (!pending.row.isEmpty())
            pending.table.rows.push_back(pending.row);
        qsizetype width = 0;
        for (const QStringList& row : pending.table.rows)
            width = std::max(width, row.size());
        // Short rows are filled with empty cells: after a row of three, a row of one gets two
        // more.
        for (QStringList& row : pending.table.rows)
            while (row.size() < width)
                row << QString();
        m_builder.appendTable(pending.table, state().style);
    }

    // Held by reference, like the builder, so both must outlive the parser.
    const QByteArray& m_in;
    RichTextBuilder& m_builder;
    qsizetype m_max_picture = 0;
    QString m_picture_hex;
    QByteArray m_picture_binary;
    QString m_picture_name;
    bool m_drop_placeholder = false;
    qsizetype m_pos = 0;
    std::vector<GroupState> m_stack;
    // Groups open beyond MaxDepth. While it is above zero, everything but braces and the length of
    // binary data is ignored.
    int m_overflow = 0;
    bool m_ignorable = false;

    QByteArray m_bytes;
    std::unique_ptr<QStringDecoder> m_decoder;

    QHash<int, QString> m_fonts;
    int m_font_number = 0;
    QString m_font_name;
    bool m_font_name_pending = false;

    struct ColorEntry {
        double red = 0, green = 0, blue = 0;
        bool set = false;
    } m_color;
    std::vector<std::optional<Color>> m_colors;

    QString m_instruction;
    std::optional<QUrl> m_field_link;

    // The paragraph properties belong to the parser and not to the group, so a closing brace does
    // not restore them; they last until "\pard" or a new value. This is why word_() must shield
    // them from a list marker's own "\pard".
    bool m_para_list = false;
    int m_para_level = 0;
    int m_para_heading = 0;
    bool m_para_in_table = false;
    QString m_list_marker;
    std::optional<PendingTable> m_table;
};

} // namespace

// Leading white space is allowed as long as the "{\rtf" still falls within the first 64 bytes. The
// byte limit for the input serves as the limit for one picture as well.
Result<MutableAttributedString> read_rtf(const QByteArray& rtf, const RichTextReadOptions& options) {
    if (rtf.size() > options.max_bytes)
        return Error(RichTextErrorDomain, int(RichTextError::TooLarge),
                     QStringLiteral("The RTF is too large."));
    const QByteArray head = rtf.left(64).trimmed();
    if (!head.startsWith("{\\rtf"))
        return Error(RichTextErrorDomain, int(RichTextError::NotReadable),
                     QStringLiteral("This is not RTF."));
    RichTextBuilder builder(options);
    RtfParser parser(rtf, builder, options.max_bytes);
    parser.run();
    MutableAttributedString text = builder.finish();
    // paragraph() ends every paragraph with a newline, so a closed last paragraph would leave an
    // empty line after it. Just one is removed; blank paragraphs before it stay.
    if (text.string().endsWith(u'\n'))
        text.deleteCharactersInRange({text.length() - 1, 1});
    return text;
}

} // namespace plat
