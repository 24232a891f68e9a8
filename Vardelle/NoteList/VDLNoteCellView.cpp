/*
 * Draws one row of the note list with layers that are built once and refilled for whichever note
 * the row holds. setup_layers() creates and constrains them, and render() then reads the note
 * through row_note(), fills in its texts, star and picture, and lays the row out. Selection
 * changes go through apply_colours() alone, which render() also calls last, so both paths end in
 * the same colours. Clicks on the star travel through act_star() to the replaceable star_action.
 */
#include "Vardelle/NoteList/VDLNoteCellView.h"

#include "Orvane/Core/Utils/AttributedStringUtilities.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Store/ManagedObject.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/ImageCatalog.h"
#include "Vardelle/NoteList/TNDMessageTableCellViewButton.h"
#include "Vardelle/NoteList/VDLNoteCellContent.h"
#include "Vardelle/NoteList/VDLNoteThumbs.h"
#include "Vardelle/Store/VDLActionManager.h"
#include "Vardelle/Store/VDLInterfaceManager.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "Vardelle/Store/VDLSearchController.h"
#include "Vardelle/ViewKit/QVRFontManager.h"
#include "Vardelle/ViewKit/TNDLeafViews.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSize>

#include <cmath>

namespace {

// The list's colours, light and dark.
struct CellColor {
    plat::Color light, dark;
    const plat::Color& in(bool is_dark) const { return is_dark ? dark : light; }
};
const CellColor kSubject{plat::Color::srgb(0.13, 0.13, 0.14), plat::Color::srgb(0.9, 0.9, 0.91)};
const CellColor kSubjectUnselected{plat::Color::srgb(0.35, 0.35, 0.37), plat::Color::srgb(0.7, 0.7, 0.72)};
const CellColor kAccent{plat::Color::srgb(0.85, 0.32, 0.25), plat::Color::srgb(0.93, 0.42, 0.34)};
const CellColor kSearchHighlight{plat::Color::srgb(1, 0.86, 0.3, 0.7),
                                 plat::Color::srgb(0.75, 0.6, 0.1, 0.7)};

// Made once per process and shared by all cells.
const plat::Font& title_font() {
    static const plat::Font font = QVRFontManager::shared().font(QStringLiteral("AvenirNext-DemiBold"), 17);
    return font;
}
const plat::Font& date_font() {
    static const plat::Font font = QVRFontManager::shared().font(QStringLiteral("Avenir-Medium"), 15);
    return font;
}
const plat::Font& snippet_font() {
    static const plat::Font font = QVRFontManager::shared().font(QStringLiteral("Avenir-Book"), 13);
    return font;
}

// The star glyph: the "starredicon" image when the application ships one,
// else a five-pointed star drawn once, 14 points at scale 2.
const plat::Image& star_image() {
    // The lambda runs on the first call only, so whether the named image exists is settled once
    // for the life of the process.
    static const plat::Image star = [] {
        if (auto named = plat::ImageCatalog::shared().image_named(QStringLiteral("starredicon")))
            return *named;
        QImage pixels(28, 28, QImage::Format_ARGB32_Premultiplied);
        pixels.fill(Qt::transparent);
        QPainter painter(&pixels);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        for (int i = 0; i < 10; ++i) {
            // Even steps are the tips at radius 13, odd ones the notches at 5.5, each 36 degrees
            // on. Step 0 points to -90 degrees, which is up because y grows downwards: (14, 14.5 -
            // 13) = (14, 1.5).
            const double radius = i % 2 ? 5.5 : 13.0;
            const double angle = -M_PI / 2 + i * M_PI / 5;
            const QPointF point(14 + radius * std::cos(angle), 14.5 + radius * std::sin(angle));
            i ? path.lineTo(point) : path.moveTo(point);
        }
        path.closeSubpath();
        // The black is not what the rows show: each use of the star in the cell tints it first.
        painter.fillPath(path, Qt::black);
        // The painter must let go of the image before it is handed on, as it outlives this call's
        // drawing otherwise.
        painter.end();
        return plat::Image::from_qimage(pixels, 2);
    }();
    return star;
}

void set_custom_color(TNDLabelView& label, const plat::Color& color) {
    label.custom_color = true;
    label.text_layer->setForegroundColor(color);
}

void set_font(TNDLabelView& label, const plat::Font& font) {
    label.text_layer->setFont(font);
    label.text_layer->setFontSize(font.point_size());
}

// `text` in `font` and `color` on a clear background, every occurrence of
// the search text marked.
plat::AttributedString shown_text(const QString& text, const plat::Font& font, const plat::Color& color,
                                  const std::optional<QString>& search, const plat::Color& highlight) {
    // Font and colours travel inside the string, and the clear background gives every character a
    // value that the highlight replaces where the search text matches.
    const plat::AttributedString plain(
        text,
        plat::AttributeDictionary{
            {plat::AttributeKey::Font, plat::Value(std::make_shared<plat::FontObject>(font))},
            {plat::AttributeKey::ForegroundColor, plat::Value(std::make_shared<plat::ColorObject>(color))},
            {plat::AttributeKey::BackgroundColor,
             plat::Value(std::make_shared<plat::ColorObject>(plat::Color()))}});
    if (!search || search->isEmpty())
        return plain;
    return util_highlight(
        plain, *search,
        {{plat::AttributeKey::BackgroundColor, plat::Value(std::make_shared<plat::ColorObject>(highlight))}});
}

} // namespace

