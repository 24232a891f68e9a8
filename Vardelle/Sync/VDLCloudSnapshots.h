#pragma once

// Value copies of a stored note or tag/colour label, with the text signatures
// the sync state keeps as `synced_signature`. Signatures written by earlier
// runs are compared with new ones, so their form never changes.

#include "Platform/Foundation/Date.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class VDLNote;
class VDLLabel;

struct VDLCloudNoteSnapshot {
    QString zguid; // never empty
    QString title;
    QString snippet;
    std::optional<plat::Date> date;
    std::optional<plat::Date> update_date;
    bool is_star = false;
    bool is_trash = false;
    bool to_delete = false;
    QStringList labels; // tag keys, sorted by code point after NFC
    std::optional<QString> color_code;
    bool in_shared_label = false;

    // None for a note without zguid. Read where the record may be read.
    static std::optional<VDLCloudNoteSnapshot> make(const VDLNote& note);
    // title, snippet, star, trash, to_delete, colour code and the tags joined
    // by "," — seven texts joined by U+001F.
    QString signature() const;
    // The form compared for notes of another user's zone, whose star, trash
    // and colour stay personal: title, snippet and tags.
    QString shared_signature() const;

    friend bool operator==(const VDLCloudNoteSnapshot&, const VDLCloudNoteSnapshot&) = default;
};

struct VDLCloudLabelSnapshot {
    QString unique_name; // never empty
    QString name;
    std::int32_t label_typex = 0; // 0 tag, 1 colour
    std::int32_t order = 0;
    std::int32_t hidden = 0;
    std::optional<QString> image_name;
    bool is_color = false;
    std::optional<QString> code;  // colour labels only
    std::optional<QString> color; // colour labels only

    // None for a label of another kind or without any name.
    static std::optional<VDLCloudLabelSnapshot> make(const VDLLabel& label);
    // name, type, order, hidden, image name, code, colour joined by U+001F.
    QString signature() const;

    friend bool operator==(const VDLCloudLabelSnapshot&, const VDLCloudLabelSnapshot&) = default;
};

// The seven texts of a label signature; shared with fetched labels so that
// equal values always sign alike.
QString cloud_label_signature(const QString& name, std::int32_t label_typex, std::int32_t order,
                              std::int32_t hidden, const std::optional<QString>& image_name,
                              const std::optional<QString>& code, const std::optional<QString>& color);

// A label's key: its unique name, else its name lower-cased; empty when it
// has neither.
QString cloud_label_key(const VDLLabel& label);
// Whether a label of this raw type takes part in sync (tags and colours).
bool cloud_label_type_syncs(int label_typex);
