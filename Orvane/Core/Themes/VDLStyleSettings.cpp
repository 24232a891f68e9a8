/*
 * Turns the user's stored text style settings into fonts, sizes, colours and spacings, and
 * announces when they change. A setter writes to the user defaults and calls changed(), which
 * builds a new VDLStyleSnapshot under the lock, publishes it through an atomic pointer and
 * schedules a delayed notification on the main queue. Readers load the current snapshot without
 * taking that lock, so they need not wait while a writer builds the next one. build_snapshot()
 * settles the elements first and then the inline elements inside blocks, filling gaps from the
 * paragraph or the built-in rows.
 */
#include "Orvane/Core/Themes/VDLStyleSettings.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/Lock.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Text/FontManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

// Indexed by element number, so the order must follow the enum. The texts are also part of the
// stored keys: renaming one would leave values saved under the old name unread.
constexpr const char* kIdentifiers[VDLStyleElementCount] = {
    "title",        "heading2", "heading3",  "paragraph",  "bulletList", "numberedList",
    "checkboxList", "quote",    "codeBlock", "inlineCode", "link",       "tag",
};
// Positions in kIdentifiers: bulletList to codeBlock here, inlineCode to tag below.
// build_snapshot() makes a font for each pair of the two lists, 3 × 5 = 15.
constexpr int kBlockElements[] = {4, 5, 6, 7, 8};
constexpr int kInlineElements[] = {9, 10, 11};

// The built-in look; "postscript" names the face the default is made from
// directly, without resolving family and weight.
struct DefaultsRow {
    const char* family;
    const char* weight;
    double size;
    const char* postscript;
};
// Rows 0 to 3 stand in element order, title to paragraph; row 4 serves both code elements.
constexpr DefaultsRow kDefaultsRows[] = {
    {"Avenir Next", "Demi Bold", 30, "AvenirNext-DemiBold"},
    {"Avenir Next", "Demi Bold", 22, "AvenirNext-DemiBold"},
    {"Avenir Next", "Demi Bold", 18, "AvenirNext-DemiBold"},
    {"Avenir", "Book", 17, "Avenir-Book"},
    // Code blocks and inline code: a monospaced face, at the size of the
    // paragraph they stand in (the row's size is only the fallback's).
    {"Menlo", "Regular", 17, "Menlo-Regular"},
};
constexpr int kParagraph = VDLStyleElementParagraph;
constexpr int kCodeRow = 4;

bool is_code(int element) {
    return element == VDLStyleElementCodeBlock || element == VDLStyleElementInlineCode;
}

// Accepts any number: 0 to 2 have their own rows, the two code elements share row 4, and the rest,
// out-of-range numbers included, get the paragraph's.
const DefaultsRow& defaults_row(int element) {
    if (element >= 0 && element <= 2)
        return kDefaultsRows[element];
    return is_code(element) ? kDefaultsRows[kCodeRow] : kDefaultsRows[kParagraph];
}

bool in_range(int element) {
    return element >= 0 && element < VDLStyleElementCount;
}

const QString kPrefix = QStringLiteral("LarkspanStyle.");
const QString kFamily = QStringLiteral("family");
const QString kWeight = QStringLiteral("weight");
const QString kSize = QStringLiteral("size");
const QString kColor = QStringLiteral("color");
const QString kLineSpacingKey = QStringLiteral("LarkspanStyle.lineSpacing");
const QString kParagraphSpacingKey = QStringLiteral("LarkspanStyle.paragraphSpacing");
constexpr int kKnownFontLimit = 8;

QString element_key(int element) {
    return QString::number(element);
}

// A link (10) inside a quote (7) gives "10@7"; the '@' keeps these keys apart from the plain
// element keys.
QString pair_key(int inline_element, int block_element) {
    return QString::number(inline_element) + u'@' + QString::number(block_element);
}

// Headings and the paragraph have no pair keys: inline elements there use
// their own.
QString context_key(int element, int container) {
    if (VDLStyleSettings::is_inline(element) && element != container && container != kParagraph)
        return pair_key(element, container);
    return element_key(element);
}

// Families, weights and colours count only as non-empty texts.
QString stored_text(const plat::UserDefaults& defaults, const QString& key) {
    const plat::Value value = defaults.object(key);
    const QString* text = value.string_if();
    return text ? *text : QString();
}

