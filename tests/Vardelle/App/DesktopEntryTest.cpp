#include <QFile>
#include <QMap>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

QString resource(const char* name) {
    return QStringLiteral(LARKSPAN_SOURCE_ROOT "/Vardelle/Resources/") + QString::fromLatin1(name);
}

// The entry starts the program with the link as its argument, names the
// icon that ships beside it, and claims the note links' scheme.
TEST(DesktopEntryTest, StartsTheProgramForNoteLinksWithItsIcon) {
    QFile file(resource("larkspan.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), "[Desktop Entry]");
    QMap<QString, QString> keys;
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0) {
            EXPECT_FALSE(keys.contains(line.left(equals))) << "duplicate key " << line.toStdString();
            keys.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    EXPECT_EQ(keys.value("Type"), "Application");
    EXPECT_EQ(keys.value("Name"), "Larkspan");
    EXPECT_EQ(keys.value("Exec"), QStringLiteral(VARDELLE_PROGRAM_NAME " %u"));
    EXPECT_TRUE(keys.value("MimeType").split(u';').contains("x-scheme-handler/larkspan"));
    EXPECT_EQ(keys.value("Icon"), "larkspan");

    QFile icon(resource("larkspan.svg"));
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&icon);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), QStringLiteral("svg"));
    while (!svg.atEnd())
        svg.readNext();
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();
}

} // namespace
