/*
 * Gives typed access to label and colour records. The accessors pass a fixed attribute name to the
 * string, integer or object functions inherited from the base class, so these classes keep no
 * copies of the values in C++ members. A label's kind is stored as a raw number, which
 * label_type_from_raw checks against the known kinds.
 */
#include "Vardelle/Store/VDLLabel.h"

#include "Platform/Store/Predicate.h"
#include "Vardelle/Store/VDLNote.h"

namespace {
const QString kNotes = QStringLiteral("notes");
}

// The kinds are listed one by one because their numbers have gaps: 20 gives trash, 21 gives
// nullopt, where a bare cast would let any number through. A new kind needs its own case here, or
// its stored value is rejected.
std::optional<label_type> label_type_from_raw(std::int32_t raw) {
    switch (raw) {
    case std::int32_t(label_type::generic):
    case std::int32_t(label_type::color):
    case std::int32_t(label_type::trash):
    case std::int32_t(label_type::recents):
    case std::int32_t(label_type::shared):
    case std::int32_t(label_type::star):
    case std::int32_t(label_type::all):
        return label_type(raw);
    default:
        return std::nullopt;
    }
}

plat::FetchRequest VDLLabel::fetch_request() {
    return plat::FetchRequest(QStringLiteral("VDLLabel"));
}

QString VDLLabel::name() const {
    return string_value(QStringLiteral("name"));
}
void VDLLabel::set_name(const QString& value) {
    set_string_value(QStringLiteral("name"), value);
}
QString VDLLabel::unique_name() const {
    return string_value(QStringLiteral("unique_name"));
}
void VDLLabel::set_unique_name(const QString& value) {
    set_string_value(QStringLiteral("unique_name"), value);
}
QString VDLLabel::image_name() const {
    return string_value(QStringLiteral("image_name"));
}
void VDLLabel::set_image_name(const QString& value) {
    set_string_value(QStringLiteral("image_name"), value);
}
// Returns the stored number unchecked; label_type_from_raw tells whether it is a known kind.
int VDLLabel::label_typex() const {
    return int_value(QStringLiteral("label_typex"));
}
void VDLLabel::set_label_typex(int value) {
    set_int_value(QStringLiteral("label_typex"), value);
}
int VDLLabel::hidden() const {
    return int_value(QStringLiteral("hidden"));
}
void VDLLabel::set_hidden(int value) {
    set_int_value(QStringLiteral("hidden"), value);
}
int VDLLabel::order() const {
    return int_value(QStringLiteral("order"));
}
void VDLLabel::set_order(int value) {
    set_int_value(QStringLiteral("order"), value);
}
int VDLLabel::note_count() const {
    return int_value(QStringLiteral("note_count"));
}
void VDLLabel::set_note_count(int value) {
    set_int_value(QStringLiteral("note_count"), value);
}

QList<std::shared_ptr<VDLNote>> VDLLabel::notes() const {
    return plat::objects_as<VDLNote>(objects_for_key(kNotes));
}
// Changes the "notes" relation; note_count is a separate attribute with its own setter and is not
// set here.
void VDLLabel::add_note(const std::shared_ptr<VDLNote>& note) {
    add_object(kNotes, note);
}
void VDLLabel::remove_note(const std::shared_ptr<VDLNote>& note) {
    remove_object(kNotes, note);
}

// Static, so it hides the base class's version and does not override it: the class named at the
// call decides which records are fetched.
plat::FetchRequest VDLColor::fetch_request() {
    return plat::FetchRequest(QStringLiteral("VDLColor"));
}
QString VDLColor::code() const {
    return string_value(QStringLiteral("code"));
}
void VDLColor::set_code(const QString& value) {
    set_string_value(QStringLiteral("code"), value);
}
QString VDLColor::color() const {
    return string_value(QStringLiteral("color"));
}
void VDLColor::set_color(const QString& value) {
    set_string_value(QStringLiteral("color"), value);
}