std::optional<double> number_or_text(const plat::Value& value) {
    if (value.is_number())
        return value.to_real();
    if (const QString* text = value.string_if())
        return plat::parse_double_prefix(*text);
    return std::nullopt;
}

// Applies the same limits as set_size(), so a value that did not come through the setter stays in
// range too: 200 becomes 144, 3 becomes 6, and 0 or less counts as not set.
std::optional<double> stored_size(const plat::UserDefaults& defaults, const QString& key) {
    const std::optional<double> size = number_or_text(defaults.object(key));
    if (!size || !(*size > 0)) // NaN counts as not set
        return std::nullopt;
    return std::clamp(*size, 6.0, 144.0);
}

int hex_digit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// "#RRGGBB" or "#RRGGBBAA", the "#" optional; every character must be a hex
// digit (no sign, no "0x").
std::optional<plat::Color> parse_color(const QString& stored) {
    QString text = stored.trimmed();
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    // Both lengths are even, so text[i + 1] below stays inside the text.
    if (text.size() != 6 && text.size() != 8)
        return std::nullopt;
    // Opaque unless a fourth pair follows. "#FF8000" gives 255, 128, 0 and alpha 255, since 80 is
    // 8 × 16 + 0; "#FF800080" sets the alpha to 128.
    int bytes[4] = {0, 0, 0, 255};
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i / 2] = high * 16 + low;
    }
    return plat::Color::srgb(bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes[3] / 255.0);
}

// Reverses the division by 255 in parse_color(): 0.5 gives 127.5, rounded to 128. NaN would pass
// through std::clamp, and converting it to int is undefined, hence the test first.
int color_byte(double component) {
    if (std::isnan(component))
        return 0;
    return int(std::round(std::clamp(component, 0.0, 1.0) * 255.0));
}

// Knows the names weights_for_family() offers for the system family, in any case. For another name
// resolve_family() uses Regular.
std::optional<plat::FontWeight> system_weight(const QString& name) {
    static const std::pair<const char*, plat::FontWeight> names[] = {
        {"ultralight", plat::FontWeight::UltraLight},
        {"thin", plat::FontWeight::Thin},
        {"light", plat::FontWeight::Light},
        {"regular", plat::FontWeight::Regular},
        {"medium", plat::FontWeight::Medium},
        {"semibold", plat::FontWeight::Semibold},
        {"bold", plat::FontWeight::Bold},
        {"heavy", plat::FontWeight::Heavy},
        {"black", plat::FontWeight::Black},
    };
    const QString lower = name.toLower();
    for (const auto& [text, weight] : names)
        if (lower == QLatin1String(text))
            return weight;
    return std::nullopt;
}

std::optional<plat::Font> font_named(const char* name, double size) {
    return plat::FontManager::shared().font_named(QString::fromLatin1(name), size);
}

bool is_system_family(const QString& family) {
    return family == QLatin1String(VDLStyleSystemFamily);
}

} // namespace

// Writers take the lock to build and publish; readers just load the snapshot. The user defaults
// are held by reference and must outlive the settings.
struct VDLStyleSettings::Impl {
    explicit Impl(plat::UserDefaults& d) : defaults(d) {}

    plat::UserDefaults& defaults;
    plat::Lock lock;
    // Points to a const object, so a reader that holds one keeps a consistent state while a newer
    // one takes its place.
    std::atomic<std::shared_ptr<const VDLStyleSnapshot>> snapshot;
    // Font key → fonts it resolved to, newest first. Only under `lock`.
    QHash<QString, QList<plat::Font>> history;
};

// ---------------------------------------------------------------------------
// Life

VDLStyleSettings& VDLStyleSettings::shared() {
    // Never destroyed: readers on other threads may still hold it at exit.
    // Owned by a shared pointer all the same, which the announcement holds
    // weakly and sends as its object. The owning pointer itself is kept in
    // a static, so that leak checkers see the instance as still reachable.
    static const std::shared_ptr<VDLStyleSettings>* const owner =
        new std::shared_ptr<VDLStyleSettings>(make(plat::UserDefaults::standard()));
    return **owner;
}

// Ownership by a shared pointer is required: changed() uses weak_from_this() and post_change()
// uses shared_from_this().
std::shared_ptr<VDLStyleSettings> VDLStyleSettings::make(plat::UserDefaults& defaults) {
    return std::shared_ptr<VDLStyleSettings>(new VDLStyleSettings(defaults));
}

