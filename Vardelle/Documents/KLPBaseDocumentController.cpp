/*
 * Holds the parts of one open note in memory (styled text, heading tree, tag list, preference
 * record and info record) and keeps them in step with the editor, outline and tag views. Edits
 * change these records, tell the views that show them, and then go through mark(), which drops the
 * part's file from the document wrapper and counts a change on the owning document. The views are
 * reached through a weakly held main controller, so the records also work with no editor bound.
 * The list of unique tags is a cache over the tag list and has to be reset whenever that list
 * changes. finish_init() must be called after construction, once a shared pointer owns the object.
 */
#include "Vardelle/Documents/KLPBaseDocumentController.h"

#include "Orvane/Core/Attachments/KLPImageTextAttachment.h"
#include "Orvane/Core/Attachments/KLPTextAttachmentHelper.h"
#include "Orvane/Core/Formatting/KLPTagHelper.h"
#include "Orvane/Core/Objects/KLPInfoObject.h"
#include "Orvane/Core/Objects/KLPOutlineObject.h"
#include "Orvane/Core/Objects/KLPPreferenceObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Orvane/Core/Objects/KLPTextAttributes.h"
#include "Orvane/Core/Protocols/KLPContentViewControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPDocumentControllerProtocol.h"
#include "Orvane/Core/Protocols/KLPRole.h"
#include "Orvane/Core/Protocols/KLPTextViewProtocol.h"
#include "Orvane/Core/Protocols/KLPThemeObjectProtocol.h"
#include "Orvane/Core/TextView/KLPColorsHelper.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Documents/Document.h"
#include "Platform/Foundation/FileWrapper.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/TextStorage.h"
#include "Platform/UI/Menu.h"
#include "Vardelle/Documents/KLPMainViewControllerProtocol.h"
#include "Vardelle/Documents/KLPNotePackage.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

namespace {

// A mutable copy of a model object: a separate object of the same class and
// uuid.
template <class T> std::shared_ptr<T> model_copy(const std::shared_ptr<T>& object) {
    return std::dynamic_pointer_cast<T>(object->oClone());
}

// The index of the first element with the object's identity, or -1.
template <class T> qsizetype index_of(const QList<std::shared_ptr<T>>& list, const QString& uuid) {
    // Compares by uuid and not by pointer, so a clone finds the element it was copied from. The
    // first match wins if a uuid occurs twice.
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i]->ouuid() == uuid)
            return i;
    return -1;
}

// The "uuid" of an attribute value that is a model object's dictionary form.
QString uuid_of(const plat::Value& value) {
    // A null value, as a search without a hit gives, yields an empty string, so callers can pass a
    // search result on without testing it first.
    return value.is_dictionary() ? value.value(QStringLiteral("uuid")).to_string() : QString();
}

} // namespace

// The outline root, preference and info records exist from the start, so the methods use them
// without null tests, and the assign methods ignore a null argument to keep it so. The text
// storage can be missing until a text is assigned or loaded, and its users do test for it.
KLPBaseDocumentController::KLPBaseDocumentController(const std::shared_ptr<plat::Document>& document)
    : m_document(document), m_root_obj(KLPOutlineObject::Root()),
      m_pref_obj(std::make_shared<KLPPreferenceObject>()), m_info_obj(std::make_shared<KLPInfoObject>()) {}

KLPBaseDocumentController::~KLPBaseDocumentController() = default;

// Kept out of the constructor because self_protocol() uses shared_from_this(), which throws
// std::bad_weak_ptr as long as no shared pointer owns the object.
void KLPBaseDocumentController::finish_init() {
    // The note's menu commands that reach the end of its responder chain.
    add_action(QStringLiteral("doc_preference_color:"),
               [this](plat::UserInterfaceItem* sender) { doc_preference_color(sender); });
    add_action(QStringLiteral("doc_preference_theme:"),
               [this](plat::UserInterfaceItem* sender) { doc_preference_theme(sender); });
    // Both hooks are optional; one that is not set leaves its controller member untouched.
    const KLPDocumentInterfaceHooks& hooks = KLPDocumentInterfaceHooks::shared();
    if (hooks.make_import_controller)
        m_import_controller = hooks.make_import_controller(self_protocol());
    if (hooks.make_export_controller)
        m_export_controller = hooks.make_export_controller(self_protocol());
}

