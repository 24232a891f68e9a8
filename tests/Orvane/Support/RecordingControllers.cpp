#include "tests/Orvane/Support/RecordingControllers.h"

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Uuid.h"

#include <algorithm>

namespace {

QString sender_text(const plat::UserInterfaceItem* sender) {
    return sender ? "sender" : "nil";
}

QString range_text(plat::Range r) {
    return plat::format("{%lld, %lld}", {r.location, r.length});
}

QString name_of(const std::shared_ptr<KLPGenericObject>& object) {
    return object ? object->name() : QStringLiteral("nil");
}

} // namespace

// MARK: RecordingContentController

bool RecordingContentController::content_dark_mode() const {
    return m_forced_dark_mode.value_or(app_dark_mode);
}

void RecordingContentController::content_force_dark_mode(bool dark) {
    calls << plat::format("content_force_dark_mode(%@)", {dark ? "true" : "false"});
    m_forced_dark_mode = dark;
}

void RecordingContentController::content_unforce_dark_mode() {
    calls << "content_unforce_dark_mode()";
    m_forced_dark_mode.reset();
}

bool RecordingContentController::content_is_forced_dark_mode() const {
    return m_forced_dark_mode.has_value();
}

void RecordingContentController::updated_doc_color_preference() {
    calls << "updated_doc_color_preference()";
}
void RecordingContentController::updated_doc_theme_preference() {
    calls << "updated_doc_theme_preference()";
}
void RecordingContentController::refresh_content_controller() {
    calls << "refresh_content_controller()";
}

void RecordingContentController::content_document_stats(plat::UserInterfaceItem* sender) {
    calls << "content_document_stats(" + sender_text(sender) + ")";
}

void RecordingContentController::content_attach_panel_file(plat::UserInterfaceItem* sender) {
    calls << "content_attach_panel_file(" + sender_text(sender) + ")";
}

void RecordingContentController::content_link(plat::UserInterfaceItem* sender) {
    calls << "content_link(" + sender_text(sender) + ")";
}

void RecordingContentController::content_jot_draw(plat::UserInterfaceItem* sender,
                                                  std::optional<plat::Range> attachment_range,
                                                  const QString& base_dir) {
    calls << plat::format("content_jot_draw(%@, %@, %@)",
                          {sender_text(sender), attachment_range ? range_text(*attachment_range) : "nil",
                           base_dir.isNull() ? QStringLiteral("nil") : base_dir});
}

void RecordingContentController::content_select_object(const std::shared_ptr<KLPObject>& object) {
    calls << "content_select_object(" + (object ? object->ouuid() : QStringLiteral("nil")) + ")";
}

bool RecordingContentController::controller_will_insert_newline(plat::UserInterfaceItem* sender) {
    calls << "controller_will_insert_newline(" + sender_text(sender) + ")";
    return will_insert_newline;
}

void RecordingContentController::controller_did_insert_newline(plat::UserInterfaceItem* sender) {
    calls << "controller_did_insert_newline(" + sender_text(sender) + ")";
}

void RecordingContentController::update_suggestion_window(const std::shared_ptr<KLPTagObject>& tag,
                                                          plat::Range tag_range) {
    calls << "update_suggestion_window(" + name_of(tag) + ", " + range_text(tag_range) + ")";
    suggestion_tag = tag;
    suggestion_range = tag_range;
}

void RecordingContentController::hide_suggestion_window() {
    calls << "hide_suggestion_window()";
}

void RecordingContentController::show_note_attachment(const std::shared_ptr<plat::TextAttachment>& attachment,
                                                      plat::Rect frame) {
    calls << plat::format("show_note_attachment(%@, {%g, %g, %g, %g})",
                          {attachment ? "attachment" : "nil", frame.origin.x, frame.origin.y,
                           frame.size.width, frame.size.height});
}

// MARK: RecordingDocumentController

RecordingDocumentController::RecordingDocumentController()
    : preference(std::make_shared<KLPPreferenceObject>()), info(std::make_shared<KLPInfoObject>()),
      root(KLPOutlineObject::Root()) {}

RecordingDocumentController::~RecordingDocumentController() = default;

void RecordingDocumentController::record(const QString& call) const {
    calls << call;
}

template <class List>
qsizetype RecordingDocumentController::text_order_index(const List& list, plat::Range range) {
    const auto after = std::find_if(list.begin(), list.end(), [&](const auto& object) {
        return object->current_range().location > range.location;
    });
    return after - list.begin();
}