// The first snapshot has generation 1, which differs from the 0 a theme's recorded generation
// starts with. The lock is taken because build_snapshot() writes the history.
VDLStyleSettings::VDLStyleSettings(plat::UserDefaults& defaults) : m_impl(std::make_unique<Impl>(defaults)) {
    std::lock_guard lock(m_impl->lock);
    m_impl->snapshot.store(build_snapshot(1));
}

// Withdraws an announcement that is still waiting under this object.
VDLStyleSettings::~VDLStyleSettings() {
    plat::MainQueue::shared().cancel_previous_perform_requests(this);
}

// ---------------------------------------------------------------------------
// Elements

QString VDLStyleSettings::identifier(int element) {
    // An out-of-range element answers "paragraph", so defaults_key() leads to the paragraph's
    // settings for it.
    return QString::fromLatin1(kIdentifiers[in_range(element) ? element : kParagraph]);
}

// For the title's size this gives the prefix followed by "title.size".
QString VDLStyleSettings::defaults_key(int element, const QString& property) {
    return kPrefix + identifier(element) + u'.' + property;
}

bool VDLStyleSettings::supports_color(int element) {
    return element >= VDLStyleElementCodeBlock && element <= VDLStyleElementTag;
}

bool VDLStyleSettings::is_inline(int element) {
    return element >= VDLStyleElementInlineCode && element <= VDLStyleElementTag;
}

// Title and headings answer themselves; every element after them answers the paragraph.
int VDLStyleSettings::parent(int element) {
    return element <= VDLStyleElementHeading3 ? element : kParagraph;
}

// List types 1 to 5 map in order onto bulletList to codeBlock: 1 gives 4, and 5 gives 4 + 5 − 1 =
// 8. Other values, 0 among them, give the paragraph.
int VDLStyleSettings::block_element_for_list_type(int list_type) {
    return list_type >= 1 && list_type <= 5 ? VDLStyleElementBulletList + list_type - 1 : kParagraph;
}

std::span<const int> VDLStyleSettings::block_elements() {
    return kBlockElements;
}

std::span<const int> VDLStyleSettings::inline_elements() {
    return kInlineElements;
}

// ---------------------------------------------------------------------------
// Fonts

QStringList VDLStyleSettings::font_families() {
    // Asked once and kept for the life of the process, so fonts installed later do not appear in
    // this list.
    static const QStringList families = plat::FontManager::shared().available_font_families();
    return families;
}

QStringList VDLStyleSettings::weights_for_family(const QString& family) {
    if (is_system_family(family))
        return {"Ultralight", "Thin", "Light", "Regular", "Medium", "Semibold", "Bold", "Heavy", "Black"};
    // The faces come sorted by weight, so the names do too; a name that occurs twice is listed
    // once.
    QStringList names;
    for (const plat::FontMember& face : faces_for_family(family))
        if (!names.contains(face.face_name))
            names.append(face.face_name);
    return names;
}

QString VDLStyleSettings::regular_weight_for_family(const QString& family) {
    if (is_system_family(family))
        return QStringLiteral("Regular");
    const std::vector<plat::FontMember> faces = faces_for_family(family);
    // The outer loop runs over the candidates, so their order decides: a family with both Medium
    // and Book gives Book.
    for (const char* candidate : {"Regular", "Book", "Roman", "Normal", "Plain", "Text", "Medium"})
        for (const plat::FontMember& face : faces)
            if (face.face_name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0)
                return face.face_name;
    const plat::FontMember* nearest = nullptr;
    // With none of those names, the face nearest to weight 5 wins. The strict comparison keeps the
    // earlier, lighter face on a tie, so of 4 and 6 it takes 4. A family without faces ends with
    // "Regular".
    for (const plat::FontMember& face : faces)
        if (!nearest || std::abs(face.weight - 5) < std::abs(nearest->weight - 5))
            nearest = &face;
    return nearest ? nearest->face_name : QStringLiteral("Regular");
}

