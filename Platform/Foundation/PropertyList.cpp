/*
 * Turns Value trees into property list bytes and back, with libplist nodes as the middle step.
 * Writing builds the complete node tree with to_node before it serializes anything, so one value
 * that can't be held fails the whole call. Reading splits on the first eight bytes: binary lists
 * are checked, parsed into nodes and converted by from_node, while other input goes to the XML
 * reader. The two file functions add only the disk access and pass errors on.
 */
#include "Platform/Foundation/PropertyList.h"

#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/PlistSupport.h"
#include "Platform/Foundation/XmlPlistReader.h"

#include <cstdlib>
#include <vector>

namespace plat {

namespace {

Error plist_error(PropertyListError code, const QString& text) {
    return Error(QString::fromLatin1(PropertyListErrorDomain), int(code), text);
}

// Answers a new node that the caller owns, or nullptr. The innermost failing call puts the reason
// in `problem`, and the calls above it pass nullptr up without touching that text. `depth` starts
// at 0 for the root and bounds the recursion.
plist_t to_node(const Value& v, int depth, QString& problem) {
    if (depth > PropertyListLimits{}.max_depth) {
        problem = QStringLiteral("nested too deeply");
        return nullptr;
    }
    switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Object:
        problem = QStringLiteral("a property list can't hold %1").arg(QLatin1String(kind_name(v.kind())));
        return nullptr;
    case Value::Kind::Bool:
        return plist_new_bool(v.to_bool());
    case Value::Kind::Integer:
        // The cast keeps the 64 bits as they are: -1 goes in as 18446744073709551615, and
        // integer_of_node casts the same bits back to -1.
        return plist_new_uint(std::uint64_t(v.to_integer()));
    case Value::Kind::Real:
        return plist_new_real(v.to_real());
    case Value::Kind::String:
        if (!detail::plist_can_hold_string(*v.string_if())) {
            problem = QStringLiteral("a string holds U+0000 or a lone surrogate");
            return nullptr;
        }
        return detail::new_string_node(*v.string_if());
    case Value::Kind::Data:
        return plist_new_data(v.data_if()->constData(), std::uint64_t(v.data_if()->size()));
    case Value::Kind::Date:
        // new_date_node answers nullptr for a date that isn't finite or lies outside the years 1
        // to 9999.
        if (plist_t d = detail::new_date_node(v.to_date()))
            return d;
        problem = QStringLiteral("a date is out of range");
        return nullptr;
    case Value::Kind::Array: {
        // Owned here until release(), so the early return for a bad element also frees the
        // children already added. Appending hands a child over to the array, which is why `child`
        // is a plain pointer and must not be freed separately.
        detail::PlistPtr array(plist_new_array());
        for (const Value& e : *v.array_if()) {
            plist_t child = to_node(e, depth + 1, problem);
            if (!child)
                return nullptr;
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case Value::Kind::Dictionary: {
        detail::PlistPtr dict(plist_new_dict());
        const ValueMap& m = *v.dictionary_if();
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            // Tested before the child is built, so this return has no loose node to free. The key
            // goes to libplist as a C string, which would end at the first U+0000: "a", U+0000,
            // "b" would be stored as "a".
            if (!detail::plist_can_hold_string(it.key())) {
                problem = QStringLiteral("a key holds U+0000 or a lone surrogate");
                return nullptr;
            }
            plist_t child = to_node(it.value(), depth + 1, problem);
            if (!child)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), child);
        }
        return dict.release();
    }
    }
    return nullptr;
}

