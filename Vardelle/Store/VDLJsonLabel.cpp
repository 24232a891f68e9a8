/*
 * Turns label JSON into objects and back, and compares labels by unique name for the merge.
 * Decoding a single label or a note's list ends in decode_label, which drives a LabelReader over
 * the object's members and passes a path along, so that an error says where it arose. Encoding
 * builds the text by hand, member by member, which keeps the key order fixed; json_string does the
 * quoting.
 */
#include "Vardelle/Store/VDLJsonLabel.h"

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/StringOps.h"
#include "Platform/Foundation/Value.h"

#include <QHash>

#include <cmath>
#include <limits>

namespace {

const QString kName = QStringLiteral("name");
const QString kUniqueName = QStringLiteral("unique_name");
const QString kLabelTypex = QStringLiteral("label_typex");
const QString kHidden = QStringLiteral("hidden");
const QString kImageName = QStringLiteral("image_name");
const QString kIsColor = QStringLiteral("is_color");
const QString kCode = QStringLiteral("code");
const QString kColor = QStringLiteral("color");
const QString kLabels = QStringLiteral("labels");

plat::Error decoding_error(label_json_error code, const QString& path, const QString& what) {
    return plat::Error(QString::fromLatin1(VDLJsonLabelErrorDomain), int(code),
                       path + QStringLiteral(": ") + what);
}

plat::Error type_mismatch(const QString& path, const char* expected, const plat::Value& got) {
    return decoding_error(
        label_json_error::type_mismatch, path,
        QStringLiteral("expected %1, found %2")
            .arg(QString::fromLatin1(expected), QString::fromLatin1(plat::kind_name(got.kind()))));
}

// A present, non-null member; nullptr when the key is missing or null.
const plat::Value* member(const plat::ValueMap& object, const QString& key) {
    // The returned pointer refers into the map itself, so it is valid only while that map lives
    // unchanged.
    const auto it = object.constFind(key);
    return it == object.constEnd() || it->is_null() ? nullptr : &*it;
}

// Reads the optional members of one label object in order. A missing or null
// member leaves its field absent; after the first failure nothing more is
// read, and that failure is kept.
class LabelReader {
public:
    // The object is held by reference, not copied, so the map must outlive the reader.
    LabelReader(const plat::ValueMap& object, QString path) : m_object(object), m_path(std::move(path)) {}

    // Doubles as the stop flag: once it is set, next() returns nullptr and the remaining reads do
    // nothing.
    std::optional<plat::Error> error;

    void text(const QString& key, std::optional<QString>& field) {
        if (const plat::Value* value = next(key))
            value->is_string() ? void(field = *value->string_if()) : fail(key, "a string", *value);
    }
    // Integers, and reals without a fraction (1.0, 1e2), within 32 bits.
    void int32(const QString& key, std::optional<std::int32_t>& field) {
        const plat::Value* value = next(key);
        if (!value)
            return;
        constexpr auto lo = std::numeric_limits<std::int32_t>::min();
        constexpr auto hi = std::numeric_limits<std::int32_t>::max();
        // The range is tested before the cast. 2147483648 fails here, is no real for the branch
        // below either, and so ends in fail() instead of wrapping to a negative number.
        if (value->is_integer() && value->to_integer() >= lo && value->to_integer() <= hi) {
            field = std::int32_t(value->to_integer());
        } else if (const double v = value->to_real();
                   value->is_real() && std::trunc(v) == v && v >= lo && v <= hi) {
            // The cast is exact at this point: 1e2 gives 100, while 1.5 fails the trunc test,
            // infinity fails the range test and NaN fails the comparison with itself.
            field = std::int32_t(v);
        } else {
            fail(key, "a 32-bit integer", *value);
        }
    }
    void boolean(const QString& key, std::optional<bool>& field) {
        if (const plat::Value* value = next(key))
            value->is_bool() ? void(field = value->to_bool()) : fail(key, "a Boolean", *value);
    }
    // An earlier error is kept: a "label_typex" holding a string stays a type_mismatch and does
    // not turn into key_not_found, although its field is empty too.
    void require(const QString& key, bool present) {
        if (!error && !present)
            error = decoding_error(label_json_error::key_not_found, m_path + u'.' + key,
                                   QStringLiteral("required key missing"));
    }

private:
    const plat::Value* next(const QString& key) const { return error ? nullptr : member(m_object, key); }
    void fail(const QString& key, const char* expected, const plat::Value& found) {
        error = type_mismatch(m_path + u'.' + key, expected, found);
    }

