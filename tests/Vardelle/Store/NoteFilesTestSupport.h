/*
 * Extends the label fixture to notes whose text lives in documents on disk. A test creates a note
 * in the store, keeps its zguid, and uses that to find the file, open it, rewrite it or read its
 * text and labels. SetUp points process-wide objects (configuration, constants and themes) at the
 * test's folder, so two such fixtures can't be active at once in one process. DocumentWrites
 * stands apart and records which files were announced as written.
 */
#pragma once

#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Themes/KLPThemeManager.h"
#include "Orvane/Core/Themes/KLPThemeObject.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Text/AttributeValues.h"
#include "Platform/Text/TextStorage.h"
#include "Vardelle/Documents/KLPBaseDocumentController.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Shell/QVRConfig.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "Vardelle/Store/VDLNoteUtility.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace vardelle_test {

// The files named by every VDLDocumentDidWriteNotification while it lives.
class DocumentWrites {
public:
    // The observer captures `this`, so it must be removed before the object goes, which the
    // destructor does.
    DocumentWrites() {
        m_token = plat::NotificationCenter::shared().add_observer(
            VDLDocumentDidWriteNotification, [this](const plat::Notification& n) {
                // A notification whose object is not a URL is passed over.
                if (const auto url = n.object.to_object_as<plat::UrlObject>())
                    paths << url->url().toLocalFile();
            });
    }
    ~DocumentWrites() { plat::NotificationCenter::shared().remove_observer(m_token); }
    // A copy would hold the same token and remove the observer a second time, while the callback
    // would go on filling the first object.
    DocumentWrites(const DocumentWrites&) = delete;
    DocumentWrites& operator=(const DocumentWrites&) = delete;

    // In order of arrival; a file written twice is listed twice.
    QStringList paths;

private:
    plat::ObserverToken m_token = 0;
};

// A store with the system labels, a notes folder, the framework's folders
// (zipping needs them) and the default theme, all in the test's folder.
class NoteFixture : public LabelFixture {
protected:
    // The base class is set up first and torn down last, so what is added here sits inside its
    // lifetime. A failing ASSERT_ in SetUp keeps the test body from running.
    void SetUp() override {
        LabelFixture::SetUp();
        notes_folder = dir.filePath(QStringLiteral("Notes"));
        ASSERT_TRUE(QDir().mkpath(notes_folder));
        // Set after the folder exists, and cleared in TearDown so that a later test doesn't
        // inherit a path into this test's folder.
        QVRConfig::shared().app_note_path = notes_folder;
        KLPConstConfig config;
        config.base_path = dir.filePath(QStringLiteral("base"));
        config.app_name = QStringLiteral("Larkspan");
        config.environment = 1;
        config.versioning = 1;
        plat::Error error;
        ASSERT_TRUE(KLPConst::shared().InitializeConst(config, &error)) << error.description.toStdString();
        KLPThemeManager::shared().InitializeThemes({KLPThemeObject::default_theme()});
        // Comes last and goes through in_transaction, so the labels are saved before the test body
        // begins.
        in_transaction([](plat::Transaction& t) { ASSERT_OK(VDLInitUtility::create_system_labels(t)); });
    }
    void TearDown() override {
        QVRConfig::shared().app_note_path.clear();
        KLPThemeManager::shared().InitializeThemes({});
        LabelFixture::TearDown();
    }

    // With the zguid "N1" the folder is Notes/N1 and the document Notes/N1/N1.kelpin.
    QString folder_of(const QString& zguid) const { return QDir(notes_folder).filePath(zguid); }
    QString document_of(const QString& zguid) const {
        return QDir(folder_of(zguid)).filePath(zguid + QStringLiteral(".kelpin"));
    }

    // A stored note made as the program makes one; its zguid.
    QString create_note(const std::optional<QString>& text = std::nullopt) {
        // Only the zguid leaves the transaction; tests fetch the note again through the main
        // context. It stays empty if the note could not be made.
        QString zguid;
        in_transaction([&](plat::Transaction& t) {
            auto note = VDLNoteUtility::create_note_record(text, t);
            ASSERT_OK(note);
            zguid = note.value()->zguid();
        });
        return zguid;
    }

    std::shared_ptr<VDLNote> stored_note(const QString& zguid) {
        auto found = VDLNoteUtility::fetch_note(zguid, stack->main_context());
        EXPECT_OK(found);
        return found.value_or(nullptr);
    }

    // The names of the note's labels, sorted.
    QStringList label_names(const QString& zguid) {
        // A note that isn't found gives an empty list. Sorting lets a test compare with a fixed
        // list whatever order the labels come in.
        QStringList names;
        if (auto note = stored_note(zguid))
            for (const auto& label : note->labels())
                names << label->name();
        names.sort();
        return names;
    }

    std::shared_ptr<KLPDocument> open_document(const QString& zguid) {
        plat::Error error;
        auto document = KLPDocument::initWithContentsOfURL(QUrl::fromLocalFile(document_of(zguid)),
                                                           KLPNotePackage::DocumentType, &error);
        EXPECT_TRUE(document) << error.description.toStdString();
        return document;
    }
    QString text_of(const QString& zguid) {
        // An empty string can mean an empty text or a document that didn't open; in the second
        // case open_document has already failed the test.
        auto document = open_document(zguid);
        auto storage = document ? document->document_controller()->doc_text_storage() : nullptr;
        return storage ? storage->string() : QString();
    }

    // Rewrites the note's document as `text` in which every word that begins
    // with "#" is a tag, as the editor leaves them.
    void write_tagged_text(const QString& zguid, const QString& text) {
        auto document = open_document(zguid);
        ASSERT_TRUE(document);
        auto storage = std::make_shared<plat::TextStorage>(text);
        qsizetype at = 0;
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s")))) {
            // Searching from the end of the previous word gives repeated words their own ranges:
            // in "a #b #b" the tags start at 2 and 5, where a search from 0 would find 2 twice.
            // Two spaces in a row yield an empty word, which moves nothing and is skipped.
            const qsizetype start = text.indexOf(word, at);
            at = start + word.size();
            if (!word.startsWith(u'#'))
                continue;
            auto tag = std::make_shared<KLPTagObject>();
            tag->setName(word);
            // Each tag word gets a tag object of its own and two attributes over the same range:
            // the tag's value under "custom_tag", and one named by the tag's ouuid. For the second
            // "#b" above the range is {5, 2}.
            storage->addAttribute(QStringLiteral("custom_tag"), tag->okey_value(), {start, word.size()});
            storage->addAttribute(tag->ouuid(), QStringLiteral("uuid"), {start, word.size()});
        }
        const auto& controller = document->document_controller();
        // The order matters: the new storage goes in first, the datasets are rebuilt from it, and
        // only then is the document saved, so that text and datasets agree on disk.
        controller->doc_assign_text_storage(storage);
        controller->rebuild_datasets(controller->doc_text_storage());
        plat::Error error;
        ASSERT_TRUE(document->saveDocument(&error)) << error.description.toStdString();
    }

    static QByteArray file_bytes(const QString& path) {
        QFile file(path);
        // A file that can't be opened looks the same as an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString notes_folder;
};

} // namespace vardelle_test