VDLNoteCellView::VDLNoteCellView()
    : subject_label(TNDView::make<TNDLabelView>()), detail_label(TNDView::make<TNDLabelView>()),
      date_label(TNDView::make<TNDLabelView>()), starred_view(TNDView::make<TNDMessageTableCellViewButton>()),
      filino_view(TNDView::make<TNDView>()), tag_view(TNDView::make<TNDView>()),
      selection_view(TNDView::make<TNDView>()), thumb_view(TNDView::make<TNDImageView>()),
      thumbs(&VDLNoteThumbs::shared()) {
    // The default action; it wraps the note in a list because star_notes() takes several.
    // Replacing star_action redirects the click without touching the button.
    star_action = [](const std::shared_ptr<VDLNote>& starred) {
        VDLActionManager::shared().star_notes(QList<std::shared_ptr<VDLNote>>{starred});
    };
}

VDLNoteCellView::~VDLNoteCellView() = default;

std::shared_ptr<VDLNote> VDLNoteCellView::row_note() const {
    // any_cast matches the exact stored type, so a note held as a general managed object needs the
    // second attempt. An empty object, or a managed object that is no note, gives null.
    if (const auto* typed = std::any_cast<std::shared_ptr<VDLNote>>(&object))
        return *typed;
    if (const auto* managed = std::any_cast<plat::ObjectPtr>(&object))
        return std::dynamic_pointer_cast<VDLNote>(*managed);
    return nullptr;
}

void VDLNoteCellView::selection_changed(bool is_selected) {
    // Remembered so that a later render() can restore the selected look.
    selected = is_selected;
    apply_colours(is_selected);
}