    const plat::ValueMap& m_object;
    QString m_path;
};

plat::Result<std::shared_ptr<VDLJsonLabel>> decode_label(const plat::Value& value, const QString& path) {
    const plat::ValueMap* object = value.dictionary_if();
    if (!object)
        return type_mismatch(path, "an object", value);
    auto label = std::make_shared<VDLJsonLabel>();
    // Read into an optional first, because the label's own field is a plain number whose default 0
    // could not be told from a missing key.
    std::optional<std::int32_t> typex;
    LabelReader read(*object, path);
    read.text(kName, label->name);
    read.text(kUniqueName, label->unique_name);
    read.int32(kLabelTypex, typex);
    read.require(kLabelTypex, typex.has_value());
    read.int32(kHidden, label->hidden);
    read.text(kImageName, label->image_name);
    read.boolean(kIsColor, label->is_color);
    read.text(kCode, label->code);
    read.text(kColor, label->color);
    if (read.error)
        return *read.error;
    // typex holds a value here; otherwise int32() or require() would have set the error and the
    // function would have returned.
    label->label_typex = *typex;
    return label;
}

// A JSON string. Lone surrogates, which have no UTF-8 form, are replaced so
// that writing cannot fail.
QByteArray json_string(const QString& text) {
    const plat::Value value(QString::fromUtf8(text.toUtf8()));
    plat::JsonWriteOptions options;
    // The value is a bare string, neither an object nor an array, so the writer has to be told to
    // accept a fragment.
    options.allow_fragments = true;
    return plat::json_data(value, options).value_or(QByteArrayLiteral("\"\""));
}

// Expects `out` to start with its opening brace. A size of 1 therefore means no member has been
// written yet, and the comma is put only before the second and later ones.
void append_member(QByteArray& out, const QString& key, const QByteArray& json_value) {
    if (out.size() > 1)
        out += ',';
    out += json_string(key);
    out += ':';
    out += json_value;
}

} // namespace

plat::Result<std::shared_ptr<VDLJsonLabel>> VDLJsonLabel::from_value(const plat::Value& object) {
    return decode_label(object, QStringLiteral("label"));
}

plat::Result<std::shared_ptr<VDLJsonLabel>> VDLJsonLabel::decode(const QByteArray& json) {
    auto value = plat::json_value(json);
    if (!value)
        return value.error();
    return from_value(value.value());
}

QByteArray VDLJsonLabel::encode() const {
    QByteArray out("{");
    if (name)
        append_member(out, kName, json_string(*name));
    if (unique_name)
        append_member(out, kUniqueName, json_string(*unique_name));
    // Written without a test because the field is not optional and decoding refuses a label that
    // lacks it.
    append_member(out, kLabelTypex, QByteArray::number(label_typex));
    if (hidden)
        append_member(out, kHidden, QByteArray::number(*hidden));
    if (image_name)
        append_member(out, kImageName, json_string(*image_name));
    if (is_color)
        append_member(out, kIsColor, *is_color ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
    if (code)
        append_member(out, kCode, json_string(*code));
    if (color)
        append_member(out, kColor, json_string(*color));
    out += '}';
    return out;
}

plat::Result<std::shared_ptr<VDLJsonNoteLabels>> VDLJsonNoteLabels::decode(const QByteArray& json) {
    auto value = plat::json_value(json);
    if (!value)
        return value.error();
    const plat::ValueMap* object = value.value().dictionary_if();
    if (!object)
        return type_mismatch(QStringLiteral("document"), "an object", value.value());

    auto document = std::make_shared<VDLJsonNoteLabels>();
    const plat::Value* labels = member(*object, kLabels);
    // A document without labels succeeds with the list absent, which differs from an empty list:
    // encode() writes {} for the first and {"labels":[]} for the second.
    if (!labels)
        return document;
    const plat::ValueList* list = labels->array_if();
    if (!list)
        return type_mismatch(kLabels, "an array", *labels);
    // Labels gather in a local list and reach the document only after the last one has decoded.
    QList<std::shared_ptr<VDLJsonLabel>> decoded;
    decoded.reserve(list->size());
    for (qsizetype i = 0; i < list->size(); ++i) {
        // The index in the path counts from 0, so a bad "hidden" in the third label is reported at
        // labels[2].hidden.
        auto label = decode_label(list->at(i), QStringLiteral("labels[%1]").arg(i));
        if (!label)
            return label.error();
        decoded.append(std::move(label).value());
    }
    document->labels = std::move(decoded);
    return document;
}

QByteArray VDLJsonNoteLabels::encode() const {
    QByteArray out("{");
    if (labels) {
        QByteArray list("[");
        for (const auto& label : *labels) {
            if (!label)
                continue;
            // The test looks at what has been written, not at the position, so skipped null
            // entries leave no stray comma: a null followed by one label gives a list of just that
            // label.
            if (list.size() > 1)
                list += ',';
            list += label->encode();
        }
        list += ']';
        append_member(out, kLabels, list);
    }
    out += '}';
    return out;
}

// Pairs that compare equal must hash alike, or a set would keep both. An é stored as one character
// and an e followed by a combining accent are equal to operator==, so the name is composed before
// hashing.
std::size_t VDLLabelJsonLabelPair::hash() const {
    if (!json_label || !json_label->unique_name)
        return qHash(QString());
    // Canonically equivalent texts share their composed form.
    return qHash(json_label->unique_name->normalized(QString::NormalizationForm_C));
}

bool operator==(const VDLLabelJsonLabelPair& a, const VDLLabelJsonLabelPair& b) {
    // A pair without a JSON label counts as one whose unique name is absent. The conditional
    // yields a temporary optional, which the reference keeps alive to the end of the function.
    const std::optional<QString>& x = a.json_label ? a.json_label->unique_name : std::nullopt;
    const std::optional<QString>& y = b.json_label ? b.json_label->unique_name : std::nullopt;
    // With at least one name absent, the pairs are equal only if both are; absent against an empty
    // text gives false.
    if (!x || !y)
        return !x && !y;
    return plat::canonically_equal(*x, *y);
}
