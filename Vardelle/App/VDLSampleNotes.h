#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace plat {
class FileWrapper;
class MutableAttributedString;
class TextAttachment;
class TextStorage;
} // namespace plat

class KLPBaseDocumentController;
class KLPContentViewControllerProtocol;

// Posted (no object) when a first launch that asked whether to make the
// welcome notes has finished, whether or not it made them.
inline const QString VDLSampleNotesFirstLaunchFinished = QStringLiteral("VDLSampleNotesFirstLaunchFinished");

// A picture drawn when the note is built: a gradient from `top` (top-left)
// to `bottom` (bottom-right) with a white symbol in the middle.
struct VDLSampleImage {
    QString name;   // the picture's file name inside the note
    QString symbol; // a symbol name; an unknown one leaves the gradient alone
    std::array<double, 3> top{};
    std::array<double, 3> bottom{};
};

// One block of a sample note's content.
struct VDLSampleBlock {
    enum class Kind { markdown, code, math, chart, image, file, note };
    Kind kind = Kind::markdown;
    QString text; // markdown, code, math (TeX), file contents, note (Markdown)
    QString type; // chart type
    QString csv;  // chart data
    QString name; // file name
    VDLSampleImage image;

    static VDLSampleBlock markdown(QString text) { return with(Kind::markdown, std::move(text)); }
    static VDLSampleBlock code(QString text) { return with(Kind::code, std::move(text)); }
    static VDLSampleBlock math(QString tex) { return with(Kind::math, std::move(tex)); }
    static VDLSampleBlock chart(QString type, QString csv) {
        VDLSampleBlock block = with(Kind::chart, {});
        block.type = std::move(type);
        block.csv = std::move(csv);
        return block;
    }
    static VDLSampleBlock picture(VDLSampleImage image) {
        VDLSampleBlock block = with(Kind::image, {});
        block.image = std::move(image);
        return block;
    }
    static VDLSampleBlock file(QString name, QString text) {
        VDLSampleBlock block = with(Kind::file, std::move(text));
        block.name = std::move(name);
        return block;
    }
    static VDLSampleBlock note(QString markdown) { return with(Kind::note, std::move(markdown)); }

private:
    static VDLSampleBlock with(Kind kind, QString text) {
        VDLSampleBlock block;
        block.kind = kind;
        block.text = std::move(text);
        return block;
    }
};

// One note to build and store.
struct VDLSampleNote {
    QList<VDLSampleBlock> blocks;
    QString color; // a KLPColorName code
    bool starred = false;
    bool trashed = false;
    // Ages in seconds before the moment of storing.
    double created = 0;
    double modified = 0;
};

// A note built off screen: its zipped package and what its record needs.
struct VDLBuiltNote {
    std::shared_ptr<plat::FileWrapper> wrapper;
    QString title;
    QString snippet;
    QStringList tags;                // lower case, without "#", each once, in text order
    QString body;                    // the plain text
    std::optional<QByteArray> thumb; // PNG list picture, from the first picture block
};

// The welcome and sample notes: their content, the builder that turns a
// description into a note package off screen (a real note document driven
// through a content controller without interface), the run that stores the
// built notes as real notes, and the first-launch decision.
//
// Everything here runs on the main thread.
class VDLSampleNotes {
public:
    VDLSampleNotes() = delete;

    // MARK: Building