// The cast goes down to this class and the return converts to the protocol. The result shares
// ownership with the existing pointers, so whoever keeps it keeps this controller alive.
std::shared_ptr<KLPDocumentControllerProtocol> KLPBaseDocumentController::self_protocol() {
    return std::static_pointer_cast<KLPBaseDocumentController>(shared_from_this());
}

// Empty when there is no owning document or its URL is not a local file. Only the last suffix is
// cut off: "plan.v2.note" gives "plan.v2".
QString KLPBaseDocumentController::doc_name() const {
    const std::shared_ptr<plat::Document> owner = document();
    if (!owner || !owner->fileURL().isLocalFile())
        return {};
    return QFileInfo(owner->fileURL().toLocalFile()).completeBaseName();
}

QString KLPBaseDocumentController::doc_publish_web_name() const {
    return m_info_obj->doc_web_guid();
}

void KLPBaseDocumentController::doc_save_publish_web_name(const QString& name) {
    m_info_obj->setDoc_web_guid(name);
    doc_updated_info();
}

bool KLPBaseDocumentController::doc_compare_with_document_at_url(const QUrl& url, const QString& typeName,
                                                                 plat::Error* error) {
    (void)url;
    (void)typeName;
    (void)error;
    return false;
}

// MARK: Editor binding

void KLPBaseDocumentController::doc_load_main_controller(
    const std::shared_ptr<KLPMainViewControllerProtocol>& controller) {
    m_main_view_controller = controller;
    doc_reload_data();
}

// Only binds the editor. Unlike doc_load_main_controller() it pushes no text, outline or tags into
// the views.
void KLPBaseDocumentController::doc_assign_main_controller(
    const std::shared_ptr<KLPMainViewControllerProtocol>& controller) {
    m_main_view_controller = controller;
}

// Null once the editor is gone, since the pointer is weak. The outline, tag and content lookups
// below pass that null on, so their callers have to test the result each time instead of keeping
// it.
std::shared_ptr<KLPMainViewControllerProtocol> KLPBaseDocumentController::doc_main_view_controller() const {
    return m_main_view_controller.lock();
}

void KLPBaseDocumentController::setDoc_editing_delegatex(
    const std::weak_ptr<KLPBaseEditingDocumentControllerProtocol>& delegate) {
    m_doc_editing_delegatex = delegate;
}

std::shared_ptr<KLPContentViewControllerProtocol> KLPBaseDocumentController::content_controller() const {
    const std::shared_ptr<KLPMainViewControllerProtocol> main = doc_main_view_controller();
    return main ? main->main_content_view_controller() : nullptr;
}

std::shared_ptr<KLPOutlineViewControllerProtocol> KLPBaseDocumentController::outline_view() const {
    const std::shared_ptr<KLPMainViewControllerProtocol> main = doc_main_view_controller();
    return main ? main->main_outline_view_controller() : nullptr;
}

std::shared_ptr<KLPTagViewControllerProtocol> KLPBaseDocumentController::tag_view() const {
    const std::shared_ptr<KLPMainViewControllerProtocol> main = doc_main_view_controller();
    return main ? main->main_tag_view_controller() : nullptr;
}

std::shared_ptr<KLPTextViewProtocol> KLPBaseDocumentController::doc_text_view() const {
    const auto views = klp_role<KLPContentViewsProtocol>(content_controller());
    return views ? views->text_view() : nullptr;
}

// A cast across to an unrelated base: null when there is no editor, and also when the content
// controller's class is not a responder.
std::shared_ptr<plat::Responder> KLPBaseDocumentController::doc_presenting_ui_controller() const {
    return std::dynamic_pointer_cast<plat::Responder>(content_controller());
}

void KLPBaseDocumentController::doc_selected_object(const std::shared_ptr<KLPObject>& object) {
    if (const auto requests = klp_role<KLPContentRequestsProtocol>(content_controller()))
        requests->content_select_object(object);
}

