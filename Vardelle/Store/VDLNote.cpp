/*
 * Gives typed access to the attributes of a stored note. The class keeps no values of its own:
 * each getter and setter passes a string key to the inherited value helpers, so the two halves of
 * an attribute meet only through the same key text. A misspelt key would still compile. Labels are
 * different: they are read here as related records and have no setter.
 */
#include "Vardelle/Store/VDLNote.h"

#include "Platform/Store/Predicate.h"
#include "Vardelle/Store/VDLLabel.h"

// The request carries no condition, so notes in the Trash or marked for deletion are not left out
// by it. The pinned fetch of VDLNoteLoadPinnedDataOperation spells the same record name itself, so
// the two must stay in step.
plat::FetchRequest VDLNote::fetch_request() {
    return plat::FetchRequest(QStringLiteral("VDLNote"));
}

// An empty optional stands for a note without a date, so callers test it before use.
std::optional<plat::Date> VDLNote::date() const {
    return date_value(QStringLiteral("date"));
}
void VDLNote::set_date(std::optional<plat::Date> value) {
    set_date_value(QStringLiteral("date"), value);
}
QString VDLNote::title() const {
    return string_value(QStringLiteral("title"));
}
void VDLNote::set_title(const QString& value) {
    set_string_value(QStringLiteral("title"), value);
}
QString VDLNote::snippet() const {
    return string_value(QStringLiteral("snippet"));
}
void VDLNote::set_snippet(const QString& value) {
    set_string_value(QStringLiteral("snippet"), value);
}
QString VDLNote::doc_guid() const {
    return string_value(QStringLiteral("doc_guid"));
}
void VDLNote::set_doc_guid(const QString& value) {
    set_string_value(QStringLiteral("doc_guid"), value);
}
QString VDLNote::doc_last_edit_guid() const {
    return string_value(QStringLiteral("doc_last_edit_guid"));
}
void VDLNote::set_doc_last_edit_guid(const QString& value) {
    set_string_value(QStringLiteral("doc_last_edit_guid"), value);
}
QString VDLNote::editor() const {
    return string_value(QStringLiteral("editor"));
}
void VDLNote::set_editor(const QString& value) {
    set_string_value(QStringLiteral("editor"), value);
}
QString VDLNote::sync_guid() const {
    return string_value(QStringLiteral("sync_guid"));
}
void VDLNote::set_sync_guid(const QString& value) {
    set_string_value(QStringLiteral("sync_guid"), value);
}
QString VDLNote::web_guid() const {
    return string_value(QStringLiteral("web_guid"));
}
void VDLNote::set_web_guid(const QString& value) {
    set_string_value(QStringLiteral("web_guid"), value);
}
bool VDLNote::is_new() const {
    return bool_value(QStringLiteral("is_new"));
}
void VDLNote::set_is_new(bool value) {
    set_bool_value(QStringLiteral("is_new"), value);
}
// Write only 0 or 1: the pinned fetch matches exactly 1, so another non-zero value would not be
// found by it.
int VDLNote::is_pinned() const {
    return int_value(QStringLiteral("is_pinned"));
}
void VDLNote::set_is_pinned(int value) {
    set_int_value(QStringLiteral("is_pinned"), value);
}
int VDLNote::is_published() const {
    return int_value(QStringLiteral("is_published"));
}
void VDLNote::set_is_published(int value) {
    set_int_value(QStringLiteral("is_published"), value);
}
int VDLNote::is_star() const {
    return int_value(QStringLiteral("is_star"));
}
void VDLNote::set_is_star(int value) {
    set_int_value(QStringLiteral("is_star"), value);
}
int VDLNote::is_trash() const {
    return int_value(QStringLiteral("is_trash"));
}
void VDLNote::set_is_trash(int value) {
    set_int_value(QStringLiteral("is_trash"), value);
}
int VDLNote::to_delete() const {
    return int_value(QStringLiteral("to_delete"));
}
void VDLNote::set_to_delete(int value) {
    set_int_value(QStringLiteral("to_delete"), value);
}

// The list is returned by value, so changing it does not change the note's membership. Trashing
// reads it to learn which label counts must be redone.
QList<std::shared_ptr<VDLLabel>> VDLNote::labels() const {
    return plat::objects_as<VDLLabel>(objects_for_key(QStringLiteral("labels")));
}