    // A package as the editor would have saved it; fails only when the
    // document or its package can't be made. A picture that can't be drawn
    // or an attachment that can't be made leaves its block out.
    [[nodiscard]] static plat::Result<VDLBuiltNote> build_note(const VDLSampleNote& note);
    // Markdown parsed with the standard parser over `attributes`, trailing
    // line feeds removed.
    static plat::MutableAttributedString
    markdown_piece(const QString& markdown, const plat::ValueMap& attributes,
                   const std::shared_ptr<KLPContentViewControllerProtocol>& content_controller);
    // One attachment character over `attributes`, plus `marker_key` = 1.
    static plat::MutableAttributedString
    attachment_piece(const std::shared_ptr<plat::TextAttachment>& attachment,
                     const plat::ValueMap& attributes, const QString& marker_key = {});
    // A 1200 × 700 JPEG; none when it can't be encoded.
    static std::optional<QByteArray> picture_data(const VDLSampleImage& image);
    // "<u>…</u>" pairs become single underlining; unpaired markup stays.
    static void convert_underline(plat::MutableAttributedString& text);
    // Styles every "#word" outside headings and code blocks as a tag in the
    // note's colour, keeping the line's list or quote attributes.
    static void style_tags(plat::TextStorage& storage, const plat::ValueMap& attributes,
                           KLPBaseDocumentController& controller);
    // Numbers the numbered-list symbols per indent level; a line without
    // one starts the numbering again.
    static void renumber_lists(plat::TextStorage& storage);

    // MARK: Storing

    using Completion = std::function<void(int stored)>;
    // Builds and stores the notes from `index` on, one per turn of the main
    // queue, then logs the count and calls `completion` with the number
    // stored. Never changes or removes existing notes.
    static void create_sample_notes(QList<VDLSampleNote> notes, int index, int stored, plat::Date start,
                                    QString reason, Completion completion);
    // The whole sample set, as the Help menu and scripts ask for it.
    static void create_sample_notes(const QString& reason, Completion completion = {});
    // Builds the notes and stores those whose title no stored note has: the
    // rest of a set that an earlier run began to store and could not finish.
    static void create_missing_sample_notes(QList<VDLSampleNote> notes, QString reason,
                                            Completion completion);
    // Stores one built note (record, labels, package, list picture, search
    // row); the completion, on the main thread, gets its zguid or none.
    static void insert_note(const VDLBuiltNote& built, const VDLSampleNote& note,
                            std::function<void(std::optional<QString> zguid)> completion);
    // "n lines, k KB, attachments: …" of the stored package, for the log.
    static QString read_back_summary(const QString& zguid);
    // "samples-<UUID>", the same for every sample note of this process.
    static const QString& editor_mark();

    // MARK: Content

    // The twelve sample notes, dated from now.
    static QList<VDLSampleNote> sample_notes();
    // How long ago `days` days back at hour:minute was (never negative); with
    // `weekdays_only` a weekend day moves back to the Friday before.
    static double seconds_ago(int days, int hour, int minute, bool weekdays_only);
    // The day `age` seconds back, as "Tuesday 4 March", in English.
    static QString day_title(double age);
    static QList<VDLSampleBlock> journal_blocks(const QString& day_title);

    // MARK: First launch

    static inline const QString first_launch_key = QStringLiteral("LarkspanFirstLaunchNotes");
    // Set while the welcome notes are being made, to the reason the first
    // key gets once the last one is stored: a run that ends before then
    // leaves it, and the next start makes the missing notes.
    static inline const QString welcome_notes_unfinished_key =
        QStringLiteral("LarkspanWelcomeNotesUnfinished");
    // Set while the first launch decides about or makes the welcome notes.
    static bool welcome_notes_pending();
    // Once per launch, after the notes are loaded (and after the start-up
    // repair has given records to the note files a killed run left).
    static void check_first_launch();
    static void finish_first_launch(std::optional<int> account_notes);
    static void mark_first_launch(const QString& reason);
    static void end_first_launch();

    // How many notes the sync account holds, answered on the main queue;
    // none without sync. Sync installs it; until then the answer is none.
    using AccountNoteCount = std::function<void(std::function<void(std::optional<int>)> answer)>;
    static void set_account_note_count(AccountNoteCount query);
    // Whether this device makes the welcome notes of a sync account that
    // holds none, answered on the main queue: of two devices that start for
    // the first time together, one makes them and the other gets them by
    // sync. Sync installs it; until then the answer is yes.
    using WelcomeNotesClaim = std::function<void(std::function<void(bool make_here)> answer)>;
    static void set_welcome_notes_claim(WelcomeNotesClaim claim);
    // Back to a new process's state (tests).
    static void reset_first_launch_state();
};
