/*
 * Shows one feedback entry as a right-aligned bubble with a status line, an optional error and,
 * for a failed entry that can be retried, a row of buttons. make creates just the subviews the
 * entry needs, and measure places them for a given width. Both height_for_width and layout go
 * through measure, so the height a list reserves agrees with what is laid out. layout keeps the
 * bubble's rectangle for drawRect, which paints only the background behind the text views.
 */
#include "Vardelle/Feedback/VDLFeedbackMessageRow.h"

#include "Orvane/Core/Utils/KLPLocalization.h"
#include "Platform/Text/Font.h"
#include "Platform/Text/MutableAttributedString.h"
#include "Platform/Text/TextAttachment.h"
#include "Platform/UI/BezierPath.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextView.h"
#include "Vardelle/Feedback/VDLFeedbackSelectableText.h"
#include "Vardelle/Feedback/VDLFeedbackSymbols.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kActionHeight = 18;
constexpr double kActionSpacing = 4;

plat::Font bubble_font() {
    return plat::Font::system(11);
}
plat::Font status_font() {
    return plat::Font::system(9);
}
plat::Font error_font() {
    return plat::Font::system(9.5);
}

// The marks of the status line and the symbols drawn for them.
constexpr std::pair<char32_t, const char*> kStatusMarks[] = {{U'📎', "attachment"}, {U'⏳', "hourglass"}};

// `text` in `font` and `color`, with the status marks as pictures of their
// symbols, a little smaller than the letters.
plat::AttributedString styled(const QString& text, const plat::Font& font, const plat::Color& color) {
    // Letters are collected in `run` and added together; a mark ends the run and is added as a
    // picture. "📎2" thus becomes one attachment followed by the run "2".
    const plat::AttributeDictionary attributes = VDLFeedbackSelectableText::attributes(font, color);
    plat::MutableAttributedString out;
    QString run;
    const auto flush = [&] {
        if (!run.isEmpty())
            out.appendAttributedString(plat::AttributedString(run, attributes));
        run.clear();
    };
    // Goes by whole code points, since 📎 takes two QChars in a QString and could not be matched
    // one QChar at a time.
    for (const char32_t c : text.toUcs4()) {
        const auto mark = std::find_if(std::begin(kStatusMarks), std::end(kStatusMarks),
                                       [c](const auto& m) { return m.first == c; });
        if (mark == std::end(kStatusMarks)) {
            run += QString::fromUcs4(&c, 1);
            continue;
        }
        // The letters before the mark have to go out first, or the picture would land ahead of
        // them.
        flush();
        const double side = font.point_size();
        auto symbol = std::make_shared<plat::TextAttachment>();
        symbol->setImage(VDLFeedbackSymbols::image(QString::fromLatin1(mark->second), side, color));
        symbol->setBounds({0, -1, side, side});
        out.appendAttributedString(
            plat::AttributedString::attributedStringWithAttachment(symbol, attributes));
    }
    flush();
    return out;
}

std::shared_ptr<plat::Button> action_button(const QString& title, const QString& symbol, const QString& tip,
                                            std::function<void()> action) {
    std::shared_ptr<plat::Button> button =
        plat::Button::buttonWithTitle(title, QStringLiteral("feedback_row_action:"));
    if (!symbol.isEmpty()) {
        button->setImage(
            VDLFeedbackSymbols::image(symbol, 10, plat::Color::system(plat::SystemColor::Label)));
        // A button without a title shows its symbol alone; its tooltip then is the only text that
        // explains it.
        button->setImagePosition(title.isEmpty() ? plat::Button::ImagePosition::ImageOnly
                                                 : plat::Button::ImagePosition::ImageLeft);
    }
    button->setControlSize(plat::ControlSize::Mini);
    button->setFont(plat::Font::system(10));
    button->setToolTip(tip);
    button->setRefusesFirstResponder(true);
    button->add_action(QStringLiteral("feedback_row_action:"),
                       [action = std::move(action)](plat::UserInterfaceItem*) {
                           if (action)
                               action();
                       });
    button->setTarget(button);
    return button;
}

} // namespace

