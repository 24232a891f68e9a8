/*
 * Copies the synced values of a stored note or label and joins them into signature texts. The make
 * functions read the record once and refuse one without an identifier or, for labels, of a type
 * that does not sync. The signature methods then work on the copy alone. Tags are named by
 * cloud_label_key and sorted before they are stored.
 */
#include "Vardelle/Sync/VDLCloudSnapshots.h"

#include "Platform/Foundation/StringOps.h"
#include "Vardelle/Store/VDLLabel.h"
#include "Vardelle/Store/VDLNote.h"
#include "Vardelle/Store/VDLNoteUtility.h"

#include <algorithm>

namespace {

const QChar kSeparator(0x1F);

QString sign_flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Code point order equals the byte order of UTF-8 (UTF-16 code units would
// put characters above U+E000 before those beyond U+FFFF).
void sort_by_code_point(QStringList& names) {
    // Only the comparison uses the NFC form; the names themselves stay as spelled. Two spellings
    // of one name compare equal and keep the order they came in.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.normalized(QString::NormalizationForm_C).toUtf8() <
               b.normalized(QString::NormalizationForm_C).toUtf8();
    });
}

// Only a null text counts as absent. An empty one stays a value, so operator== tells the two apart
// although the signatures, through value_or, do not.
std::optional<QString> present(const QString& text) {
    if (text.isNull())
        return std::nullopt;
    return text;
}

} // namespace

// The fallback applies to a null unique name only. A label named "Work" without a unique name gets
// the key "work"; with neither name the result is null.
QString cloud_label_key(const VDLLabel& label) {
    const QString unique = label.unique_name();
    if (!unique.isNull())
        return unique;
    const QString name = label.name();
    return name.isNull() ? QString() : plat::to_lower(name);
}

bool cloud_label_type_syncs(int label_typex) {
    return label_typex == int(label_type::generic) || label_typex == int(label_type::color);
}

std::optional<VDLCloudNoteSnapshot> VDLCloudNoteSnapshot::make(const VDLNote& note) {
    VDLCloudNoteSnapshot snapshot;
    snapshot.zguid = note.zguid();
    if (snapshot.zguid.isEmpty())
        return std::nullopt;
    snapshot.title = note.title();
    snapshot.snippet = note.snippet();
    snapshot.date = note.date();
    snapshot.update_date = note.update_date();
    snapshot.is_star = note.is_star() > 0;
    snapshot.is_trash = note.is_trash() > 0;
    snapshot.to_delete = note.to_delete() > 0;
    for (const auto& tag : VDLNoteUtility::note_tag_labels(note)) {
        const QString key = cloud_label_key(*tag);
        if (!key.isNull())
            snapshot.labels.append(key);
    }
    // Without the sort, a mere change in the order of the tags would give a new signature.
    sort_by_code_point(snapshot.labels);
    if (const auto color = VDLNoteUtility::color_label_of_note(note))
        snapshot.color_code = present(color->code());
    // Neither signature contains this value, so a note moving into a shared label signs as before.
    const auto labels = note.labels();
    snapshot.in_shared_label = std::any_of(labels.cbegin(), labels.cend(), [](const auto& label) {
        return label->label_typex() == int(label_type::shared);
    });
    return snapshot;
}

// A starred note "A" with snippet "b", tags x and y and no colour gives A, b, 1, 0, 0, an empty
// text and "x,y". The empty place stays, so later texts keep their positions.
QString VDLCloudNoteSnapshot::signature() const {
    return QStringList{title,
                       snippet,
                       sign_flag(is_star),
                       sign_flag(is_trash),
                       sign_flag(to_delete),
                       color_code.value_or(QString()),
                       labels.join(QLatin1Char(','))}
        .join(kSeparator);
}

QString VDLCloudNoteSnapshot::shared_signature() const {
    return QStringList{title, snippet, labels.join(QLatin1Char(','))}.join(kSeparator);
}

std::optional<VDLCloudLabelSnapshot> VDLCloudLabelSnapshot::make(const VDLLabel& label) {
    if (!cloud_label_type_syncs(label.label_typex()))
        return std::nullopt;
    VDLCloudLabelSnapshot snapshot;
    snapshot.unique_name = cloud_label_key(label);
    if (snapshot.unique_name.isEmpty())
        return std::nullopt;
    snapshot.name = label.name().isNull() ? snapshot.unique_name : label.name();
    snapshot.label_typex = label.label_typex();
    snapshot.order = label.order();
    snapshot.hidden = label.hidden();
    snapshot.image_name = present(label.image_name());
    // Decided by the object's class, not by label_typex: a label of the colour type that is no
    // VDLColor keeps code and colour unset.
    if (const auto* color = dynamic_cast<const VDLColor*>(&label)) {
        snapshot.is_color = true;
        snapshot.code = present(color->code());
        snapshot.color = present(color->color());
    }
    return snapshot;
}

QString cloud_label_signature(const QString& name, std::int32_t label_typex, std::int32_t order,
                              std::int32_t hidden, const std::optional<QString>& image_name,
                              const std::optional<QString>& code, const std::optional<QString>& color) {
    return QStringList{name,
                       QString::number(label_typex),
                       QString::number(order),
                       QString::number(hidden),
                       image_name.value_or(QString()),
                       code.value_or(QString()),
                       color.value_or(QString())}
        .join(kSeparator);
}

QString VDLCloudLabelSnapshot::signature() const {
    return cloud_label_signature(name, label_typex, order, hidden, image_name, code, color);
}