// Drops italic faces, so that no choice of weight lands on one, and sorts from light to heavy. The
// searches for the nearest weight rely on this order for ties; the stable sort keeps the font
// manager's order among equal weights.
std::vector<plat::FontMember> VDLStyleSettings::faces_for_family(const QString& family) {
    std::vector<plat::FontMember> faces =
        plat::FontManager::shared().available_members_of_font_family(family);
    std::erase_if(faces, [](const plat::FontMember& f) { return (f.traits & plat::ItalicTrait) != 0; });
    std::stable_sort(faces.begin(), faces.end(), [](const plat::FontMember& a, const plat::FontMember& b) {
        return a.weight < b.weight;
    });
    return faces;
}

// Tries the built-in faces, the family's own faces, Avenir-Book and at last the system font, so an
// unknown family still gets a font.
plat::Font VDLStyleSettings::font_family(const QString& family, const QString& weight, double size) {
    // The defaults are made from their face directly: their family and face
    // names may not exist here (they resolve through the substitution table).
    for (int element : {0, 1, 3, int(VDLStyleElementCodeBlock)}) {
        // Heading3 needs no turn of its own: its row has the title's family, weight and face, and
        // the size comes from the caller.
        const DefaultsRow& row = defaults_row(element);
        if (family == QLatin1String(row.family) &&
            weight.compare(QLatin1String(row.weight), Qt::CaseInsensitive) == 0)
            if (std::optional<plat::Font> font = font_named(row.postscript, size))
                return *font;
    }
    if (std::optional<plat::Font> font = resolve_family(family, weight, size))
        return *font;
    if (std::optional<plat::Font> font = font_named("Avenir-Book", size))
        return *font;
    return plat::FontManager::shared().system_font(size);
}

std::optional<plat::Font> VDLStyleSettings::resolve_family(const QString& family, const QString& weight,
                                                           double size) {
    const plat::FontManager& fonts = plat::FontManager::shared();
    if (is_system_family(family))
        return fonts.system_font(size, system_weight(weight).value_or(plat::FontWeight::Regular));
    const int target = plat::weight_class_from_face_name(weight);
    const std::vector<plat::FontMember> faces = faces_for_family(family);
    const plat::FontMember* winner = nullptr;
    // An exact face name ends the search, even if an earlier face was nearer in weight class.
    // Without one the nearest class wins: for a target of 8, faces of 3, 5 and 9 give 9. On a tie
    // the lighter face stays.
    for (const plat::FontMember& face : faces) {
        if (face.face_name.compare(weight, Qt::CaseInsensitive) == 0) {
            winner = &face;
            break;
        }
        if (!winner || std::abs(face.weight - target) < std::abs(winner->weight - target))
            winner = &face;
    }
    // The family has no upright faces here; font_family() goes on to its next choice.
    if (!winner)
        return std::nullopt;
    return fonts.font_named(winner->postscript_name, size);
}

// ---------------------------------------------------------------------------
// Snapshots