std::shared_ptr<VDLFeedbackMessageRow> VDLFeedbackMessageRow::make(const VDLFeedbackEntry& entry,
                                                                   bool can_retry, bool has_attachments,
                                                                   Actions actions) {
    std::shared_ptr<VDLFeedbackMessageRow> row(new VDLFeedbackMessageRow());
    row->m_entry = entry;
    row->m_bubble_view = VDLFeedbackSelectableText::make(plat::AttributedString(
        row->bubble_text(), VDLFeedbackSelectableText::attributes(bubble_font(), plat::Color::white(1))));
    row->m_status_view = VDLFeedbackSelectableText::make(
        styled(row->status_text(), status_font(), plat::Color::system(plat::SystemColor::SecondaryLabel)));
    row->addSubview(row->m_bubble_view);
    row->addSubview(row->m_status_view);
    // Red is for an entry that failed. An error text on an entry in any other state, such as one
    // still waiting, is orange.
    if (entry.err) {
        const plat::Color color = plat::Color::system(entry.ok == false ? plat::SystemColor::SystemRed
                                                                        : plat::SystemColor::SystemOrange);
        row->m_error_view = VDLFeedbackSelectableText::make(
            plat::AttributedString(*entry.err, VDLFeedbackSelectableText::attributes(error_font(), color)));
        row->addSubview(row->m_error_view);
    }
    // `ok` can also be unset, so it is compared with false and not negated: an entry still under
    // way must not offer a retry. m_retry and m_back are made together, and measure and layout
    // take m_retry as the sign that there is a button row.
    if (entry.ok == false && can_retry) {
        row->m_retry =
            action_button(KLPLocalizedString(QStringLiteral("Retry")), QStringLiteral("retry"),
                          KLPLocalizedString(QStringLiteral("Retry sending")), std::move(actions.retry));
        row->addSubview(row->m_retry);
        // Sending only the text makes sense just when there is something to leave out, so
        // m_text_only may stay null in a row that has the other two.
        if (has_attachments) {
            row->m_text_only = action_button(KLPLocalizedString(QStringLiteral("Send text only")), {},
                                             KLPLocalizedString(QStringLiteral("Send text only")),
                                             std::move(actions.text_only));
            row->addSubview(row->m_text_only);
        }
        row->m_back = action_button({}, QStringLiteral("back"),
                                    KLPLocalizedString(QStringLiteral("Back to the composer")),
                                    std::move(actions.back));
        row->addSubview(row->m_back);
    }
    return row;
}

// Used both for the view and for measuring, so an empty message gets a bubble that fits the
// replacement text.
QString VDLFeedbackMessageRow::bubble_text() const {
    return m_entry.text.isEmpty() ? NoText : m_entry.text;
}

// A known result comes before the queue mark: an entry with `ok` true reads as sent even if
// `queued` is still set. With neither, the dots stand for sending under way.
QString VDLFeedbackMessageRow::status_tag(const VDLFeedbackEntry& entry) {
    if (entry.ok == true)
        return QStringLiteral("✓ sent");
    if (entry.ok == false)
        return QStringLiteral("✗ failed");
    if (entry.queued == true)
        return QStringLiteral("⏳ queued");
    return QStringLiteral("…");
}

QString VDLFeedbackMessageRow::status_text() const {
    QString text;
    if (m_entry.imageCount >= 1)
        text += QStringLiteral("📎") + QString::number(m_entry.imageCount) + QStringLiteral("  ");
    // `ts` is a number of milliseconds since the epoch that may have a fraction, so it is rounded
    // before Qt takes it as an integer. Date and time are shown in local time and in the short
    // form of the default locale.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(std::llround(m_entry.ts)).toLocalTime();
    const QLocale locale;
    text += locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
            locale.toString(when.time(), QLocale::ShortFormat);
    return text + QStringLiteral("  ") + status_tag(m_entry);
}

