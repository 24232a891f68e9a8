#include "Vardelle/Store/VardelleModel.h"

#include "Platform/Store/ObjectModel.h"
#include "Vardelle/Shell/QVRLogger.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"

namespace {

using plat::AttributeDescription;
using plat::AttributeType;

// Flags and counters start at 0 so that queries comparing them with 0 find
// every record that never set them.
AttributeDescription integer(const char* name, int default_value = 0, bool indexed = false) {
    return AttributeDescription(QString::fromLatin1(name), AttributeType::Integer32, true,
                                plat::Value(default_value), indexed);
}
AttributeDescription text(const char* name, bool indexed = false) {
    return AttributeDescription(QString::fromLatin1(name), AttributeType::String, true, {}, indexed);
}
AttributeDescription date(const char* name) {
    return AttributeDescription(QString::fromLatin1(name), AttributeType::Date);
}

std::shared_ptr<const plat::ObjectModel> build() {
    const QString base = QStringLiteral("VDLBase");
    const QString note = QStringLiteral("VDLNote");
    const QString label = QStringLiteral("VDLLabel");
    const QString color = QStringLiteral("VDLColor");

    plat::ObjectModel model(QStringLiteral("Vardelle"), 1);
    model.add_entity(base, {}, true);
    for (const AttributeDescription& a :
         {text("zguid", true), date("create_date"), date("update_date"), integer("versionx", 1)})
        model.add_attribute(base, a);

    model.add_entity(note, base);
    for (const AttributeDescription& a :
         {date("date"), text("title"), text("snippet"), text("doc_guid"), text("doc_last_edit_guid"),
          text("editor"), text("sync_guid"), text("web_guid"),
          AttributeDescription(QStringLiteral("is_new"), AttributeType::Boolean, true, plat::Value(false)),
          // Every start opens the notes kept on top: looked up here, not in
          // every note's row.
          integer("is_pinned", 0, true), integer("is_published"), integer("is_star"), integer("is_trash"),
          integer("to_delete")})
        model.add_attribute(note, a);

    // A search looks up each matching note by zguid, keeps those outside the
    // Trash and not marked for deletion, and orders them by date: this index
    // answers all of that without reading the notes' rows.
    model.add_index(note, {QStringLiteral("zguid"), QStringLiteral("is_trash"), QStringLiteral("to_delete"),
                           QStringLiteral("date")});

    // The sidebar's starred notes, newest first, listed at every start. A
    // sorted index, as the note list's below is: otherwise SQLite, which
    // cannot know how few notes are starred, reads the list's index for its
    // order and every note's row for its star.
    model.add_sorted_index(note, {QStringLiteral("is_star"), QStringLiteral("is_trash")},
                           {{QStringLiteral("date"), false}});

    // The note list: the notes of a sidebar row, in or out of the Trash,
    // newest first (ties by record number). SQLite reads the list's record
    // numbers from this index in the list's order, instead of every listed
    // note's row (whose pages would fill the page cache at every start) and
    // a sort of them all.
    model.add_sorted_index(note, {QStringLiteral("is_trash")}, {{QStringLiteral("date"), false}});

    model.add_entity(label, base);
    // The system labels are looked up by kind at every start (the sidebar's
    // starred notes, the list of all notes): by this index, not by reading
    // every note's row on the way to the labels.
    for (const AttributeDescription& a :
         {text("name"), text("unique_name", true), integer("label_typex", 0, true), integer("hidden"),
          integer("order"), integer("note_count"), text("image_name")})
        model.add_attribute(label, a);

    model.add_entity(color, label);
    for (const AttributeDescription& a : {text("code"), text("color")})
        model.add_attribute(color, a);

    model.add_relationship(note, QStringLiteral("labels"), label, QStringLiteral("notes"));

    model.set_factory(note, [] { return std::make_shared<VDLNote>(); });
    model.set_factory(label, [] { return std::make_shared<VDLLabel>(); });
    model.set_factory(color, [] { return std::make_shared<VDLColor>(); });

    auto finished = plat::ObjectModel::finish(std::move(model));
    if (!finished)
        QVRLogger::app_log().abort(finished.error().description, QStringLiteral(__FILE__), __LINE__,
                                   QStringLiteral("vardelle_model"));
    return std::move(finished).value();
}

} // namespace

std::shared_ptr<const plat::ObjectModel> vardelle_model() {
    static const std::shared_ptr<const plat::ObjectModel> model = build();
    return model;
}
