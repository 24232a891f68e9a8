#pragma once

#include "Orvane/Core/Export/KLPExportProtocol.h"
#include "Orvane/Core/Utils/KLPActionType.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/Responder.h"

#include <QHash>

#include <functional>
#include <memory>

namespace plat {
class SavePanel;
class Window;
} // namespace plat

// An item of the export panel's format menu: it knows the panel whose name
// and file type it changes.
class KLPExportMenuItem : public plat::MenuItem {
public:
    using plat::MenuItem::MenuItem;
    std::shared_ptr<plat::SavePanel> save_panel() const { return m_save_panel.lock(); }
    void setSave_panel(const std::shared_ptr<plat::SavePanel>& panel) { m_save_panel = panel; }

private:
    std::weak_ptr<plat::SavePanel> m_save_panel;
};

// Runs the export commands of one note: the export panel with its format
// menu, the format commands, the export of the note's attachments into a
// folder, and publishing the note as a web page. Made by the note's document
// controller (its document information), which it reaches weakly; it sits in
// the note's responder chain, so the export menu commands reach it.
//
// Every format works on a copy of the note's text taken when the command
// runs (KLPExportHelper); the editor and the note's file never see what an
// export makes. Main thread only.
class KLPExportDocumentController : public plat::Responder, public KLPExportProtocol {
public:
    // The road of one format: it hands a result to the exporter.
    using Road = std::function<void(const std::shared_ptr<plat::TextStorage>& storage,
                                    const std::shared_ptr<KLPExportProtocol>& exporter)>;
    // The roads by action type. Formats without a road are not offered and
    // their commands are disabled.
    static QHash<KLPActionType, Road>& export_roads();

    static std::shared_ptr<KLPExportDocumentController>
    make(const std::weak_ptr<KLPBaseDocumentInfoProtocol>& document_info);
    QString class_name() const override { return QStringLiteral("KLPExportDocumentController"); }

    // MARK: KLPExportProtocol
    QUrl export_url() const override { return m_temp_save_url; }
    std::shared_ptr<KLPActionObject> export_action() const override { return m_temp_export_action; }
    // Writes the result to export_url (data as a file, written whole or not
    // at all; a package as a folder) and shows it in the file manager; a
    // page being published goes to the publishing service instead. Errors
    // are presented on the note.
    void export_interface(const KLPExportResult& result, const std::optional<plat::Error>& error) override;
    QString title() const override;
    std::optional<plat::Color> color() const override;
    std::shared_ptr<KLPTextViewProtocol> text_view() const override;
    std::shared_ptr<plat::TextStorage> text_storage() const override;
    plat::AttributeDictionary typing_attributes() const override;
    // The export's start and end: a dark editor shows the note in light
    // colours from the start until 0.2 s after the end, so that every
    // export reads the text in light colours.
    void end_export() override;
    void begin_export() override;
    std::shared_ptr<KLPBaseDocumentInfoProtocol> document_info() const override {
        return m_document_info.lock();
    }
    void setDocument_info(const std::weak_ptr<KLPBaseDocumentInfoProtocol>& info) override {
        m_document_info = info;
    }

    bool exporting() const { return m_exporting; }
    bool has_attachments() const;
    QList<std::shared_ptr<plat::TextAttachment>> attachments() const;
    plat::Window* window() const;
    void present_error(const plat::Error& error);
    void present_error_string(const QString& text);

    // MARK: Commands

    // The export panel: a save panel named after the note, with a format
    // menu of the formats this build writes; the format chosen last is
    // chosen again ("export_action_type").
    void doc_export_mac(plat::UserInterfaceItem* sender);
    // Chooses a folder and writes every file and picture of the note into
    // it, each under its own name reduced to one safe file name, numbered
    // when taken. The first failure stops and is presented.
    void doc_export_attachments_mac(plat::UserInterfaceItem* sender);
    // Runs the road of `type` on the note's text (the panel's target must be
    // set); nothing when the type has no road.
    void run_export(KLPActionType type);
    // Applies a format of the panel's menu: the name takes its extension,
    // only that type is allowed, and the choice is remembered.
    void selectExportFileType(plat::UserInterfaceItem* item);
    // The panel's format items, in the menu's order (built with the panel).
    QList<std::shared_ptr<KLPExportMenuItem>>
    export_menu_items(const std::shared_ptr<plat::SavePanel>& panel) const;

    // Publishing: the note as one HTML page with its pictures inside.
    void doc_create_web_page(plat::UserInterfaceItem* sender);
    void doc_delete_web_page(plat::UserInterfaceItem* sender);
    void doc_browse_web_page(plat::UserInterfaceItem* sender);
    void klp_publish_web_page(const QString& html_file);
    // `block` runs on the main queue with the page's name or the error.
    void klp_publish_web_page_block(
        const QString& html_file,
        std::function<void(const QString& name, const std::optional<plat::Error>& error)> block);
    // Deletes the published page; the name is forgotten only once the
    // service confirmed, so a page that is still public stays listed.
    void klp_delete_web_page();
    void klp_browse_web_page();
    // The public address of the note's page; empty when it has none.
    QUrl web_page_url() const;

    // Enabled when the catalogue knows the command; formats only when this
    // build writes them; "Export Attachments..." with attachments; Stop
    // Publish and Browse with a published page.
    bool validateUserInterfaceItem(plat::UserInterfaceItem& item) override;

private:
    KLPExportDocumentController() = default;
    std::shared_ptr<KLPExportDocumentController> self() {
        return std::static_pointer_cast<KLPExportDocumentController>(shared_from_this());
    }
    void write_result(const KLPExportResult& result);

    std::weak_ptr<KLPBaseDocumentInfoProtocol> m_document_info;
    QUrl m_temp_save_url;
    std::shared_ptr<KLPActionObject> m_temp_export_action;
    std::shared_ptr<plat::SavePanel> m_panel;
    bool m_exporting = false;
};