// Builds a new configuration from the theme in the preference record. The same object is handed to
// the editor and kept here, so a later theme change made on it in place reaches both.
void KLPBaseDocumentController::doc_create_configuration(
    const std::shared_ptr<KLPContentViewControllerProtocol>& controller) {
    auto configuration = std::make_shared<KLPOrvaneEngineConfiguration>();
    if (std::shared_ptr<KLPThemeObjectProtocol> theme = m_pref_obj->theme())
        configuration->update_theme(std::move(theme));
    // Without a controller the configuration is still made and kept, with the theme but no text
    // view.
    if (controller) {
        if (const auto views = klp_role<KLPContentViewsProtocol>(controller))
            configuration->setText_view(views->text_view());
        controller->setOrvane_configuration(configuration);
    }
    m_orvane_configuration = std::move(configuration);
}

// Pushes the whole note into the bound views. The configuration goes first, so the editor has its
// theme before the text arrives. The last step adopts the storage the text view reports; without
// it, heading lookups and attachment queries would go on reading a copy that typing no longer
// reaches.
void KLPBaseDocumentController::doc_reload_data() {
    const std::shared_ptr<KLPContentViewControllerProtocol> content = content_controller();
    if (content)
        doc_create_configuration(content);
    if (const auto outline = outline_view())
        outline->outline_refresh_data();
    doc_refresh_tag_data();
    const auto views = klp_role<KLPContentViewsProtocol>(content);
    if (!views)
        return;
    // With no storage an empty text is still handed over, so the editor gets a definite content in
    // either case.
    if (m_doc_text_storage)
        views->assign_content_controller(*m_doc_text_storage);
    else
        views->assign_content_controller(plat::AttributedString());
    // The editor may keep the text in a storage of its own.
    if (const std::shared_ptr<KLPTextViewProtocol> view = views->text_view())
        if (std::shared_ptr<plat::TextStorage> storage = view->klp_textStorage())
            m_doc_text_storage = std::move(storage);
}

// Copies the given text into a new storage, so the caller's object stays separate. Null content
// keeps the present text and only reloads the views.
void KLPBaseDocumentController::doc_load_external_content(
    const std::shared_ptr<plat::MutableAttributedString>& content) {
    if (content)
        m_doc_text_storage =
            std::make_shared<plat::TextStorage>(static_cast<const plat::AttributedString&>(*content));
    doc_reload_data();
}

// The selection is read before the reload, which hands the text to the editor anew. The text view
// is looked up again afterwards, and nothing is selected if there was no view before or there is
// none now.
void KLPBaseDocumentController::doc_restore_document() {
    const std::shared_ptr<KLPTextViewProtocol> before = doc_text_view();
    const std::optional<plat::Range> selection =
        before ? std::optional(before->klp_selected_range()) : std::nullopt;
    doc_reload_data();
    if (const std::shared_ptr<KLPTextViewProtocol> after = doc_text_view(); after && selection)
        after->klp_set_selected_range(*selection);
}

// Three marks, so the change is counted three times on the document. The preference mark also
// refreshes the views; the outline and info parts are left as they are.
void KLPBaseDocumentController::doc_invalidate_document() {
    doc_updated_content();
    doc_updated_tags();
    doc_updated_preference();
}

void KLPBaseDocumentController::doc_text_scroll_visible_text_range(plat::Range range) {
    // attribute() needs an index inside the text. With a length of 10, location 9 is still looked
    // up while location 10 returns here.
    if (!m_doc_text_storage || range.length == 0 || range.location >= m_doc_text_storage->length())
        return;
    // Only the first visible character decides. A heading that starts further down in the visible
    // range does not move the outline's selection.
    const plat::Value heading =
        m_doc_text_storage->attribute(KLPAttributeKey::custom_heading, range.location);
    if (!heading.is_dictionary())
        return;
    const std::shared_ptr<KLPOutlineObject> found = doc_find_heading(uuid_of(heading));
    const auto outline = outline_view();
    if (found && outline)
        outline->outline_select_heading(found);
}

// MARK: Attachments

bool KLPBaseDocumentController::doc_has_exportable_attachments() const {
    return m_doc_text_storage && KLPTextAttachmentHelper::doc_has_exportable_attachments(*m_doc_text_storage);
}

QList<std::shared_ptr<plat::TextAttachment>> KLPBaseDocumentController::doc_exportable_attachments() const {
    // A list of image or other derived attachments does not convert to a list of the base class,
    // so the pointers are moved over one at a time.
    QList<std::shared_ptr<plat::TextAttachment>> attachments;
    if (m_doc_text_storage)
        for (std::shared_ptr<KLPBaseTextAttachment>& attachment :
             KLPTextAttachmentHelper::doc_exportable_attachments(*m_doc_text_storage))
            attachments.append(std::move(attachment));
    return attachments;
}