QString RecordingDocumentController::doc_name() const {
    return QStringLiteral("Recorded");
}
std::shared_ptr<KLPTextViewProtocol> RecordingDocumentController::doc_text_view() const {
    return text_view;
}
std::shared_ptr<plat::TextStorage> RecordingDocumentController::doc_text_storage() const {
    return text_storage;
}
QString RecordingDocumentController::doc_publish_web_name() const {
    return m_publish_web_name;
}

void RecordingDocumentController::doc_save_publish_web_name(const QString& name) {
    record("doc_save_publish_web_name(" + name + ")");
    m_publish_web_name = name;
}

void RecordingDocumentController::doc_preference_color(plat::UserInterfaceItem* sender) {
    record("doc_preference_color(" + sender_text(sender) + ")");
}

std::optional<plat::Color> RecordingDocumentController::document_color_preference() const {
    return preference ? preference->color() : std::nullopt;
}

void RecordingDocumentController::doc_preference_theme(plat::UserInterfaceItem* sender) {
    record("doc_preference_theme(" + sender_text(sender) + ")");
}

std::shared_ptr<KLPThemeObjectProtocol> RecordingDocumentController::document_theme_preference() const {
    return preference ? preference->theme() : nullptr;
}

bool RecordingDocumentController::doc_has_exportable_attachments() const {
    return false;
}

QList<std::shared_ptr<plat::TextAttachment>> RecordingDocumentController::doc_exportable_attachments() const {
    return {};
}

void RecordingDocumentController::doc_present_error(const plat::Error& error) {
    record("doc_present_error(" + error.description + ")");
}

void RecordingDocumentController::doc_present_error_string(const QString& message) {
    record("doc_present_error_string(" + message + ")");
}

std::shared_ptr<plat::Responder> RecordingDocumentController::doc_presenting_ui_controller() const {
    return nullptr;
}

std::shared_ptr<plat::Document> RecordingDocumentController::document() const {
    return nullptr;
}

KLPTagObjectList RecordingDocumentController::doc_unique_tags() {
    // Every tag counts once; further tags of a name (in lower case) add to
    // the first of that name, which alone is listed.
    KLPTagObjectList unique;
    QHash<QString, std::shared_ptr<KLPTagObject>> first;
    for (const auto& tag : tags)
        tag->setCount(1);
    for (const auto& tag : tags) {
        const QString key = tag->name().toLower();
        if (auto present = first.value(key)) {
            present->setCount(present->count() + 1);
            continue;
        }
        first.insert(key, tag);
        unique.append(tag);
    }
    std::stable_sort(unique.begin(), unique.end(),
                     [](const auto& a, const auto& b) { return a->name() < b->name(); });
    return unique;
}

void RecordingDocumentController::doc_added_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) {
    record("doc_added_tag(" + name_of(tag) + ", " + range_text(range) + ")");
    tag->setCurrent_range(range);
    tags.insert(text_order_index(tags, range), tag);
}

void RecordingDocumentController::doc_updated_tag(const std::shared_ptr<KLPTagObject>& tag,
                                                  plat::Range range) {
    record("doc_updated_tag(" + name_of(tag) + ", " + range_text(range) + ")");
    tag->setCurrent_range(range);
    for (auto& present : tags) {
        if (present->isEqual(tag.get())) {
            if (present->name() != tag->name())
                present = tag;
            else
                present->setCurrent_range(range);
            return;
        }
    }
    tags.insert(text_order_index(tags, range), tag);
}

void RecordingDocumentController::doc_removed_tag(const std::shared_ptr<KLPTagObject>& tag) {
    record("doc_removed_tag(" + name_of(tag) + ")");
    tags.removeIf([&](const auto& present) { return present->isEqual(tag.get()); });
}

void RecordingDocumentController::doc_cleared_tags() {
    record("doc_cleared_tags()");
    tags.clear();
}

std::shared_ptr<KLPTagObject> RecordingDocumentController::doc_find_tag(const QString& uuid) const {
    for (const auto& tag : tags)
        if (tag->ouuid() == uuid)
            return tag;
    return nullptr;
}

void RecordingDocumentController::doc_added_heading(const std::shared_ptr<KLPOutlineObject>& heading,
                                                    plat::Range range) {
    record("doc_added_heading(" + name_of(heading) + ", " + range_text(range) + ")");
    heading->setCurrent_range(range);
    root->insert_children(heading, text_order_index(root->childrens(), range));
}

