#pragma once

// A note editor in a real window, offscreen: the editor view controller as
// the window's content, a recording document controller behind it and a
// recording editor pane told of every change. Input goes in as events
// through the window; the main queue is pumped after each event, as the
// event loop would.

#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Platform/Foundation/Geometry.h"
#include "Platform/Foundation/Range.h"
#include "Platform/UI/Event.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <gtest/gtest.h>

#include <memory>

class KLPTextView;
class KLPOrvaneEngineConfiguration;
namespace plat {
class AttributedString;
class Window;
} // namespace plat

// The recording document controller with the two roles of the application's
// that the editor reports to: the dirty marks of the package's pieces and the
// visible range of the editor.
class EditorDocumentController : public RecordingDocumentController,
                                 public KLPDocumentEditorProtocol,
                                 public KLPDocumentPiecesProtocol {
public:
    void doc_load_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>&) override {}
    void doc_assign_main_controller(const std::shared_ptr<KLPMainViewControllerProtocol>&) override {}
    std::shared_ptr<KLPMainViewControllerProtocol> doc_main_view_controller() const override {
        return nullptr;
    }
    void doc_create_configuration(const std::shared_ptr<KLPContentViewControllerProtocol>&) override {}
    std::shared_ptr<KLPExportDocumentController> export_controller() const override { return nullptr; }
    std::shared_ptr<KLPImportDocumentController> import_controller() const override { return nullptr; }
    void doc_assign_text_storage(const std::shared_ptr<plat::TextStorage>& storage) override {
        text_storage = storage;
    }
    void doc_text_scroll_visible_text_range(plat::Range range) override {
        calls << QStringLiteral("doc_text_scroll_visible_text_range({%1, %2})")
                     .arg(range.location)
                     .arg(range.length);
    }
    void doc_selected_object(const std::shared_ptr<KLPObject>&) override {}

    void doc_updated_content() override { calls << QStringLiteral("doc_updated_content()"); }
    void doc_updated_preference() override { calls << QStringLiteral("doc_updated_preference()"); }
    std::optional<plat::Date> document_last_edit() const override;
    std::shared_ptr<KLPPreferenceObject> doc_preference() const override { return preference; }
    void doc_assign_preference(const std::shared_ptr<KLPPreferenceObject>& value) override {
        preference = value;
    }
    void doc_updated_info() override { calls << QStringLiteral("doc_updated_info()"); }
    std::shared_ptr<KLPInfoObject> doc_info() const override { return info; }
    void doc_assign_info(const std::shared_ptr<KLPInfoObject>& value) override { info = value; }
    void rebuild_datasets(const std::shared_ptr<plat::TextStorage>&) override {
        calls << QStringLiteral("rebuild_datasets()");
    }
};

// The editor pane's share: counts the changes it hears and the tags clicked.
class RecordingEditingDelegate : public KLPContentViewControllerEditingProtocol {
public:
    int text_changes = 0;
    QStringList clicked_tags;
    void content_controller_text_did_change() override { ++text_changes; }
    std::optional<QList<std::shared_ptr<KLPSuggestionObject>>>
    alternative_suggestion_objects(const QString&) override {
        return std::nullopt;
    }
    void content_tag_clicked(const QString& name) override { clicked_tags << name; }
};

class EditorWindowTest : public ::testing::Test {
protected:
    EditorWindowTest();
    ~EditorWindowTest() override;

    KLPTextView& view() const;
    void type(const QString& text);
    void press_return();
    // Command-K (the Control key on Linux).
    void press_command_k();
    // A click (down and up) at a point of the text view.
    void click_at(plat::Point point_in_view, int click_count = 1, plat::ModifierFlags flags = 0);
    // A click in the middle of the character at `index`.
    void click_character(plat::Index index, int click_count = 1);
    plat::Rect character_rect(plat::Index index) const;
    void load(const plat::AttributedString& text);
    void undo();
    plat::ValueMap body_attributes() const;

    std::shared_ptr<KLPContentViewController> controller = std::make_shared<KLPContentViewController>();
    std::shared_ptr<RecordingDocumentController> document;
    std::shared_ptr<RecordingEditingDelegate> pane = std::make_shared<RecordingEditingDelegate>();
    std::shared_ptr<KLPOrvaneEngineConfiguration> configuration;
    std::shared_ptr<plat::Window> window;
};
