#pragma once

#include <QString>
#include <QStringList>

// Keeps a start from dying on a note's content. While an editor pane draws a
// note for the first time and its pages start, the note's zguid stands in a
// small file of the profile ("note-being-shown"); the pane clears it a few
// seconds later, when it shows another note, and at a clean quit. A zguid
// left there names a note the program died showing: the next time that
// note is shown, its web-drawn attachments are shown as text, once.
//
// Main thread only.
class VDLNoteShowGuard {
public:
    static VDLNoteShowGuard& shared();
    // How long a note's mark stays after the pane showed it.
    static constexpr double settle_seconds = 4.0;
    static inline const QString file_name = QStringLiteral("note-being-shown");

    // Reads the marks a previous run left in `folder` (the application's
    // data folder) and keeps them; the file then follows this run. Start-up
    // calls it once, before any note is shown.
    void start(const QString& folder);
    // The note is about to be drawn: its mark is written. True when the last
    // run died showing it; the caller shows it as text this once, and the
    // note is normal again afterwards.
    bool will_show(const QString& zguid);
    // The note was shown (or closed): its mark goes.
    void shown(const QString& zguid);
    // A clean quit: every note shown is cleared.
    void quit();

    QString file_path() const { return m_path; }
    // The notes the last run died showing and that were not shown since.
    const QStringList& suspects() const { return m_suspects; }

private:
    void write() const;

    QString m_path;
    QStringList m_suspects;
    // One entry per pane showing the note.
    QStringList m_showing;
};