QList<std::shared_ptr<KLPImageTextAttachment>> KLPBaseDocumentController::doc_image_attachments() const {
    if (!m_doc_text_storage)
        return {};
    return KLPTextAttachmentHelper::doc_image_attachments(*m_doc_text_storage);
}

// MARK: Text, outline, tags and records

void KLPBaseDocumentController::doc_assign_text_storage(const std::shared_ptr<plat::TextStorage>& storage) {
    // The cast to the attributed string base picks the constructor that takes styled text, not the
    // copy constructor, so the new storage gets the text and attributes alone. As with the other
    // assign methods here, no mark is made: filling the document this way does not count as an
    // edit.
    if (storage)
        m_doc_text_storage =
            std::make_shared<plat::TextStorage>(static_cast<const plat::AttributedString&>(*storage));
}

void KLPBaseDocumentController::doc_assign_root_outline_obj(const std::shared_ptr<KLPOutlineObject>& root) {
    if (root)
        m_root_obj = model_copy(root);
}

// The list is copied but the tag objects stay shared with the caller, unlike the preference and
// info records, which are cloned. The cache is derived from m_tags and would otherwise still show
// the old tags.
void KLPBaseDocumentController::doc_assign_tags(const KLPTagObjectList& tags) {
    m_tags = tags;
    m_unique_tags.reset();
}

void KLPBaseDocumentController::doc_assign_preference(
    const std::shared_ptr<KLPPreferenceObject>& preference) {
    if (preference)
        m_pref_obj = model_copy(preference);
}

void KLPBaseDocumentController::doc_assign_info(const std::shared_ptr<KLPInfoObject>& info) {
    if (info)
        m_info_obj = model_copy(info);
}

// MARK: Tags

KLPTagObjectList KLPBaseDocumentController::doc_unique_tags() {
    // Answers from the cache until some change to m_tags resets it.
    if (m_unique_tags)
        return *m_unique_tags;
    // Groups the tags by lower-case name. The first tag of a name stands for its group and carries
    // the count: "home", "Work", "work" gives "home" with 1 and "Work" with 2.
    KLPTagObjectList firsts;
    QHash<QString, std::shared_ptr<KLPTagObject>> first_of;
    for (const std::shared_ptr<KLPTagObject>& tag : m_tags) {
        const QString key = tag->name().toLower();
        // Counts live in the tag objects and outlast a pass, so each starts again at 1. Without
        // this a "Work" left at 2 by the last pass would reach 3 when its one duplicate came
        // along.
        tag->setCount(1);
        if (const auto first = first_of.value(key)) {
            first->setCount(first->count() + 1);
        } else {
            first_of.insert(key, tag);
            firsts.append(tag);
        }
    }
    // The order is case-sensitive, unlike the grouping, so "Work" comes before "home". Being
    // stable, the sort keeps list order for equal names.
    std::stable_sort(firsts.begin(), firsts.end(),
                     [](const auto& a, const auto& b) { return a->name() < b->name(); });
    m_unique_tags = firsts;
    return firsts;
}

// Recounts before the tag view is told, so that the view finds current counts in the tag objects.
// Call it after each change to m_tags.
void KLPBaseDocumentController::doc_refresh_tag_data() {
    m_unique_tags.reset();
    doc_unique_tags();
    if (const auto tags = tag_view())
        tags->tag_refresh_data();
}

// Keeps m_tags in text order by inserting before the next tag that follows `range` in the text.
// With A at 0 and C at 20, a new B at {10, 3} searches from 13, finds C at index 1 and goes in
// there: A, B, C. If no tag follows, or the one found is not in the list, the new one is appended.
void KLPBaseDocumentController::doc_added_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) {
    const qsizetype before =
        index_of(m_tags, uuid_of(next_object_dict_with_attribute(KLPAttributeKey::custom_tag, range)));
    if (before >= 0)
        m_tags.insert(before, tag);
    else
        m_tags.append(tag);
    doc_refresh_tag_data();
    doc_updated_tags();
    doc_updated_content();
}

