#include "Vardelle/MainWindow/VDLNoteShowGuard.h"

#include "Platform/Foundation/Uuid.h"
#include "Vardelle/Shell/QVRLogger.h"

#include <QDir>
#include <QFile>

VDLNoteShowGuard& VDLNoteShowGuard::shared() {
    static VDLNoteShowGuard guard;
    return guard;
}

void VDLNoteShowGuard::start(const QString& folder) {
    m_path = folder.isEmpty() ? QString() : QDir(folder).filePath(file_name);
    m_suspects.clear();
    m_showing.clear();
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    // A handful of zguids; anything larger is not ours.
    if (file.open(QIODevice::ReadOnly) && file.size() < 64 * 1024)
        for (const QByteArray& line : file.readAll().split('\n'))
            if (const QString zguid = QString::fromLatin1(line.trimmed());
                plat::is_canonical_uuid(zguid) && !m_suspects.contains(zguid))
                m_suspects << zguid;
    if (!m_suspects.isEmpty())
        QVRLogger::app_log().warn(QStringLiteral("the last run ended while showing ") +
                                  m_suspects.join(QStringLiteral(", ")));
    write();
}

bool VDLNoteShowGuard::will_show(const QString& zguid) {
    const bool suspect = m_suspects.removeAll(zguid) > 0;
    m_showing << zguid;
    write();
    return suspect;
}

void VDLNoteShowGuard::shown(const QString& zguid) {
    if (m_showing.removeOne(zguid))
        write();
}

void VDLNoteShowGuard::quit() {
    m_showing.clear();
    write();
}

void VDLNoteShowGuard::write() const {
    if (m_path.isEmpty())
        return;
    QStringList marks = m_showing + m_suspects;
    marks.removeDuplicates();
    if (marks.isEmpty()) {
        QFile::remove(m_path);
        return;
    }
    // Written through to the file system before the note is drawn: a killed
    // process leaves it behind. No flush to disk: the mark guards against
    // the program dying, not the machine.
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(marks.join(u'\n').toLatin1() + '\n') < 0 || !file.flush()) {
        QVRLogger::app_log().warn(QStringLiteral("note-being-shown not written: ") + file.errorString());
    }
}
