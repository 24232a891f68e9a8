#pragma once

#include "Platform/Foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace plat {
class Value;
}

class VDLLabel;

// What a note or label operation is asked to do.
enum class crud_type { createx, updatex, deletex };

// Decoding errors of a note's label document (the JSON reader's own errors
// keep their domain).
inline constexpr const char* VDLJsonLabelErrorDomain = "Vardelle.label_json";
enum class label_json_error {
    type_mismatch = 1, // a value of the wrong JSON type, a fraction or a number out of range
    key_not_found = 2, // "label_typex" missing or null
};

// One label as it travels between devices. Every field but label_typex may be
// absent; an absent field is written as no key at all, never as null.
class VDLJsonLabel {
public:
    std::optional<QString> name;
    std::optional<QString> unique_name;
    std::int32_t label_typex = 0;
    std::optional<std::int32_t> hidden;
    std::optional<QString> image_name;
    std::optional<bool> is_color;
    std::optional<QString> code;
    std::optional<QString> color;

    // One label object. Keys are matched exactly (case-sensitive); unknown
    // keys are skipped. Any value of the wrong type fails the whole label.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLJsonLabel>> decode(const QByteArray& json);
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLJsonLabel>> from_value(const plat::Value& object);

    // The label object, keys in the order name, unique_name, label_typex,
    // hidden, image_name, is_color, code, color.
    QByteArray encode() const;
};

// A note's labels: {"labels": [label, ...]}.
class VDLJsonNoteLabels {
public:
    // Absent when the document has no "labels" (or null); order kept.
    std::optional<QList<std::shared_ptr<VDLJsonLabel>>> labels;

    // All or nothing: the first fault anywhere fails the document.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLJsonNoteLabels>> decode(const QByteArray& json);
    // "labels" only when the list is present (an empty list as []).
    QByteArray encode() const;
};

// A stored label matched with a JSON label by the label merge. Pairs are
// equal when their JSON labels' unique names are: both absent, or canonically
// equivalent texts (case-sensitive). The stored label takes no part, so a set
// of pairs holds one pair per JSON unique name.
class VDLLabelJsonLabelPair {
public:
    VDLLabelJsonLabelPair(std::shared_ptr<VDLLabel> vdl_label, std::shared_ptr<VDLJsonLabel> json_label)
        : vdl_label(std::move(vdl_label)), json_label(std::move(json_label)) {}

    std::shared_ptr<VDLLabel> vdl_label;
    std::shared_ptr<VDLJsonLabel> json_label;

    // An absent unique name hashes like the empty text (they still differ).
    std::size_t hash() const;
    friend bool operator==(const VDLLabelJsonLabelPair& a, const VDLLabelJsonLabelPair& b);

    // For sets of shared pairs (std::unordered_set<Ptr, Hash, Equal>).
    using Ptr = std::shared_ptr<VDLLabelJsonLabelPair>;
    struct Hash {
        std::size_t operator()(const Ptr& p) const { return p ? p->hash() : 0; }
    };
    struct Equal {
        bool operator()(const Ptr& a, const Ptr& b) const { return a && b ? *a == *b : a == b; }
    };
};

inline std::size_t qHash(const VDLLabelJsonLabelPair& pair, std::size_t seed = 0) {
    return pair.hash() ^ seed;
}
