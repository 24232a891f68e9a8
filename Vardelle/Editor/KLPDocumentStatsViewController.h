#pragma once

#include "Orvane/Core/Views/KLPDocViewController.h"
#include "Platform/Foundation/Geometry.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace plat {
class Popover;
class View;
} // namespace plat

class KLPDocumentControllerProtocol;
class KLPTextField;
class KLPTextViewProtocol;

// The content of the note statistics popover: when the note was last edited,
// its words, characters and lines, and the version of the application that
// last wrote it. The values are set before the view loads; one controller
// serves one showing and is not updated while shown.
class KLPDocumentStatsViewController : public KLPDocViewController {
public:
    QString class_name() const override { return QStringLiteral("KLPDocumentStatsViewController"); }

    // A controller filled from the whole text of `text_view` (words and their
    // characters by the system's word boundaries, lines by line endings) and
    // from `document`'s preference version and last edit date. `document`
    // may be null: version 0 and "now" as the last edit.
    static std::shared_ptr<KLPDocumentStatsViewController>
    make_for(KLPTextViewProtocol& text_view, const std::shared_ptr<KLPDocumentControllerProtocol>& document);

    std::uint64_t words_count() const { return m_words_count; }
    void setWords_count(std::uint64_t count) { m_words_count = count; }
    std::uint64_t char_count() const { return m_char_count; }
    void setChar_count(std::uint64_t count) { m_char_count = count; }
    std::uint64_t lines_count() const { return m_lines_count; }
    void setLines_count(std::uint64_t count) { m_lines_count = count; }
    std::uint64_t doc_version() const { return m_doc_version; }
    void setDoc_version(std::uint64_t version) { m_doc_version = version; }
    QString last_edit_string() const { return m_last_edit_string; }
    void setLast_edit_string(const QString& text) { m_last_edit_string = text; }

    // A read-only one-line label without border, background or focus ring,
    // truncated at the tail, in Avenir 16.
    std::shared_ptr<KLPTextField> common_text_field() const;
    // Five rows of a right-aligned label and its value, 30 points apart.
    void load_controller_interface() override;

private:
    std::uint64_t m_words_count = 0;
    std::uint64_t m_char_count = 0;
    std::uint64_t m_lines_count = 0;
    std::uint64_t m_doc_version = 0;
    QString m_last_edit_string;
};

// Shows the statistics of a note in a transient popover of 200 by 200 points
// next to the control that asked, one at a time: while the last one is still
// shown, show() does nothing. The editor keeps one of these.
class KLPDocumentStatsPopover {
public:
    // Counts the text now and shows the popover below `rect` of `view`;
    // answers the popover shown, or null when one is shown already.
    std::shared_ptr<plat::Popover> show(KLPTextViewProtocol& text_view,
                                        const std::shared_ptr<KLPDocumentControllerProtocol>& document,
                                        plat::View* view, plat::Rect rect);
    bool is_shown() const;

private:
    std::weak_ptr<plat::Popover> m_shown;
};