// A tag whose uuid is unknown is treated as new, and only then is `range` used.
void KLPBaseDocumentController::doc_updated_tag(const std::shared_ptr<KLPTagObject>& tag, plat::Range range) {
    const qsizetype index = index_of(m_tags, tag->ouuid());
    if (index < 0) {
        doc_added_tag(tag, range);
        return;
    }
    // An unchanged name needs no refresh and no mark. This relies on `tag` being a separate
    // object: the list's own object, renamed in place, would compare equal to itself and the
    // change would go unnoticed.
    if (m_tags[index]->name() == tag->name())
        return;
    m_tags[index] = tag;
    doc_refresh_tag_data();
    doc_updated_tags();
}

void KLPBaseDocumentController::doc_removed_tag(const std::shared_ptr<KLPTagObject>& tag) {
    doc_removed_tags({tag});
}

// Removes by uuid, so other tags of the same name stay. The refresh and the mark come once after
// the loop, however many tags are given.
void KLPBaseDocumentController::doc_removed_tags(const KLPTagObjectList& tags) {
    for (const std::shared_ptr<KLPTagObject>& tag : tags) {
        const QString uuid = tag->ouuid();
        m_tags.removeIf([&uuid](const std::shared_ptr<KLPTagObject>& t) { return t->ouuid() == uuid; });
    }
    doc_refresh_tag_data();
    doc_updated_tags();
}

void KLPBaseDocumentController::doc_cleared_tags() {
    m_unique_tags.reset();
    m_tags.clear();
    doc_refresh_tag_data();
    doc_updated_tags();
}

// Gives every occurrence of the name in list order, ignoring case like the grouping in
// doc_unique_tags(), so the result for a unique tag's name is its whole group.
KLPTagObjectList KLPBaseDocumentController::doc_tags_for_name(const QString& name) const {
    const QString key = name.toLower();
    KLPTagObjectList found;
    for (const std::shared_ptr<KLPTagObject>& tag : m_tags)
        if (tag->name().toLower() == key)
            found.append(tag);
    return found;
}

std::shared_ptr<KLPTagObject> KLPBaseDocumentController::doc_find_tag(const QString& uuid) const {
    const qsizetype index = index_of(m_tags, uuid);
    return index >= 0 ? m_tags[index] : nullptr;
}

void KLPBaseDocumentController::doc_fill_line_for_tag(const std::shared_ptr<KLPTagObject>& tag) {
    if (const std::shared_ptr<KLPTextViewProtocol> view = doc_text_view(); view && tag)
        KLPTagHelper::util_fill_line_for_tag(tag, *view);
}

void KLPBaseDocumentController::doc_batch_remove_tag(const std::shared_ptr<KLPTagObject>& tag) {
    if (const std::shared_ptr<KLPTextViewProtocol> view = doc_text_view(); view && tag)
        KLPTagHelper::util_content_remove_tag(tag, *view);
}

// Works on the storage itself, so it needs no text view, where doc_batch_remove_tag() does nothing
// without one. Neither m_tags nor a mark is touched here.
void KLPBaseDocumentController::doc_batch_remove_tag_without_interface(
    const std::shared_ptr<KLPTagObject>& tag) {
    if (m_doc_text_storage && tag)
        KLPTagHelper::util_content_remove_tag_text_storage(tag, *m_doc_text_storage);
}

void KLPBaseDocumentController::doc_batch_rename_tag_without_interface(
    const std::shared_ptr<KLPTagObject>& tag, const QString& name) {
    // The configuration passed along can be null, as it is made only when
    // doc_create_configuration() runs.
    if (m_doc_text_storage && tag)
        KLPTagHelper::util_content_rename_tag_text_storage(tag, *m_doc_text_storage, m_pref_obj->color(),
                                                           m_orvane_configuration, name);
}

// MARK: Outline