void RecordingDocumentController::doc_updated_heading(const std::shared_ptr<KLPOutlineObject>& heading,
                                                      plat::Range range) {
    record("doc_updated_heading(" + name_of(heading) + ", " + range_text(range) + ")");
    heading->setCurrent_range(range);
    const auto children = root->childrens();
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (children[i]->isEqual(heading.get())) {
            root->replace_children_at_index(i, heading);
            return;
        }
    }
    root->insert_children(heading, text_order_index(children, range));
}

void RecordingDocumentController::doc_removed_headings(
    const QList<std::shared_ptr<KLPOutlineObject>>& headings) {
    QStringList names;
    for (const auto& heading : headings) {
        names << name_of(heading);
        root->remove_children(heading);
    }
    record("doc_removed_headings(" + names.join(", ") + ")");
}

void RecordingDocumentController::doc_cleared_headings() {
    record("doc_cleared_headings()");
    root->remove_all_children();
}

void RecordingDocumentController::document_update_last_edit() {
    record("document_update_last_edit()");
    ++last_edit_count;
    preference->setLast_edited_date(plat::Date::now());
    preference->setLast_edited_guid(plat::new_uuid_string());
}

void RecordingDocumentController::doc_close() {
    record("doc_close()");
}
std::shared_ptr<plat::FileWrapper> RecordingDocumentController::doc_wrapper() const {
    return nullptr;
}
void RecordingDocumentController::doc_restore_document() {
    record("doc_restore_document()");
}
void RecordingDocumentController::doc_invalidate_document() {
    record("doc_invalidate_document()");
}

bool RecordingDocumentController::doc_compare_with_document_at_url(const QUrl& url, const QString&,
                                                                   plat::Error*) {
    record("doc_compare_with_document_at_url(" + url.toString() + ")");
    return false;
}

void RecordingDocumentController::doc_load_main_controller(
    const std::shared_ptr<KLPMainViewControllerProtocol>&) {
    record("doc_load_main_controller()");
}

void RecordingDocumentController::doc_assign_main_controller(
    const std::shared_ptr<KLPMainViewControllerProtocol>&) {
    record("doc_assign_main_controller()");
}

std::shared_ptr<KLPMainViewControllerProtocol> RecordingDocumentController::doc_main_view_controller() const {
    return nullptr;
}

std::shared_ptr<plat::FileWrapper> RecordingDocumentController::doc_fileWrapperOfType(const QString& typeName,
                                                                                      plat::Error*) {
    record("doc_fileWrapperOfType(" + typeName + ")");
    return nullptr;
}

bool RecordingDocumentController::doc_readFromFileWrapper(const std::shared_ptr<plat::FileWrapper>&,
                                                          const QString& typeName, plat::Error*) {
    record("doc_readFromFileWrapper(" + typeName + ")");
    return false;
}

void RecordingDocumentController::doc_reload_data() {
    record("doc_reload_data()");
}

void RecordingDocumentController::doc_create_configuration(
    const std::shared_ptr<KLPContentViewControllerProtocol>&) {
    record("doc_create_configuration()");
}

std::shared_ptr<KLPExportDocumentController> RecordingDocumentController::export_controller() const {
    return nullptr;
}

std::shared_ptr<KLPImportDocumentController> RecordingDocumentController::import_controller() const {
    return nullptr;
}

void RecordingDocumentController::doc_updated_content() {
    record("doc_updated_content()");
}

void RecordingDocumentController::doc_assign_text_storage(const std::shared_ptr<plat::TextStorage>& storage) {
    record("doc_assign_text_storage()");
    text_storage = storage;
}

void RecordingDocumentController::doc_text_scroll_visible_text_range(plat::Range range) {
    record("doc_text_scroll_visible_text_range(" + range_text(range) + ")");
}

void RecordingDocumentController::doc_load_external_content(
    const std::shared_ptr<plat::MutableAttributedString>&) {
    record("doc_load_external_content()");
}

void RecordingDocumentController::doc_updated_tags() {
    record("doc_updated_tags()");
}
KLPTagObjectList RecordingDocumentController::doc_tags() const {
    return tags;
}

void RecordingDocumentController::doc_assign_tags(const KLPTagObjectList& new_tags) {
    record("doc_assign_tags()");
    tags = new_tags;
}

void RecordingDocumentController::doc_removed_tags(const KLPTagObjectList& removed) {
    for (const auto& tag : removed)
        doc_removed_tag(tag);
}