VDLFeedbackMessageRow::Geometry VDLFeedbackMessageRow::measure(double width) const {
    Geometry g;
    const double right = width;
    // Leaves at least 40 free on the left of a long bubble, so it still reads as coming from the
    // right. The floor of 20 keeps a usable wrapping width in a very narrow row.
    const double text_max = std::max(20.0, width - 40 - 2 * BubbleInsetX);
    const plat::Size text = plat::string_size(bubble_text(), bubble_font(), text_max);
    // Rounded up so that the text does not wrap for lack of a fraction: a width of 57.3 counts as
    // 58, plus the two insets.
    const double bubble_w = std::ceil(std::min(text.width, text_max)) + 2 * BubbleInsetX;
    const double bubble_h = std::ceil(text.height) + 2 * BubbleInsetY;
    g.bubble = {right - bubble_w, 0, bubble_w, bubble_h};
    double y = bubble_h + PartSpacing;
    // Each mark is drawn as a symbol about an em wide.
    QString measured = status_text();
    // The marks are drawn as square pictures of the font's size, so an em space stands in for each
    // one. Measuring the emoji themselves could give another width.
    for (const auto& [mark, symbol] : kStatusMarks)
        measured.replace(QString::fromUcs4(&mark, 1), QStringLiteral("\u2003"));
    const plat::Size status = plat::string_size(measured, status_font());
    // One extra unit guards against wrapping, and the row's width is the limit: 81.2 becomes 83.
    const double status_w = std::min(std::ceil(status.width) + 1, width);
    g.status = {right - status_w, y, status_w, std::ceil(status.height)};
    y += g.status.height();
    if (m_entry.err) {
        const plat::Size error = plat::string_size(*m_entry.err, error_font(), width);
        const double error_w = std::min(std::ceil(error.width) + 1, width);
        y += PartSpacing;
        g.error = {right - error_w, y, error_w, std::ceil(error.height)};
        y += g.error.height();
    }
    // Depends on the buttons that make created, so a row has its right height only once make has
    // finished.
    if (m_retry) {
        y += PartSpacing;
        g.actions = {0, y, width, kActionHeight};
        y += kActionHeight;
    }
    // Spacing is added before each part after the status line and not behind the last one, so the
    // height ends flush with the last part.
    g.height = y;
    return g;
}

double VDLFeedbackMessageRow::height_for_width(double width) const {
    return measure(width).height;
}

void VDLFeedbackMessageRow::layout() {
    const Geometry g = measure(bounds().width());
    m_bubble = g.bubble;
    m_status = g.status;
    m_error = g.error;
    m_bubble_view->setFrame({m_bubble.x() + BubbleInsetX, m_bubble.y() + BubbleInsetY,
                             m_bubble.width() - 2 * BubbleInsetX, m_bubble.height() - 2 * BubbleInsetY});
    m_status_view->setFrame(m_status);
    if (m_error_view)
        m_error_view->setFrame(m_error);
    if (m_retry) {
        // Right to left from the trailing edge: back, text only, retry.
        double x = g.actions.x() + g.actions.width();
        // m_text_only can be null and is then skipped without leaving a gap. In a row 240 wide
        // with a back button of 18, that button starts at 222 and the next one ends at 218.
        for (const auto& button : {m_back, m_text_only, m_retry}) {
            if (!button)
                continue;
            // At least as wide as high, so a button with only a symbol does not get narrower than
            // a square.
            const double w = std::max(kActionHeight, button->intrinsicContentSize().width);
            x -= w;
            button->setFrame({x, g.actions.y(), w, kActionHeight});
            x -= kActionSpacing;
        }
    }
    plat::View::layout();
}

void VDLFeedbackMessageRow::drawRect(plat::GraphicsContext& context, const plat::Rect&) {
    const plat::Color accent = plat::Color::system(plat::SystemColor::Accent);
    // Uses the rectangle stored by the last layout, so layout has to run before the bubble is
    // painted in its right place.
    context.setFillColor(accent.with_alpha(bubble_opacity()));
    context.fillPath(plat::BezierPath::roundedRect(m_bubble, 11, 11));
}
