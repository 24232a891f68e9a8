/*
 * Test doubles for the content, document and lock controllers. Commands append a line of text to
 * `calls`, so a test can check which were made, with what arguments and in what order; queries
 * answer from fields or with fixed values and log nothing. The document double also keeps a small
 * model: tags in a flat list and headings as direct children of `root`, both placed by text
 * position, so code under test can read back what it added, updated or removed. Alerts are
 * answered at once from `alert_response`, without showing anything.
 */
#include "tests/Orvane/Support/RecordingControllers.h"

#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Foundation/Format.h"
#include "Platform/Foundation/Uuid.h"

#include <algorithm>

namespace {

// Only the presence of a sender reaches the log, so a test can't tell two senders apart by it.
QString sender_text(const plat::UserInterfaceItem* sender) {
    return sender ? "sender" : "nil";
}

// Location first, then length: three characters from position 12 read "{12, 3}". Expected strings
// in tests depend on this exact spacing.
QString range_text(plat::Range r) {
    return plat::format("{%lld, %lld}", {r.location, r.length});
}

// Null becomes "nil" in the log, the same word `sender_text` uses. An object actually named "nil"
// would read the same.
QString name_of(const std::shared_ptr<KLPGenericObject>& object) {
    return object ? object->name() : QStringLiteral("nil");
}

} // namespace

// MARK: RecordingContentController

void RecordingContentController::assign_content_controller(const plat::AttributedString&) {
    calls << "assign_content_controller()";
}

void RecordingContentController::update_suggestion_window(const std::shared_ptr<KLPTagObject>& tag,
                                                          plat::Range tag_range) {
    calls << "update_suggestion_window(" + name_of(tag) + ", " + range_text(tag_range) + ")";
    // Kept beside the log line so that a test can inspect the tag object itself, not just its
    // name. Hiding the window leaves both fields as they are, so they hold the values of the last
    // update.
    suggestion_tag = tag;
    suggestion_range = tag_range;
}

void RecordingContentController::hide_suggestion_window() {
    calls << "hide_suggestion_window()";
}

void RecordingContentController::show_note_attachment(const std::shared_ptr<plat::TextAttachment>& attachment,
                                                      plat::Rect frame) {
    // %g drops trailing zeros, so a frame at 10, 2.5 sized 100 by 20 is logged as {10, 2.5, 100,
    // 20}.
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

// Index of the first object that starts after `range`, or the list's size when none does, which
// makes it an append. An object starting at the same place stays in front: with starts 0, 5 and 9,
// a range at 5 gives index 2. The result is in text order only if the list already is.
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
    // A test may clear `preference`; this and the theme query then answer with no value.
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
    // The counts live on the shared tag objects, so they are reset first; otherwise a second call
    // would add to the first call's totals.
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
    // The order is case-sensitive although the grouping is not. Tags "home", "Work", "work" give
    // "Work" with count 2, then "home" with count 1, because capitals sort before small letters.
    std::stable_sort(unique.begin(), unique.end(),
                     [](const auto& a, const auto& b) { return a->name() < b->name(); });
    return unique;
}

void RecordingDocumentController::doc_added_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) {
    record("doc_added_tag(" + name_of(tag) + ", " + range_text(range) + ")");
    // The log accepts a null tag, but from here on `tag` must be set.
    tag->setCurrent_range(range);
    tags.insert(text_order_index(tags, range), tag);
}

void RecordingDocumentController::doc_updated_tag(const std::shared_ptr<KLPTagObject>& tag,
                                                  plat::Range range) {
    record("doc_updated_tag(" + name_of(tag) + ", " + range_text(range) + ")");
    tag->setCurrent_range(range);
    for (auto& present : tags) {
        if (present->isEqual(tag.get())) {
            // A renamed tag puts the passed object into the slot; with the name unchanged the
            // listed object stays and only takes the new range. Either way the tag keeps its
            // index, even when its range has moved past a neighbour's.
            if (present->name() != tag->name())
                present = tag;
            else
                present->setCurrent_range(range);
            return;
        }
    }
    // A tag not listed yet is added, so an update without an earlier add still ends up in the
    // model.
    tags.insert(text_order_index(tags, range), tag);
}

void RecordingDocumentController::doc_removed_tag(const std::shared_ptr<KLPTagObject>& tag) {
    record("doc_removed_tag(" + name_of(tag) + ")");
    // Removes each equal tag. When none matches, the list stays as it was, but the call is logged
    // all the same.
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
    // A copy of the list, so replacing a child of `root` doesn't disturb the loop.
    const auto children = root->childrens();
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (children[i]->isEqual(heading.get())) {
            // Unlike a tag, an equal heading is always replaced by the passed object, at the same
            // index.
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
    // One log line for the whole batch, written after the removals; an empty batch logs
    // "doc_removed_headings()".
    record("doc_removed_headings(" + names.join(", ") + ")");
}

void RecordingDocumentController::doc_cleared_headings() {
    record("doc_cleared_headings()");
    // `root` itself stays, so pointers to it that a test holds remain valid.
    root->remove_all_children();
}

void RecordingDocumentController::document_update_last_edit() {
    record("document_update_last_edit()");
    ++last_edit_count;
    // Needs `preference` to be set, unlike the colour and theme queries. Each call stores a new
    // guid, so two edits differ even within the same instant.
    preference->setLast_edited_date(plat::Date::now());
    preference->setLast_edited_guid(plat::new_uuid_string());
}

int RecordingDocumentController::doc_present_alert_modal(const std::shared_ptr<plat::Alert>&) {
    // Logged before `during_alert` runs, so calls made by that hook follow this line.
    // `alert_response` is read again for the return: a hook that changes it changes the answer,
    // not the logged number.
    record(plat::format("doc_present_alert_modal() -> %d", {alert_response}));
    if (during_alert)
        during_alert();
    return alert_response;
}

std::shared_ptr<plat::Window> RecordingDocumentController::doc_main_window() const {
    // The window is held weakly, so this gives null once its owner has let it go.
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
    // The block runs before this method returns, so a test needs no event loop to see its effects.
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
    // Set without looking at the earlier state: locking twice logs two calls and leaves `locked`
    // true.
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
