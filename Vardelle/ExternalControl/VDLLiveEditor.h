#pragma once

#include "Vardelle/ExternalControl/VDLEditTarget.h"

#include <optional>
#include <vector>

class KLPTextViewProtocol;
class QVRDetailViewController;

// A note open in an editor (the main window's editor pane or a note window
// of its own), as a command changes it: every replacement goes through the
// text view, so it can be undone, and all replacements of one command form
// one undo step "Script edit". The live Markdown pass is held off while a
// replacement runs. Made by a lookup for one command; main thread only.
class VDLLiveEditor : public VDLEditTarget {
public:
    VDLLiveEditor(std::shared_ptr<QVRDetailViewController> detail,
                  std::shared_ptr<KLPTextViewProtocol> text_view, QString window_kind);
    ~VDLLiveEditor() override;

    const std::shared_ptr<QVRDetailViewController>& detail() const { return m_detail; }
    const std::shared_ptr<KLPTextViewProtocol>& text_view() const { return m_text_view; }
    const QString& window_kind() const { return m_window_kind; }
    // The editor's selection, kept in step with every replacement.
    plat::Range selection() const { return m_selection; }
    void set_selection(plat::Range range) { m_selection = range; }

    std::shared_ptr<plat::TextStorage> text_storage() const override;
    plat::ValueMap typing_attributes() const override;
    void replace_range(plat::Range range, const plat::AttributedString& text) override;
    plat::MutableAttributedString attributed_from_markdown(const QString& markdown) override;
    plat::ValueMap tag_attributes(const QString& name) override;
    // The range test, and the sticky-note guard: a nested note with text in
    // the range is never deleted by a script.
    void check_range(plat::Range range) const override;

    void begin_script_group();
    void end_script_group();
    void track_edit(qsizetype location, qsizetype old_length, qsizetype new_length);

    // Holds the editor's live Markdown pass off while it lives, and puts
    // back the value it found (an outer hold stays).
    class MarkdownHold {
    public:
        explicit MarkdownHold(const KLPTextViewProtocol& text_view);
        ~MarkdownHold();
        MarkdownHold(const MarkdownHold&) = delete;
        MarkdownHold& operator=(const MarkdownHold&) = delete;

    private:
        std::shared_ptr<class KLPContentViewControllerProtocol> m_content;
        int m_saved = 0;
    };

private:
    std::shared_ptr<QVRDetailViewController> m_detail;
    std::shared_ptr<KLPTextViewProtocol> m_text_view;
    QString m_window_kind;
    plat::Range m_selection;
    bool m_group_open = false;
    std::optional<bool> m_restore_groups_by_event;
};

// The editors that could show a note: the main window's editor pane first,
// then each note window of its own in the order they were opened. A pane
// that shows no note is listed too.
struct VDLOpenEditor {
    std::shared_ptr<QVRDetailViewController> pane;
    QString window_kind; // "main" or "detached"
};
std::vector<VDLOpenEditor> open_editors();
// The editor of the first open pane that shows the note (upper-cased zguid
// compared), with its text view; none when no editor shows it.
std::shared_ptr<VDLLiveEditor> editor_for_zguid(const QString& zguid);
// The editor the user is looking at: the key window's note window when it
// shows a note, else the main window's editor pane when it shows one.
std::shared_ptr<VDLLiveEditor> front_editor();
// "main", "detached", or empty when no editor shows the note.
QString open_window_kind(const QString& zguid);