KLPTagObjectList RecordingDocumentController::doc_tags_for_name(const QString& name) const {
    KLPTagObjectList found;
    for (const auto& tag : tags)
        if (tag->name().toLower() == name.toLower())
            found.append(tag);
    return found;
}

void RecordingDocumentController::doc_fill_line_for_tag(const std::shared_ptr<KLPTagObject>& tag) {
    record("doc_fill_line_for_tag(" + name_of(tag) + ")");
}

void RecordingDocumentController::doc_batch_rename_tag(const std::shared_ptr<KLPTagObject>& tag) {
    record("doc_batch_rename_tag(" + name_of(tag) + ")");
}

void RecordingDocumentController::doc_batch_remove_tag(const std::shared_ptr<KLPTagObject>& tag) {
    record("doc_batch_remove_tag(" + name_of(tag) + ")");
}

void RecordingDocumentController::doc_updated_outline() {
    record("doc_updated_outline()");
}
std::shared_ptr<KLPOutlineObject> RecordingDocumentController::doc_root_outline_obj() const {
    return root;
}

void RecordingDocumentController::doc_assign_root_outline_obj(
    const std::shared_ptr<KLPOutlineObject>& new_root) {
    record("doc_assign_root_outline_obj()");
    root = new_root;
}

std::shared_ptr<KLPOutlineObject> RecordingDocumentController::doc_find_heading(const QString& uuid) const {
    for (const auto& child : root->childrens())
        if (child->ouuid() == uuid)
            return child;
    return nullptr;
}

void RecordingDocumentController::doc_updated_preference() {
    record("doc_updated_preference()");
}

std::optional<plat::Date> RecordingDocumentController::document_last_edit() const {
    return preference ? preference->last_edited_date() : std::nullopt;
}

std::shared_ptr<KLPPreferenceObject> RecordingDocumentController::doc_preference() const {
    return preference;
}

void RecordingDocumentController::doc_assign_preference(
    const std::shared_ptr<KLPPreferenceObject>& new_preference) {
    record("doc_assign_preference()");
    preference = new_preference;
}

void RecordingDocumentController::doc_updated_info() {
    record("doc_updated_info()");
}
std::shared_ptr<KLPInfoObject> RecordingDocumentController::doc_info() const {
    return info;
}

void RecordingDocumentController::doc_assign_info(const std::shared_ptr<KLPInfoObject>& new_info) {
    record("doc_assign_info()");
    info = new_info;
}

void RecordingDocumentController::doc_selected_object(const std::shared_ptr<KLPObject>& object) {
    record("doc_selected_object(" + (object ? object->ouuid() : QStringLiteral("nil")) + ")");
}

void RecordingDocumentController::rebuild_datasets(const std::shared_ptr<plat::TextStorage>&) {
    record("rebuild_datasets()");
}

int RecordingDocumentController::doc_present_alert_modal(const std::shared_ptr<plat::Alert>&) {
    record(plat::format("doc_present_alert_modal() -> %d", {alert_response}));
    if (during_alert)
        during_alert();
    return alert_response;
}

std::shared_ptr<plat::Window> RecordingDocumentController::doc_main_window() const {
    return main_window.lock();
}

void RecordingDocumentController::doc_outline_toggle(plat::UserInterfaceItem* sender) {
    record("doc_outline_toggle(" + sender_text(sender) + ")");
}

void RecordingDocumentController::post_interface_initialize(const std::shared_ptr<plat::Responder>&) {
    record("post_interface_initialize()");
}

void RecordingDocumentController::doc_present_alert(const std::shared_ptr<plat::Alert>&,
                                                    std::function<void(int)> block) {
    record("doc_present_alert()");
    if (block)
        block(alert_response);
}

void RecordingDocumentController::doc_did_move_object(const std::shared_ptr<KLPOutlineObject>& object,
                                                      const std::shared_ptr<KLPOutlineObject>& after) {
    record("doc_did_move_object(" + name_of(object) + ", " + name_of(after) + ")");
}

// MARK: RecordingLockController

void RecordingLockController::doc_lock(plat::UserInterfaceItem* sender) {
    calls << "doc_lock(" + sender_text(sender) + ")";
    locked = true;
}

void RecordingLockController::doc_unlock(plat::UserInterfaceItem* sender) {
    calls << "doc_unlock(" + sender_text(sender) + ")";
    locked = false;
}

void RecordingLockController::post_lock_interface_initialize(
    const std::shared_ptr<KLPMainViewControllerProtocol>&) {
    calls << "post_lock_interface_initialize()";
}