std::shared_ptr<const VDLStyleSnapshot> VDLStyleSettings::build_snapshot(std::uint64_t generation) {
    const plat::UserDefaults& defaults = m_impl->defaults;
    auto snap = std::make_shared<VDLStyleSnapshot>();
    snap->generation = generation;

    // The stored values are kept beside the resolved ones, because the pairs further down must
    // tell an inline element's own choice from what it inherited.
    std::array<QString, VDLStyleElementCount> stored_families;
    std::array<QString, VDLStyleElementCount> stored_weights;
    std::array<std::optional<double>, VDLStyleElementCount> stored_sizes;
    // The ascending order matters: the paragraph (3) is resolved before later elements read it
    // from the snapshot. With a paragraph size of 20 and nothing else stored, a quote is 20 and a
    // code block is Menlo at 20.
    for (int e = 0; e < VDLStyleElementCount; ++e) {
        stored_families[e] = stored_text(defaults, defaults_key(e, kFamily));
        stored_weights[e] = stored_text(defaults, defaults_key(e, kWeight));
        stored_sizes[e] = stored_size(defaults, defaults_key(e, kSize));
        const QString color = supports_color(e) ? stored_text(defaults, defaults_key(e, kColor)) : QString();
        // Being stored is what counts, even if the value equals the default.
        snap->customized[e] = !stored_families[e].isEmpty() || !stored_weights[e].isEmpty() ||
                              stored_sizes[e] || !color.isEmpty();

        // Blocks and inline elements start from the resolved paragraph;
        // code keeps its monospaced face and takes the paragraph's size.
        QString base_family, base_weight;
        double base_size;
        if (e <= kParagraph) {
            const DefaultsRow& row = defaults_row(e);
            base_family = QString::fromLatin1(row.family);
            base_weight = QString::fromLatin1(row.weight);
            base_size = row.size;
        } else if (is_code(e)) {
            const DefaultsRow& row = defaults_row(e);
            base_family = QString::fromLatin1(row.family);
            base_weight = QString::fromLatin1(row.weight);
            base_size = snap->sizes[kParagraph];
        } else {
            base_family = snap->families[kParagraph];
            base_weight = snap->weights[kParagraph];
            base_size = snap->sizes[kParagraph];
        }
        snap->families[e] = stored_families[e].isEmpty() ? base_family : stored_families[e];
        // With just a family stored, the inherited weight may have no face of that name there, so
        // the family's regular weight is taken. Without either, family and weight are inherited
        // together.
        snap->weights[e] = !stored_weights[e].isEmpty()    ? stored_weights[e]
                           : !stored_families[e].isEmpty() ? regular_weight_for_family(stored_families[e])
                                                           : base_weight;
        snap->sizes[e] = stored_sizes[e].value_or(base_size);
        if (!color.isEmpty())
            snap->colors[e] = parse_color(color);
        snap->fonts.insert(element_key(e), font_family(snap->families[e], snap->weights[e], snap->sizes[e]));
    }

    for (int inline_element : kInlineElements) {
        const QString& family = stored_families[inline_element];
        const QString& weight = stored_weights[inline_element];
        for (int block : kBlockElements) {
            // Inline code keeps its own face in every block; links and tags
            // take the block's.
            const int face_of = is_code(inline_element) ? inline_element : block;
            const QString pair_family = family.isEmpty() ? snap->families[face_of] : family;
            const QString pair_weight = !weight.isEmpty()   ? weight
                                        : !family.isEmpty() ? regular_weight_for_family(family)
                                                            : snap->weights[face_of];
            // Falls back to the block's size, not to the inline element's resolved one, which came
            // from the paragraph: with a paragraph of 17 and a quote of 20, a link in the quote is
            // 20.
            const double pair_size = stored_sizes[inline_element].value_or(snap->sizes[block]);
            snap->fonts.insert(pair_key(inline_element, block),
                               font_family(pair_family, pair_weight, pair_size));
        }
    }

    const double line_spacing = defaults.real(kLineSpacingKey);
    // The result lies between 1 and 2: a stored 3 gives 2, while NaN or anything up to 1 gives 1.
    snap->line_spacing = line_spacing > 1 ? std::min(line_spacing, 2.0) : 1.0;
    // Read as an object so that a stored 0 can be told from a missing value, which becomes 9.
    const std::optional<double> paragraph_spacing = number_or_text(defaults.object(kParagraphSpacingKey));
    snap->paragraph_spacing = paragraph_spacing && !std::isnan(*paragraph_spacing)
                                  ? std::clamp(*paragraph_spacing, 0.0, 40.0)
                                  : 9.0;

    // Puts each font at the front of its key's history and drops the older entry of the same face:
    // [A, B] and a new B give [B, A]. A face thus appears once per key, at its latest size, and at
    // most 8 remain. The history outlives each snapshot, so known_fonts() can also answer fonts
    // from before a change. The caller must hold the lock for this.
    for (auto it = snap->fonts.cbegin(); it != snap->fonts.cend(); ++it) {
        QList<plat::Font>& known = m_impl->history[it.key()];
        const QString& name = it.value().postscript_name();
        known.removeIf([&](const plat::Font& f) { return f.postscript_name() == name; });
        known.prepend(it.value());
        if (known.size() > kKnownFontLimit)
            known.resize(kKnownFontLimit);
        snap->known.insert(it.key(), known);
    }
    return snap;
}

// ---------------------------------------------------------------------------
// Readers

std::shared_ptr<const VDLStyleSnapshot> VDLStyleSettings::snapshot() const {
    // The returned pointer keeps its snapshot alive. Two separate reader calls may see different
    // generations, so take values that must match from one snapshot.
    return m_impl->snapshot.load();
}

// Out of range, this reader and the next two answer from the paragraph's built-in row.
QString VDLStyleSettings::family(int element) const {
    return in_range(element) ? snapshot()->families[element]
                             : QString::fromLatin1(defaults_row(element).family);
}