void KLPBaseDocumentController::rebuild_datasets(const std::shared_ptr<plat::TextStorage>& storage) {
    // Derives the outline and tag list anew from the attributes in `storage`. A null storage
    // leaves the present records alone, while an empty text empties them. The results are
    // collected in locals and put in place after the walk, so the members never hold a half-built
    // outline.
    if (!storage)
        return;
    QElapsedTimer chrono;
    chrono.start();
    const std::shared_ptr<KLPOutlineObject> root = KLPOutlineObject::Root();
    KLPTagObjectList tags;
    const QString& text = storage->string();
    storage->enumerateAttributesInRange(
        {0, storage->length()}, plat::AttributedStringEnumerationLongestEffectiveRangeNotRequired,
        [&](const plat::AttributeDictionary& attributes, plat::Range range, bool&) {
            // A run ends where attributes change, and one run can carry both a heading and a tag,
            // so both are looked for each time.
            const QString run = text.mid(range.location, range.length);
            const plat::Value heading = attributes.value(KLPAttributeKey::custom_heading);
            if (heading.is_dictionary())
                if (auto object =
                        std::dynamic_pointer_cast<KLPOutlineObject>(KLPObject::CreateObject(heading))) {
                    // The name comes from the text, not from the stored dictionary, which may hold
                    // an older wording. Surrounding spaces are kept, but a heading of nothing but
                    // whitespace is left out.
                    object->setName(run);
                    if (!run.trimmed().isEmpty())
                        root->add_children(object);
                }
            const plat::Value tag = attributes.value(KLPAttributeKey::custom_tag);
            if (tag.is_dictionary())
                if (auto object = std::dynamic_pointer_cast<KLPTagObject>(KLPObject::CreateObject(tag))) {
                    object->setName(run.trimmed());
                    if (!object->name().isEmpty())
                        joinObject(tags, object);
                }
        });
    m_root_obj = root;
    m_tags = tags;
    m_unique_tags.reset();
    doc_updated_outline();
    doc_updated_tags();
    if (const auto outline = outline_view())
        outline->outline_refresh_data();
    // Has to follow the assignment of m_tags, since it counts the unique tags from that list.
    doc_refresh_tag_data();
    // The elapsed nanoseconds are logged as seconds: 250000000 shows as 0.25.
    KLPLogger::shared().WQMLogVerbose(
        "%s [Line %d] chrono %@ %.2f",
        {__func__, __LINE__, QString::number(storage->length()), double(chrono.nsecsElapsed()) / 1e9});
}

void KLPBaseDocumentController::doc_added_heading(const std::shared_ptr<KLPOutlineObject>& heading,
                                                  plat::Range range) {
    plat::Range found_range;
    // Looks for the heading that follows in the text, to insert the new one before it. Given {5,
    // 3} for a heading whose attribute runs up to 12, the first search starts at 8 and meets the
    // same heading at {8, 4}; the second starts at 12, behind it.
    plat::Value next = next_object_dict_with_attribute(KLPAttributeKey::custom_heading, range, &found_range);
    // The heading's own attribute may reach past the range it was given.
    if (!next.is_null() && uuid_of(next) == heading->ouuid())
        next = next_object_dict_with_attribute(KLPAttributeKey::custom_heading, found_range);
    // Without a following heading the uuid is empty, so the null test below keeps an empty uuid
    // from deciding the position. The new heading then goes to the end.
    const qsizetype before = index_of(m_root_obj->childrens(), uuid_of(next));
    if (!next.is_null() && before >= 0)
        m_root_obj->insert_children(heading, before);
    else
        m_root_obj->add_children(heading);
    // Told after the insertion, so the outline view finds the heading in the tree.
    if (const auto outline = outline_view())
        outline->outline_add_heading(heading);
    doc_updated_outline();
    doc_updated_content();
}

// Swaps in the given object at the old one's position, matched by uuid. `range` matters only for
// an unknown heading, which is added instead. Only the outline part is marked on the normal path,
// whereas adding marks the content too.
void KLPBaseDocumentController::doc_updated_heading(const std::shared_ptr<KLPOutlineObject>& heading,
                                                    plat::Range range) {
    const qsizetype index = index_of(m_root_obj->childrens(), heading->ouuid());
    if (index < 0) {
        doc_added_heading(heading, range);
        return;
    }
    m_root_obj->replace_children_at_index(index, heading);
    if (const auto outline = outline_view())
        outline->outline_update_heading(heading);
    doc_updated_outline();
}