void VDLNoteCellView::setup_layers() {
    const auto add = [this](const std::shared_ptr<TNDView>& layer, const char* name) {
        layer->setName(QString::fromLatin1(name));
        attach_kit_layer(layer);
        layer->setContentsScale(host_backing_scale());
        // Read after attaching, since the layer is asked for its own appearance.
        layer->dark_mode = layer->is_dark_appearance();
    };

    add(selection_view, "selection");
    selection_view->setBackgroundColor(plat::Color());
    constrain_edges(*selection_view);

    add(tag_view, "tag_view");
    tag_view->setBackgroundColor(plat::Color::named(plat::NamedColor::LightGray).with_alpha(0));
    constrain_min_y(*tag_view, std::nullopt, 0);
    constrain_height(*tag_view, 100, 0);
    constrain_width(*tag_view, 4, 0);
    constrain_min_x(*tag_view, 0);

    add(starred_view, "starred_view");
    starred_view->type = button_type::toggle;
    starred_view->image = star_image().tinted(plat::Color::named(plat::NamedColor::Gray));
    starred_view->image_view()->setContents(starred_view->image);
    starred_view->mixed_image = star_image().tinted(plat::Color::named(plat::NamedColor::Black));
    // The cell owns the button and the button owns this block, so a strong pointer here would form
    // a cycle and neither would ever be freed.
    std::weak_ptr<VDLNoteCellView> weak = std::static_pointer_cast<VDLNoteCellView>(shared_view());
    starred_view->click_block = [weak](TNDButtonView&) {
        if (auto cell = weak.lock())
            cell->act_star();
    };
    constrain_min_y(*starred_view, std::nullopt, 18);
    constrain_height(*starred_view, 14, 0);
    constrain_width(*starred_view, 14, 0);
    // The star spans 9 to 23 across, which leaves 4 points before the title and snippet at 27.
    constrain_min_x(*starred_view, 9);

    add(thumb_view, "thumb_view");
    thumb_view->setContentsGravity(plat::ContentsGravity::ResizeAspectFill);
    thumb_view->setCornerRadius(6);
    thumb_view->setBorderWidth(1);
    thumb_view->setBorderColor(plat::Color::named(plat::NamedColor::Black).with_alpha(0.1));
    // In a row 100 points high the picture gets 100 - 43 - 8 = 49 points of height. Its top lines
    // up with the snippet's.
    constrain_min_y(*thumb_view, std::nullopt, 43);
    constrain_max_x(*thumb_view, std::nullopt, 20);
    constrain_width(*thumb_view, 100, 0);
    constrain_max_y(*thumb_view, std::nullopt, 8);

    add(filino_view, "filino_view");
    filino_view->setBackgroundColor(plat::Color::named(plat::NamedColor::LightGray).with_alpha(0.2));
    constrain_max_y(*filino_view, std::nullopt, 0);
    constrain_height(*filino_view, 1, 0);
    constrain_full_width(*filino_view);
    constrain_min_x(*filino_view, 0);

    add(date_label, "date_label");
    set_font(*date_label, date_font());
    set_custom_color(*date_label, kAccent.in(dark_mode));
    date_label->text_layer->setAlignmentMode(plat::TextLayerAlignment::Right);
    constrain_min_y(*date_label, std::nullopt, 15);
    constrain_height(*date_label, 30, 0);
    constrain_max_x(*date_label, std::nullopt, 20);

    add(subject_label, "subject_label");
    set_font(*subject_label, title_font());
    set_custom_color(*subject_label, kSubject.in(dark_mode));
    subject_label->text_layer->setTruncationMode(plat::TextLayerTruncation::End);
    constrain_min_y(*subject_label, std::nullopt, 15);
    constrain_height(*subject_label, 30, 0);
    constrain_min_x(*subject_label, 27);
    constrain_left_of(*subject_label, *date_label, std::nullopt, 5);

    add(detail_label, "detail_label");
    set_font(*detail_label, snippet_font());
    detail_label->setOpacity(0.5);
    detail_label->text_layer->setWrapped(true);
    set_custom_color(*detail_label, kSubjectUnselected.in(dark_mode));
    constrain_min_y(*detail_label, std::nullopt, 43);
    constrain_min_x(*detail_label, 27);
    // This constraint has a key because render() changes it to make room for the picture. The
    // others here are not changed later and go without.
    constrain_max_x(*detail_label, right_detal_label_key, 24);
    constrain_max_y(*detail_label, std::nullopt, 10);
}