QString VDLStyleSettings::weight(int element) const {
    return in_range(element) ? snapshot()->weights[element]
                             : QString::fromLatin1(defaults_row(element).weight);
}

double VDLStyleSettings::size(int element) const {
    return in_range(element) ? snapshot()->sizes[element] : defaults_row(element).size;
}

std::optional<plat::Color> VDLStyleSettings::color(int element) const {
    return in_range(element) ? snapshot()->colors[element] : std::nullopt;
}

bool VDLStyleSettings::is_customized(int element) const {
    return in_range(element) && snapshot()->customized[element];
}

// 1 and 9 are the spacings build_snapshot() falls back to; 9 is exact in a double, so the plain
// comparison works.
bool VDLStyleSettings::has_customizations() const {
    const auto snap = snapshot();
    return std::ranges::any_of(snap->customized, [](bool c) { return c; }) || snap->line_spacing > 1 ||
           snap->paragraph_spacing != 9;
}

// With the paragraph as container, context_key() answers the element's own key.
plat::Font VDLStyleSettings::font(int element) const {
    return font_inside(element, kParagraph);
}

plat::Font VDLStyleSettings::font_inside(int element, int container) const {
    // Held for the whole call, because find() answers pointers into its font table.
    const auto snap = snapshot();
    auto find = [&](const QString& key) -> const plat::Font* {
        const auto it = snap->fonts.constFind(key);
        return it == snap->fonts.cend() ? nullptr : &it.value();
    };
    // A link in a title asks for "10@0", which build_snapshot() does not make, and so goes on to
    // its own font under "10".
    if (const plat::Font* f = find(context_key(element, container)))
        return *f;
    // Serves an element outside the known range: inside a quote it gets the quote's font.
    if (!is_inline(element))
        if (const plat::Font* f = find(element_key(container)))
            return *f;
    if (const plat::Font* f = find(element_key(element)))
        return *f;
    const DefaultsRow& row = defaults_row(element);
    if (std::optional<plat::Font> f = font_named(row.postscript, row.size))
        return *f;
    return plat::FontManager::shared().system_font(17);
}

QList<plat::Font> VDLStyleSettings::known_fonts(int element, int container) const {
    const auto snap = snapshot();
    // The most specific key comes first: inline code in a quote gives "9@7", "9", "7" and "3".
    // Repeated keys are skipped, so the paragraph inside itself gives just "3".
    QStringList keys;
    for (const QString& key : {context_key(element, container), element_key(element), element_key(container),
                               element_key(kParagraph)})
        if (!keys.contains(key))
            keys.append(key);
    QList<plat::Font> fonts;
    for (const QString& key : keys)
        fonts.append(snap->known.value(key));
    // The default faces come last, at the sizes of their rows. Only keys are compared above, so a
    // font may occur more than once in the answer.
    for (const DefaultsRow* row : {&defaults_row(element), &defaults_row(kParagraph)})
        if (std::optional<plat::Font> f = font_named(row->postscript, row->size))
            fonts.append(*f);
    return fonts;
}

std::uint64_t VDLStyleSettings::generation() const {
    return snapshot()->generation;
}

double VDLStyleSettings::line_spacing() const {
    return snapshot()->line_spacing;
}

double VDLStyleSettings::paragraph_spacing() const {
    return snapshot()->paragraph_spacing;
}

// ---------------------------------------------------------------------------
// Writers

void VDLStyleSettings::store(const QString& key, const plat::Value& value) {
    // A failed write is logged and not passed on; the setters still call changed(), which reads
    // what the defaults then hold.
    if (plat::Result<void> written = m_impl->defaults.set(key, value); !written)
        KLPLogger::shared().WQMLogWarn("cannot store the style setting %@: %@",
                                       {key, written.error().description});
}

// Stores a weight along with the family, so that one chosen for the previous family does not carry
// over. An empty family changes nothing.
void VDLStyleSettings::set_family(const QString& family, const QString& weight, int element) {
    if (family.isEmpty())
        return;
    store(defaults_key(element, kFamily), family);
    store(defaults_key(element, kWeight), weight.isEmpty() ? regular_weight_for_family(family) : weight);
    changed();
}