void KLPBaseDocumentController::doc_removed_headings(
    const QList<std::shared_ptr<KLPOutlineObject>>& headings) {
    // Here the view is told first, the reverse of adding, so it can still look up the headings'
    // places in the tree.
    if (const auto outline = outline_view())
        outline->outline_remove_headings(headings);
    for (const std::shared_ptr<KLPOutlineObject>& heading : headings)
        m_root_obj->remove_children(heading);
    doc_updated_outline();
}

void KLPBaseDocumentController::doc_cleared_headings() {
    m_root_obj->remove_all_children();
    if (const auto outline = outline_view())
        outline->outline_refresh_data();
    doc_updated_outline();
}

// Searches the direct children of the root only, which is where rebuild_datasets() and
// doc_added_heading() put headings. Null for an unknown uuid.
std::shared_ptr<KLPOutlineObject> KLPBaseDocumentController::doc_find_heading(const QString& uuid) const {
    const KLPOutlineObjectList children = m_root_obj->childrens();
    const qsizetype index = index_of(children, uuid);
    return index >= 0 ? children[index] : nullptr;
}

// Finds the first non-null value of `key` behind `range`: {4, 6} searches from 10 to the end of
// the text. Returns a null value when nothing follows, and writes `obj_range` only on a hit, so
// callers must not read it otherwise.
plat::Value KLPBaseDocumentController::next_object_dict_with_attribute(const QString& key, plat::Range range,
                                                                       plat::Range* obj_range) const {
    const plat::Index start = range.location + range.length;
    if (!m_doc_text_storage || start >= m_doc_text_storage->length())
        return {};
    plat::Value found;
    m_doc_text_storage->enumerateAttribute(key, {start, m_doc_text_storage->length() - start}, 0,
                                           [&](const plat::Value& value, plat::Range at, bool& stop) {
                                               // Stretches without the attribute are reported as
                                               // null and must not end the search.
                                               if (value.is_null())
                                                   return;
                                               found = value;
                                               if (obj_range)
                                                   *obj_range = at;
                                               stop = true;
                                           });
    return found;
}

// MARK: Preference

std::optional<plat::Color> KLPBaseDocumentController::document_color_preference() const {
    return m_pref_obj->color();
}

QString KLPBaseDocumentController::doc_color_code() const {
    return m_pref_obj->color_code();
}

std::optional<plat::Date> KLPBaseDocumentController::document_last_edit() const {
    return m_pref_obj->last_edited_date();
}

// Marks the content part, which counts the change without the refresh of outline, tags and theme
// that a preference mark sets off.
void KLPBaseDocumentController::document_update_last_edit() {
    m_pref_obj->setLast_edited_date(plat::Date::now());
    m_pref_obj->setLast_edited_guid(plat::new_uuid_string());
    doc_updated_content();
}

std::shared_ptr<KLPThemeObjectProtocol> KLPBaseDocumentController::document_theme_preference() const {
    return m_pref_obj->theme();
}

void KLPBaseDocumentController::doc_preference_theme(plat::UserInterfaceItem* sender) {
    auto* item = dynamic_cast<plat::MenuItem*>(sender);
    if (!item)
        return;
    // any_cast matches the exact type only, so a menu item must hold a shared pointer to the
    // protocol itself; one typed to a concrete theme class is silently ignored. The color items
    // below need the pointer to const in the same way.
    if (const auto* theme =
            std::any_cast<std::shared_ptr<KLPThemeObjectProtocol>>(&item->representedObject()))
        doc_preference_theme(*theme);
}

// The theme and its guid are set together so that they agree. The editor's configuration is
// updated in place before the mark, because the mark makes the editor refresh and it should find
// the new theme by then.
void KLPBaseDocumentController::doc_preference_theme(const std::shared_ptr<KLPThemeObjectProtocol>& theme) {
    if (!theme)
        return;
    m_pref_obj->setTheme(theme);
    m_pref_obj->setTheme_guid(theme->theme_guid());
    if (const std::shared_ptr<KLPContentViewControllerProtocol> content = content_controller())
        if (const std::shared_ptr<KLPOrvaneEngineConfiguration> configuration =
                content->orvane_configuration())
            configuration->update_theme(theme);
    doc_updated_preference();
}

void KLPBaseDocumentController::doc_preference_color(plat::UserInterfaceItem* sender) {
    auto* item = dynamic_cast<plat::MenuItem*>(sender);
    if (!item)
        return;
    if (const auto* color = std::any_cast<std::shared_ptr<const KLPColorName>>(&item->representedObject()))
        doc_preference_color(*color);
}