void VDLNoteCellView::render() {
    const std::shared_ptr<VDLNote> shown = row_note();
    // Without a note the row keeps what it last showed, and the `note` member stays as it was.
    if (!shown)
        return;
    note = shown;

    std::optional<QString> search;
    // The search is read afresh on each render, so a row marks a new search text only once it is
    // rendered again.
    if (auto controller = VDLInterfaceManager::shared().search_controller())
        if (controller->current_search_info)
            search = controller->current_search_info->search;

    const VDLNoteCellContent content = VDLNoteCellContent::of_note(*shown, plat::Date::now());
    // A note without a colour clears the strip, which may still carry the colour of the note shown
    // before.
    tag_view->setBackgroundColor(content.color.value_or(plat::Color()));

    // Tinted anew each time because dark_mode may have changed since the last render. The hover
    // star takes its picture from `image` too, so it follows.
    starred_view->image = star_image().tinted(kAccent.in(dark_mode));
    starred_view->image_view()->setContents(starred_view->image);
    starred_view->status = content.starred ? button_status::on : button_status::off;
    starred_view->render_status(starred_view->status);

    // The date label has no width constraint: it keeps the width of its
    // text, its right edge pinned, and the title ends 5 points before it.
    date_label->text_layer->setString(content.date_text);
    plat::Rect date_frame = date_label->frame();
    // Rounded up so that the text is not cut by a fraction: 41.2 becomes 42. This has to come
    // before the layout below, because the title's right edge depends on this frame.
    date_frame.size.width = std::ceil(date_label->text_layer->preferredFrameSize().width);
    date_label->setFrame(date_frame);

    // The placeholder is set as a plain string, so a search for a word in it marks nothing; it
    // takes its font and colour from the label.
    if (content.has_title)
        subject_label->text_layer->setString(shown_text(content.title, title_font(), kSubject.in(dark_mode),
                                                        search, kSearchHighlight.in(dark_mode)));
    else
        subject_label->text_layer->setString(content.title);
    if (!content.snippet.isEmpty())
        detail_label->text_layer->setString(shown_text(
            content.snippet, snippet_font(), kSubject.in(dark_mode), search, kSearchHighlight.in(dark_mode)));
    else
        detail_label->text_layer->setString(QString());

    // An outdated picture stays on view while a new one is requested, so the row does not go
    // blank. `thumbs` may be null, in which case nothing is requested.
    if (std::optional<plat::Image> picture = VDLNoteUtility::note_thumbnail(*shown)) {
        if (VDLNoteThumbs::is_outdated_size(QSize(picture->pixel_width(), picture->pixel_height())) && thumbs)
            thumbs->request_preview(*shown, true);
        thumb_view->setContents(*picture);
        thumb_view->setHidden(false);
        // The picture covers 100 points plus its 20 point margin, so ending the snippet 124 before
        // the edge leaves a gap of 4. The inset is negative here, whereas constrain_max_x() took
        // it as a positive 24.
        update_constraint(*detail_label, right_detal_label_key, std::nullopt, -124);
    } else {
        if (thumbs)
            thumbs->request_preview(*shown, false);
        // Cleared as well as hidden, so the previous note's picture is not kept in this row.
        thumb_view->setContents(plat::Image());
        thumb_view->setHidden(true);
        update_constraint(*detail_label, right_detal_label_key, std::nullopt, -24);
    }
    // Laid out at once, so the changed snippet inset and date width take effect within this
    // render.
    setNeedsLayout();
    layoutIfNeeded();

    apply_colours(selected);
}

void VDLNoteCellView::apply_colours(bool is_selected) {
    if (!row_note())
        return;
    // With saturation 0 the hue has no effect: selected rows are half-transparent white in dark
    // mode and an opaque light grey otherwise. Unselected rows get alpha 0, which lets the
    // background through.
    if (is_selected)
        selection_view->setBackgroundColor(dark_mode ? plat::Color::hsb(0.1333, 0, 1.0, 0.5)
                                                     : plat::Color::hsb(0.1333, 0, 0.92, 1.0));
    else
        selection_view->setBackgroundColor(kAccent.in(dark_mode).with_alpha(0));
    // All three labels take the subject colour whether selected or not, so the accent and the
    // paler grey given in setup_layers() last only until the first call with a note.
    for (const auto& label : {subject_label, date_label, detail_label})
        set_custom_color(*label, kSubject.in(dark_mode));
}

void VDLNoteCellView::act_star() {
    // The note is looked up at the click, not when the button was set up, so a reused cell stars
    // the note it holds now. No note or an empty star_action does nothing.
    if (auto starred = row_note(); starred && star_action)
        star_action(starred);
}