// Clamps first, then rounds to a whole number: 14.4 is stored as 14 and 500 as 144. Once the size
// is removed, the element takes its inherited or built-in one.
void VDLStyleSettings::set_size(double size, int element) {
    if (!(size > 0)) // NaN removes it too
        store(defaults_key(element, kSize), plat::Value());
    else
        store(defaults_key(element, kSize), std::round(std::clamp(size, 6.0, 144.0)));
    changed();
}

void VDLStyleSettings::set_color(const std::optional<plat::Color>& color, int element) {
    if (!supports_color(element))
        return;
    std::optional<plat::Rgba> c;
    if (color)
        if (std::optional<plat::Color> srgb = color->converted_to_srgb())
            c = srgb->rgba();
    // Also reached when the given colour cannot be converted to sRGB; the stored colour is removed
    // then.
    if (!c) {
        store(defaults_key(element, kColor), plat::Value());
    } else if (c->alpha >= 0.999) {
        // An alpha this close to 1 is left out, and parse_color() fills in 255: red 1, green 0.5
        // and blue 0 give "#FF8000". With an alpha of 0.5 the branch below stores "#FF800080".
        store(defaults_key(element, kColor),
              plat::format("#%02X%02X%02X", {color_byte(c->red), color_byte(c->green), color_byte(c->blue)}));
    } else {
        store(defaults_key(element, kColor),
              plat::format("#%02X%02X%02X%02X", {color_byte(c->red), color_byte(c->green),
                                                 color_byte(c->blue), color_byte(c->alpha)}));
    }
    changed();
}

void VDLStyleSettings::set_line_spacing(double value) {
    // Keeps two decimals: 1.256 becomes 1.26, while 1.004 becomes 1 and is removed, which reads
    // back as 1.
    const double rounded = std::round(std::min(value, 2.0) * 100.0) / 100.0;
    store(kLineSpacingKey, rounded > 1 ? plat::Value(rounded) : plat::Value()); // NaN removes it
    changed();
}

void VDLStyleSettings::set_paragraph_spacing(double value) {
    const double rounded = std::round(std::clamp(value, 0.0, 40.0));
    // 9 is what a missing value reads as, so it is not stored: 9.4 rounds to 9 and removes the
    // key. 0 is stored as a choice of its own, and 50 becomes 40.
    store(kParagraphSpacingKey, std::isnan(rounded) || rounded == 9 ? plat::Value() : plat::Value(rounded));
    changed();
}

// Rebuilds once, after the four removals. Elements that inherit from this one change with it:
// resetting the paragraph also alters a quote that has no settings of its own.
void VDLStyleSettings::reset_element(int element) {
    for (const QString& property : {kFamily, kWeight, kSize, kColor})
        store(defaults_key(element, property), plat::Value());
    changed();
}

// Goes by the stored keys, so entries under the prefix that belong to no element are removed as
// well.
void VDLStyleSettings::reset_all() {
    // Every element and spacing key begins with the prefix, so this one sweep
    // also covers them.
    for (const QString& key : m_impl->defaults.persistent_keys())
        if (key.startsWith(kPrefix))
            store(key, plat::Value());
    changed();
}

// ---------------------------------------------------------------------------
// Announcing

void VDLStyleSettings::changed() {
    // Reading the generation, adding 1 and publishing must be one step: two writers could
    // otherwise publish the same number, and a theme comparing generations would miss a change.
    std::lock_guard lock(m_impl->lock);
    m_impl->snapshot.store(build_snapshot(m_impl->snapshot.load()->generation + 1));
    // On the main queue whatever thread wrote: a worker thread has no loop
    // that would ever run the announcement. Under the lock, so that two
    // writers never leave two announcements pending.
    plat::MainQueue& main = plat::MainQueue::shared();
    // Each change withdraws the waiting announcement and starts the 0.05 seconds again, so a quick
    // run of changes is announced after the last one. The new snapshot is already published by
    // then, so observers read current values.
    main.cancel_previous_perform_requests(this, "post_change");
    main.perform_after(this, "post_change", plat::duration_from_seconds(0.05),
                       plat::guarded(weak_from_this(), [](VDLStyleSettings& s) { s.post_change(); }));
}

// Does not take the lock, so an observer may call a setter from its handler; that schedules a
// further announcement.
void VDLStyleSettings::post_change() {
    plat::NotificationCenter::shared().post(QString::fromLatin1(VDLStyleSettingsDidChangeNotification),
                                            plat::Value(shared_from_this()));
}