// Converts a node and everything below it; one refused node refuses the whole list. After false,
// `out` may hold part of a dictionary, so callers must discard it. The nodes are only read and
// stay with the caller.
bool from_node(plist_t node, int depth, int max_depth, Value& out) {
    if (depth > max_depth)
        return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        out = Value(b != 0);
        return true;
    }
    case PLIST_UINT:
        // Unsigned values above the signed 64-bit maximum come out negative, since the bits are
        // kept and not clamped.
        out = Value(static_cast<long long>(detail::integer_of_node(node)));
        return true;
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        out = Value(d);
        return true;
    }
    case PLIST_STRING: {
        // Only strings that can be written again are read: a binary list's
        // strings may hold U+0000 or, in UTF-16, lone surrogates.
        QString s = detail::string_of_node(node);
        if (!detail::plist_can_hold_string(s))
            return false;
        out = Value(std::move(s));
        return true;
    }
    case PLIST_DATA:
        out = Value(detail::data_of_node(node));
        return true;
    case PLIST_DATE: {
        // Only dates that can be written again are read.
        const std::optional<Date> date = detail::date_of_node(node);
        if (!date)
            return false;
        out = Value(*date);
        return true;
    }
    case PLIST_ARRAY: {
        ValueList list;
        const std::vector<plist_t> items = detail::array_items(node);
        list.reserve(qsizetype(items.size()));
        for (plist_t item : items) {
            Value e;
            if (!from_node(item, depth + 1, max_depth, e))
                return false;
            list.append(std::move(e));
        }
        out = Value(std::move(list));
        return true;
    }
    case PLIST_DICT: {
        // Built in bulk: one sort at the end, never a shift per member.
        ValueMap::Builder map;
        bool ok = true;
        // The visitor owns `key`, so it is converted and freed first, before anything can end the
        // walk. A bad key skips its item through the short-circuit, and answering false stops at
        // that member; `ok` carries the outcome out of the lambda.
        detail::for_each_dict_item(node, [&](char* key, plist_t item) {
            QString k = detail::key_of_dict_item(key);
            Value e;
            ok = detail::plist_can_hold_string(k) && from_node(item, depth + 1, max_depth, e);
            if (ok)
                map.append(std::move(k), std::move(e));
            return ok;
        });
        out = Value(map.build());
        return ok;
    }
    // Nodes with no counterpart among the values built here are refused rather than read as null.
    case PLIST_KEY:
    case PLIST_UID:
    case PLIST_NONE:
        return false;
    }
    return false;
}

} // namespace

Result<QByteArray> property_list_data(const Value& value, PropertyListFormat format) {
    QString problem;
    detail::PlistPtr root(to_node(value, 0, problem));
    if (!root)
        return plist_error(PropertyListError::NotRepresentable,
                           QStringLiteral("The value can't be written as a property list: %1.").arg(problem));
    switch (format) {
    case PropertyListFormat::Xml:
        return detail::plist_to_xml_text(root.get());
    case PropertyListFormat::Binary:
        return detail::plist_to_binary(root.get());
    }
    return QByteArray();
}

Result<Value> property_list_value(const QByteArray& data, const PropertyListLimits& limits) {
    const detail::PlistLimits scan{limits.max_bytes, limits.max_values, limits.max_depth};
    const QString domain = QString::fromLatin1(PropertyListErrorDomain);
    // Empty or unrecognized input also takes this branch, so the XML reader is the one to report
    // it.
    if (!data.startsWith("bplist00"))
        return detail::parse_xml_plist(data, scan, domain, int(PropertyListError::Damaged),
                                       int(PropertyListError::TooLarge));
    auto root = detail::parse_binary_plist(data, scan, domain, int(PropertyListError::Damaged),
                                           int(PropertyListError::TooLarge));
    if (!root)
        return root.error();
    Value out;
    // The nodes are freed when `root` goes out of scope, after from_node has built `out` from
    // them.
    if (!from_node(root.value().get(), 0, limits.max_depth, out))
        return plist_error(PropertyListError::Damaged,
                           QStringLiteral("The property list holds an unknown value, a date out of range or "
                                          "a string that can't be written again."));
    return out;
}

Result<void> write_property_list(const QString& path, const Value& value, PropertyListFormat format) {
    Result<QByteArray> data = property_list_data(value, format);
    // Returning here leaves a file already at `path` untouched when the value can't be converted.
    if (!data)
        return data.error();
    return FileManager::write_data_atomically(path, data.value());
}

Result<Value> read_property_list(const QString& path, const PropertyListLimits& limits) {
    // The same byte limit is given to the file read and, through `limits`, to the parser.
    Result<QByteArray> data = FileManager::read_data(path, limits.max_bytes);
    if (!data)
        return data.error();
    return property_list_value(data.value(), limits);
}

} // namespace plat
