#pragma once

// Note documents on disk for the window and menu tests: the framework's
// folders in a temporary folder, the document-window maker installed, and
// notes written and opened as the program does.

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Utils/KLPConst.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Window.h"
#include "Vardelle/Documents/KLPDocument.h"
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"
#include "Vardelle/Documents/KLPMacDocumentController.h"
#include "Vardelle/Documents/KLPNotePackage.h"
#include "Vardelle/Editor/KLPDocumentWindowController.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace window_test {

inline const QString NoteType = KLPNotePackage::DocumentType;

class DocumentWindowTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    KLPDocumentInterfaceHooks saved_hooks;
    std::vector<std::shared_ptr<KLPDocument>> opened;

    // The framework's folders (with its copied resources) once per program:
    // filling them takes seconds.
    static void SetUpTestSuite() {
        static QTemporaryDir base;
        static bool done = false;
        if (done)
            return;
        done = true;
        KLPConstConfig config;
        config.base_path = base.filePath("base");
        config.app_name = "Larkspan";
        config.environment = 1;
        config.versioning = 1;
        plat::Error error;
        ASSERT_TRUE(KLPConst::shared().InitializeConst(config, &error)) << error.description.toStdString();
    }

    void SetUp() override {
        saved_hooks = KLPDocumentInterfaceHooks::shared();
        KLPDocumentInterfaceHooks::shared().make_document_window_controller =
            KLPDocumentWindowController::make_for_document;
    }
    void TearDown() override {
        for (const auto& document : opened) {
            if (document->window())
                document->window()->close();
            document->force_close();
        }
        plat::MainQueue::shared().pump();
        KLPDocumentInterfaceHooks::shared() = saved_hooks;
    }

    // A saved note with `text` in its own folder, both named by a new zguid.
    QUrl write_note(const QString& text) {
        const QString zguid = plat::new_uuid_string();
        QDir().mkpath(tmp.filePath("Notes/" + zguid));
        const QUrl url = QUrl::fromLocalFile(tmp.filePath("Notes/" + zguid + "/" + zguid + ".kelpin"));
        auto document = KLPDocument::create();
        document->document_controller()->doc_assign_text_storage(std::make_shared<plat::TextStorage>(text));
        plat::Error error;
        EXPECT_TRUE(document->saveToURL(url, NoteType, plat::SaveOperationType::SaveAsOperation, &error))
            << error.description.toStdString();
        return url;
    }

    // The note read from its file and shown in a window of its own.
    std::shared_ptr<KLPDocument> open_in_window(const QUrl& url) {
        plat::Error error;
        auto document = KLPDocument::initWithContentsOfURL(url, NoteType, &error);
        EXPECT_TRUE(document) << error.description.toStdString();
        if (!document)
            return nullptr;
        EXPECT_TRUE(document->makeWindowControllers());
        document->showWindows();
        opened.push_back(document);
        return document;
    }

    static QString guid_of(const std::shared_ptr<KLPDocument>& document) {
        return document->document_controller()->doc_info()->doc_guid();
    }
};

} // namespace window_test