void KLPBaseDocumentController::doc_preference_color(const std::shared_ptr<const KLPColorName>& color) {
    apply_color(color, true);
}

// Takes over a color and refreshes the editor, but counts no change and tells the editing delegate
// nothing.
void KLPBaseDocumentController::doc_sync_preference_color(const std::shared_ptr<const KLPColorName>& color) {
    apply_color(color, false);
}

void KLPBaseDocumentController::apply_color(const std::shared_ptr<const KLPColorName>& color,
                                            bool count_change) {
    if (!color)
        return;
    m_pref_obj->setColor_code(color->code());
    m_pref_obj->setColor(color->color());
    // This path never reaches mark(), so it does the editor's part of that refresh itself.
    if (!count_change) {
        if (const auto preference = klp_role<KLPContentPreferenceProtocol>(content_controller())) {
            preference->updated_doc_theme_preference();
            preference->updated_doc_color_preference();
        }
        return;
    }
    // Called directly on the caller's thread and ahead of the mark, so the delegate hears of the
    // color before the general preference event.
    if (const auto delegate = m_doc_editing_delegatex.lock())
        delegate->doc_updated_preference_color_event(color);
    doc_updated_preference();
}

// Never disables an item; it only sets the check mark on color items. Colors are compared by code,
// so an equal color held by another object is checked too.
bool KLPBaseDocumentController::validateUserInterfaceItem(plat::UserInterfaceItem& sender) {
    auto* item = dynamic_cast<plat::MenuItem*>(&sender);
    if (!item)
        return true;
    if (const auto* color = std::any_cast<std::shared_ptr<const KLPColorName>>(&item->representedObject()))
        item->setState((*color)->code() == m_pref_obj->color_code() ? plat::ControlStateValue::On
                                                                    : plat::ControlStateValue::Off);
    return true;
}

// MARK: Dirty marks

void KLPBaseDocumentController::doc_updated_content() {
    mark(KLPNotePackage::ContentName, false);
}

void KLPBaseDocumentController::doc_updated_tags() {
    mark(KLPNotePackage::TagsName, false);
}

void KLPBaseDocumentController::doc_updated_outline() {
    mark(KLPNotePackage::OutlineName, false);
}

void KLPBaseDocumentController::doc_updated_info() {
    mark(KLPNotePackage::InfoName, false);
}

void KLPBaseDocumentController::doc_updated_preference() {
    // The flag adds a refresh of the outline, tag view and editor, which the other marks leave
    // out.
    mark(KLPNotePackage::PreferenceName, true);
}

// Every counted change passes through here and runs on the main queue, because it touches views
// and the document. The weak pointer lets the controller go away while a mark is waiting, in which
// case the mark does nothing.
void KLPBaseDocumentController::mark(const QString& file, bool preference) {
    std::weak_ptr<plat::Responder> weak = weak_from_this();
    plat::MainQueue::shared().run_on_main([weak, file, preference] {
        const auto self = std::static_pointer_cast<KLPBaseDocumentController>(weak.lock());
        if (!self)
            return;
        // The stored file no longer matches the record in memory. It goes before the change is
        // counted, so a save prompted by that count does not meet the old file.
        if (self->m_doc_wrapper)
            self->m_doc_wrapper->remove_file_wrapper(file);
        if (preference) {
            if (const auto outline = self->outline_view())
                outline->outline_refresh_data();
            if (const auto tags = self->tag_view())
                tags->tag_refresh_data();
            if (const auto content = klp_role<KLPContentPreferenceProtocol>(self->content_controller())) {
                content->updated_doc_theme_preference();
                content->updated_doc_color_preference();
            }
            if (const auto delegate = self->m_doc_editing_delegatex.lock())
                delegate->doc_updated_preference_event(self->m_pref_obj);
        }
        if (const std::shared_ptr<plat::Document> owner = self->document())
            owner->updateChangeCount(plat::DocumentChangeType::ChangeDone);
        // Comes last, when the document already counts the change. The delegate is locked again
        // because the calls above may have released it.
        if (const auto delegate = self->m_doc_editing_delegatex.lock())
            delegate->doc_counted_change_event();
    });
}
