#include "Vardelle/Sync/VDLCloudLocalFiles.h"

#include "Platform/Foundation/FileManager.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/NoteFilesTestSupport.h"
#include "tests/Vardelle/Sync/SyncTestSupport.h"

#include <QTemporaryDir>

namespace cloud_note_index_test {

using vardelle_test::app_log;

// Real note documents (made as the program makes them) in a notes folder
// that sync's configuration names too, and a full-text index of the test's own.
class CloudNoteIndexTest : public vardelle_test::NoteFixture {
protected:
    void SetUp() override {
        NoteFixture::SetUp();
        QVRLogger::app_log().attach(&app_log());
        app_log().clear();
        VDLCloudSettings settings = sync_test::make_config(home)->settings();
        settings.app_note_path = notes_folder;
        config = std::make_shared<VDLCloudConfig>(settings);
        index.create_search_index(index_dir.path());
        ASSERT_TRUE(index.search_db());
    }

    QStringList found(const QString& words) {
        QStringList zguids;
        index.search_into_index(words,
                                [&](const QStringList& z, const std::optional<plat::Error>&) { zguids = z; });
        return zguids;
    }
    void reindex(const QString& zguid, const QString& title,
                 const VDLCloudTextReader& read = cloud_note_plain_text) {
        cloud_reindex_note(*config, zguid, title, "Snippet", read, &index);
    }

    QTemporaryDir home;
    QTemporaryDir index_dir;
    std::shared_ptr<VDLCloudConfig> config;
    VDLSearchEngine index;
};

TEST_F(CloudNoteIndexTest, TheRowComesFromTheNoteFileLowerCased) {
    const QString zguid = create_note(QStringLiteral("Harbour Lights at dusk"));
    const auto text = cloud_note_plain_text(document_of(zguid));
    ASSERT_OK(text);
    EXPECT_TRUE(text.value().contains("Harbour Lights"));

    reindex(zguid, "Evening WALK");
    // The index keeps every value lower-cased, the zguid too.
    EXPECT_EQ(found("harbour"), QStringList{zguid.toLower()});
    EXPECT_EQ(found("walk"), QStringList{zguid.toLower()});
    EXPECT_TRUE(app_log().lines().isEmpty());

    // A note without a file changes nothing and says nothing.
    reindex("0A1B2C3D-0000-4000-8000-00000000ABCD", "Ghost");
    EXPECT_TRUE(found("ghost").isEmpty());
    EXPECT_TRUE(app_log().lines().isEmpty());
}

TEST_F(CloudNoteIndexTest, AnUnreadableDocumentKeepsTheRowAsItWas) {
    const QString zguid = create_note(QStringLiteral("Harbour Lights at dusk"));
    reindex(zguid, "Evening walk");

    // The disk fails the read.
    reindex(zguid, "Replaced title", [](const QString& path) -> plat::Result<QString> {
        return plat::FileManager::error_from_errno(EIO, "read", path);
    });
    // The file is damaged: it is no note document any more.
    QFile damaged(document_of(zguid));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("not a note");
    damaged.close();
    EXPECT_FALSE(cloud_note_plain_text(document_of(zguid)).ok());
    reindex(zguid, "Replaced title");

    EXPECT_EQ(app_log().starting_with("W cloud index " + zguid + ": ").size(), 2);
    EXPECT_EQ(found("harbour"), QStringList{zguid.toLower()});
    EXPECT_TRUE(found("replaced").isEmpty());
}

} // namespace cloud_note_index_test
