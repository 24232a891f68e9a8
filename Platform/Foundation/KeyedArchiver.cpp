#include "Platform/Foundation/KeyedArchiver.h"

#include "Platform/Foundation/BinaryPlistReader.h"
#include "Platform/Foundation/BinaryPlistWriter.h"
#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/PlistSupport.h"
#include "Platform/Foundation/XmlPlistReader.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace plat {

namespace {

constexpr const char* kArchiverName = "LarkspanKeyedArchive";
constexpr std::int64_t kFormatVersion = 1;
constexpr const char* kStringClass = "$string"; // strings a plist can't carry, as UTF-16 bytes
// Deeper values could be written but not read back with the default limits.
constexpr int kMaxEncodeDepth = UnarchiveLimits{}.max_depth;

Error archive_error(KeyedArchiveError code, const QString& text) {
    return Error(QString::fromLatin1(KeyedArchiveErrorDomain), int(code), text);
}

bool reserved_key(const QString& key) {
    return key.startsWith(QLatin1Char('$'));
}

// Each value, array, dictionary and object counts one level.
struct DepthGuard {
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& depth;
};

class Archiver final : public Coder {
public:
    using Ref = detail::BinaryPlistWriter::Ref;

    Archiver() { m_object_refs.push_back(m_out.add_string(QStringLiteral("$null"))); }

    Result<QByteArray> run(const Value& root) {
        // The archive dictionary comes first in the table; its contents are
        // given once the object graph has been written.
        const Ref archive = m_out.reserve_container();
        const Ref root_ref = node_of(root);
        if (m_error)
            return *m_error;
        const Ref top = m_out.reserve_container();
        const Ref top_keys[] = {m_out.add_utf8_string("root", 4)};
        m_out.set_dict(top, top_keys, std::span<const Ref>(&root_ref, 1));
        const Ref objects = m_out.reserve_container();
        m_out.set_array(objects, m_object_refs);
        const Ref keys[] = {
            m_out.add_string(QStringLiteral("$archiver")), m_out.add_string(QStringLiteral("$version")),
            m_out.add_string(QStringLiteral("$top")), m_out.add_string(QStringLiteral("$objects"))};
        const Ref values[] = {m_out.add_string(QString::fromLatin1(kArchiverName)),
                              m_out.add_integer(std::uint64_t(kFormatVersion)), top, objects};
        m_out.set_dict(archive, keys, values);
        return m_out.finish(archive);
    }

    bool is_decoding() const override { return false; }

    void encode_value(const QString& key, const Value& value) override {
        if (m_error || value.is_null())
            return;
        if (m_entries.empty()) {
            fail_with_error(archive_error(KeyedArchiveError::NotArchivable,
                                          QStringLiteral("A value was encoded outside encodeWithCoder.")));
            return;
        }
        if (reserved_key(key) || !detail::plist_can_hold_string(key)) {
            fail_with_error(archive_error(KeyedArchiveError::NotArchivable,
                                          QStringLiteral("The coder key “%1” can't be used.").arg(key)));
            return;
        }
        const Ref ref = node_of(value);
        if (m_error)
            return;
        // A key coded twice keeps its first place and its last value.
        Entry& entry = m_entries.back();
        for (std::size_t i = 0; i < entry.names.size(); ++i)
            if (entry.names[i] == key) {
                entry.values[i] = ref;
                return;
            }
        entry.names.push_back(key);
        entry.keys.push_back(m_out.add_string(key));
        entry.values.push_back(ref);
    }

    bool contains_value(const QString&) const override { return false; }
    Value decode_value(const QString&) override { return {}; }

    void fail_with_error(const Error& error) override {
        if (!m_error)
            m_error = error;
    }
    bool has_failed() const override { return m_error.has_value(); }

private:
    // An object's dictionary while its encodeWithCoder runs.
    struct Entry {
        std::uint64_t uid = 0;
        Ref container = 0;
        std::vector<QString> names;
        std::vector<Ref> keys;
        std::vector<Ref> values;
    };

    // The object written for `v`; after a failure, any number (m_error is
    // set). Depth is counted as the unarchiver counts it, so whatever is
    // written can be read back.
    Ref node_of(const Value& v) {
        if (m_error)
            return 0;
        DepthGuard guard(m_depth);
        if (m_depth > kMaxEncodeDepth) {
            fail_with_error(
                archive_error(KeyedArchiveError::TooLarge, QStringLiteral("Values nest too deeply.")));
            return 0;
        }
        switch (v.kind()) {
        case Value::Kind::Null:
            return m_out.add_uid(0);
        case Value::Kind::Bool:
            return m_out.add_bool(v.to_bool());
        case Value::Kind::Integer:
            return m_out.add_integer(std::uint64_t(v.to_integer()));
        case Value::Kind::Real:
            return m_out.add_real(v.to_real());
        case Value::Kind::String:
            return string_node(*v.string_if());
        case Value::Kind::Data:
            return m_out.add_data(v.data_if()->constData(), std::size_t(v.data_if()->size()));
        case Value::Kind::Date:
            if (const auto seconds = detail::plist_date_seconds(v.to_date()))
                return m_out.add_date(*seconds);
            fail_with_error(archive_error(KeyedArchiveError::NotArchivable,
                                          QStringLiteral("A date lies outside the years 1 to 9999.")));
            return 0;
        case Value::Kind::Array: {
            const Ref array = m_out.reserve_container();
            std::vector<Ref> items;
            items.reserve(std::size_t(v.array_if()->size()));
            for (const Value& e : *v.array_if()) {
                items.push_back(node_of(e));
                if (m_error)
                    return 0;
            }
            m_out.set_array(array, items);
            return array;
        }
        case Value::Kind::Dictionary: {
            const Ref dict = m_out.reserve_container();
            const ValueMap& m = *v.dictionary_if();
            std::vector<Ref> keys;
            std::vector<Ref> values;
            keys.reserve(std::size_t(m.size()));
            values.reserve(std::size_t(m.size()));
            for (auto it = m.cbegin(); it != m.cend(); ++it) {
                if (!detail::plist_can_hold_string(it.key())) {
                    fail_with_error(
                        archive_error(KeyedArchiveError::NotArchivable,
                                      QStringLiteral("A dictionary key holds U+0000 or a lone surrogate.")));
                    return 0;
                }
                keys.push_back(m_out.add_string(it.key()));
                values.push_back(node_of(it.value()));
                if (m_error)
                    return 0;
            }
            m_out.set_dict(dict, keys, values);
            return dict;
        }
        case Value::Kind::Object:
            return object_node(v.to_object());
        }
        return 0;
    }

    Ref string_node(const QString& s) {
        if (detail::plist_can_hold_string(s))
            return m_out.add_string(s);
        const Ref entry = m_out.reserve_container();
        const Ref keys[] = {m_out.add_string(QStringLiteral("$class")), m_out.add_utf8_string("utf16", 5)};
        const Ref values[] = {
            m_out.add_string(QString::fromLatin1(kStringClass)),
            m_out.add_data(reinterpret_cast<const char*>(s.utf16()), std::size_t(s.size()) * 2)};
        m_out.set_dict(entry, keys, values);
        const std::uint64_t uid = m_object_refs.size();
        m_object_refs.push_back(entry);
        return m_out.add_uid(uid);
    }

    Ref object_node(const std::shared_ptr<Object>& object) {
        if (auto found = m_ids.constFind(object.get()); found != m_ids.cend()) {
            // Shared objects are written once; an object reached again while
            // its own contents are being written closes a cycle, which the
            // reader refuses (a cycle of shared owners is never freed).
            for (const Entry& open : m_entries)
                if (open.uid == *found) {
                    fail_with_error(archive_error(KeyedArchiveError::NotArchivable,
                                                  QStringLiteral("An object of class “%1” contains itself.")
                                                      .arg(object->class_name())));
                    return 0;
                }
            return m_out.add_uid(*found);
        }
        const auto* coding = dynamic_cast<const Coding*>(object.get());
        const QString name = object->class_name();
        if (!coding || name.isEmpty() || reserved_key(name) || !ClassRegistry::shared().contains(name)) {
            fail_with_error(archive_error(
                KeyedArchiveError::NotArchivable,
                QStringLiteral("An object of class “%1” can't be archived (no coding or not registered).")
                    .arg(name)));
            return 0;
        }
        // The entry takes its index before its contents are written, so that
        // references back to it (cycles) find it.
        const std::uint64_t uid = m_object_refs.size();
        m_ids.insert(object.get(), uid);
        m_keep_alive.push_back(object);
        Entry entry;
        entry.uid = uid;
        entry.container = m_out.reserve_container();
        m_object_refs.push_back(entry.container);
        entry.names.push_back(QStringLiteral("$class"));
        entry.keys.push_back(m_out.add_string(QStringLiteral("$class")));
        entry.values.push_back(m_out.add_string(name));
        m_entries.push_back(std::move(entry));
        DepthGuard guard(m_depth);
        if (m_depth > kMaxEncodeDepth)
            fail_with_error(
                archive_error(KeyedArchiveError::TooLarge, QStringLiteral("Objects nest too deeply.")));
        else
            coding->encodeWithCoder(*this);
        const Entry& done = m_entries.back();
        m_out.set_dict(done.container, done.keys, done.values);
        m_entries.pop_back();
        return m_error ? 0 : m_out.add_uid(uid);
    }

    detail::BinaryPlistWriter m_out;
    // The "$objects" table: the written object of each UID.
    std::vector<Ref> m_object_refs;
    QHash<const Object*, std::uint64_t> m_ids;
    // Identity is the address; keeping each object alive keeps it unique.
    std::vector<std::shared_ptr<Object>> m_keep_alive;
    std::vector<Entry> m_entries;
    int m_depth = 0;
    std::optional<Error> m_error;
};

class Unarchiver final : public Coder {
public:
    using Reader = detail::BinaryPlistReader;
    using Ref = Reader::Ref;
    using Kind = Reader::Kind;

    Unarchiver(const QSet<QString>& allowed, const UnarchiveLimits& limits)
        : m_allowed(allowed), m_limits(limits) {}

    Result<Value> run(const QByteArray& data) {
        std::optional<Reader> reader = read(data);
        if (!reader)
            return *m_error;
        m_reader = &*reader;
        const Reader& r = *reader;
        const Ref archive = r.top();
        if (r.kind(archive) != Kind::Dict)
            return damaged(QStringLiteral("not a keyed archive"));
        const std::optional<Ref> name = r.lookup(archive, u"$archiver");
        if (!name || r.kind(*name) != Kind::String || r.string(*name) != QLatin1String(kArchiverName))
            return damaged(QStringLiteral("not a keyed archive of ours"));
        const std::optional<Ref> version = r.lookup(archive, u"$version");
        if (!version || r.kind(*version) != Kind::Integer)
            return damaged(QStringLiteral("no format version"));
        const auto v = std::int64_t(r.integer(*version));
        if (v > kFormatVersion)
            return archive_error(
                KeyedArchiveError::NewerVersion,
                QStringLiteral("The archive was written by a newer version (format %1).").arg(v));
        if (v < 1)
            return damaged(QStringLiteral("bad format version"));
        const std::optional<Ref> objects = r.lookup(archive, u"$objects");
        const std::optional<Ref> top = r.lookup(archive, u"$top");
        if (!objects || r.kind(*objects) != Kind::Array || !top || r.kind(*top) != Kind::Dict)
            return damaged(QStringLiteral("no object table"));
        const std::size_t count = r.count(*objects);
        if (count < 1)
            return damaged(QStringLiteral("empty object table"));
        if (qsizetype(count) > m_limits.max_objects)
            return archive_error(KeyedArchiveError::TooLarge,
                                 QStringLiteral("The archive holds too many objects."));
        m_state.assign(count, State::New);
        m_decoded.assign(count, Value());
        m_objects = *objects;
        const std::optional<Ref> root = r.lookup(*top, u"root");
        if (!root)
            return damaged(QStringLiteral("no root"));
        Value result = value_of(*root);
        m_reader = nullptr;
        if (m_error)
            return *m_error;
        return result;
    }

    bool is_decoding() const override { return true; }
    void encode_value(const QString&, const Value&) override {}

    bool contains_value(const QString& key) const override {
        return !m_entries.empty() && !reserved_key(key) &&
               m_reader->lookup(m_entries.back(), key).has_value();
    }

    Value decode_value(const QString& key) override {
        if (m_error || m_entries.empty() || reserved_key(key))
            return {};
        const std::optional<Ref> node = m_reader->lookup(m_entries.back(), key);
        return node ? value_of(*node) : Value();
    }

    // Walks the list in place: only the asked fields are decoded, and no
    // dictionary is built per record. Depth counts as value_of would count
    // the list and each record.
    bool decode_records(const QString& key, std::span<const QString> fields,
                        const RecordVisitor& each) override {
        if (m_error || m_entries.empty() || reserved_key(key))
            return !m_error;
        const Reader& r = *m_reader;
        const std::optional<Ref> list = r.lookup(m_entries.back(), key);
        if (!list || r.kind(*list) != Kind::Array)
            return true;
        const std::size_t items = r.count(*list);
        if (!within_depth(m_depth + (items > 0 ? 2 : 1)))
            return false;
        DepthGuard list_guard(m_depth);
        DepthGuard record_guard(m_depth);
        if (!count_values(1))
            return false;
        std::vector<Value> values(fields.size());
        std::vector<Ref> found(fields.size());
        RecordKeys keys(r, fields);
        for (std::size_t i = 0; i < items; ++i) {
            const Ref record = r.item(*list, i);
            std::fill(found.begin(), found.end(), kNoRef);
            if (r.kind(record) == Kind::Dict) {
                // The first member under each field's key, as lookup gives it.
                const std::size_t members = r.count(record);
                for (std::size_t m = 0; m < members; ++m) {
                    const Ref key = r.key(record, m);
                    if (r.kind(key) != Kind::String) {
                        fail_damaged(bad_key_text());
                        return false;
                    }
                    const int f = keys.field_of(key);
                    if (f >= 0 && found[std::size_t(f)] == kNoRef)
                        found[std::size_t(f)] = r.value(record, m);
                }
            }
            // The record, as value_of would count it.
            if (!count_values(1))
                return false;
            for (std::size_t f = 0; f < fields.size(); ++f)
                values[f] = found[f] != kNoRef ? value_of(found[f]) : Value();
            if (m_error || !each(values))
                return false;
        }
        return !m_error;
    }

    // Reads the members in place: a model object's few fields need no
    // dictionary of their own. Keys are checked as dictionary_of checks
    // them, and depth counts as value_of would count the dictionary.
    bool decode_fields(const QString& key, std::span<const QString> fields,
                       std::span<Value> values) override {
        if (m_error || m_entries.empty() || reserved_key(key) || values.size() != fields.size())
            return false;
        const Reader& r = *m_reader;
        const std::optional<Ref> dict = r.lookup(m_entries.back(), key);
        if (!dict || r.kind(*dict) != Kind::Dict)
            return false;
        const std::size_t members = r.count(*dict);
        constexpr std::size_t kMostFields = 16;
        if (fields.size() > kMostFields)
            return Coder::decode_fields(key, fields, values);
        std::array<Ref, kMostFields> found;
        std::fill(found.begin(), found.end(), kNoRef);
        for (std::size_t m = 0; m < members; ++m) {
            const int f = field_of_key(r.key(*dict, m), fields);
            if (f == kBadKey) {
                fail_damaged(bad_key_text());
                return false;
            }
            if (f == kOtherKey)
                return false;
            found[std::size_t(f)] = r.value(*dict, m);
        }
        DepthGuard guard(m_depth);
        if (!within_depth(m_depth) || !count_values(1))
            return false;
        m_deepest = std::max(m_deepest, m_depth);
        for (std::size_t f = 0; f < fields.size() && !m_error; ++f)
            values[f] = found[f] != kNoRef ? value_of(found[f]) : Value();
        return !m_error;
    }

    void fail_with_error(const Error& error) override {
        if (!m_error)
            m_error = error;
    }
    bool has_failed() const override { return m_error.has_value(); }

private:
    static constexpr Ref kNoRef = std::numeric_limits<Ref>::max();
    static constexpr int kOtherKey = -1; // a good key that is not among the fields
    static constexpr int kBadKey = -2;   // a key the archiver could not write again
    // distinct_dictionary: a slot while its dictionary is hashed, and the
    // answer after a failure.
    static constexpr std::uint32_t kHashing = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t kNoDistinct = std::numeric_limits<std::uint32_t>::max();

    // Which of `fields` the key object `key` names. Thousands of model
    // objects of one class share their few key objects, and each is
    // compared with the texts once: a key found before is known again when
    // the field at its index is still the very same text (the same
    // characters in memory, which the copy kept here holds on to), as a
    // class's table of fields is from one object to the next.
    int field_of_key(Ref key, std::span<const QString> fields) {
        for (const FieldOfKey& known : m_field_of_key)
            if (known.key == key && known.field < fields.size() &&
                fields[known.field].constData() == known.text.constData() &&
                fields[known.field].size() == known.text.size())
                return int(known.field);
        const QString* text = key_at(key);
        if (!text)
            return kBadKey;
        const auto f = std::size_t(std::find(fields.begin(), fields.end(), *text) - fields.begin());
        if (f == fields.size())
            return kOtherKey;
        if (m_field_of_key.size() < 64)
            m_field_of_key.push_back({key, f, fields[f]});
        return int(f);
    }
    struct FieldOfKey {
        Ref key = 0;
        std::size_t field = 0;
        QString text; // the field's text as passed
    };
    std::vector<FieldOfKey> m_field_of_key;

    // Which of the asked fields a record's key names, remembered by the
    // key's object: the writer stores each key once, so tens of thousands
    // of records compare their keys' texts only a few times.
    class RecordKeys {
    public:
        RecordKeys(const Reader& reader, std::span<const QString> fields)
            : m_reader(reader), m_fields(fields) {}
        int field_of(Ref key) {
            for (const auto& [known, field] : m_known)
                if (known == key)
                    return field;
            int field = -1;
            for (std::size_t f = 0; f < m_fields.size() && field < 0; ++f)
                if (m_reader.key_equals(key, m_fields[f]))
                    field = int(f);
            // Another writer may store keys apart: then only a few are kept.
            if (m_known.size() < 64)
                m_known.emplace_back(key, field);
            return field;
        }

    private:
        const Reader& m_reader;
        std::span<const QString> m_fields;
        std::vector<std::pair<Ref, int>> m_known;
    };

    // Counts `n` more values read; false (failed) past the archive's bound.
    bool count_values(std::uint64_t n) {
        m_values += n;
        if (m_values <= m_max_values)
            return true;
        fail_with_error(
            archive_error(KeyedArchiveError::TooLarge, QStringLiteral("The archive holds too many values.")));
        return false;
    }
    static QString bad_key_text() {
        return QStringLiteral("a dictionary key is no string, or holds U+0000 or a lone surrogate");
    }

    bool within_depth(int depth) {
        if (depth <= m_limits.max_depth)
            return true;
        fail_with_error(
            archive_error(KeyedArchiveError::TooLarge, QStringLiteral("Values nest too deeply.")));
        return false;
    }

    enum class State : std::uint8_t { New, Decoding, Done };

    qsizetype limits_bytes() const { return m_limits.max_bytes; }

    Error damaged(const QString& why) {
        return archive_error(KeyedArchiveError::Damaged,
                             QStringLiteral("The archive is damaged: %1.").arg(why));
    }
    Value fail_damaged(const QString& why) {
        fail_with_error(damaged(why));
        return {};
    }

    // Our archives are binary property lists, read in place; an XML one
    // (written by hand or by another tool) is parsed and turned binary
    // first. Both are checked against the same limits.
    std::optional<Reader> read(const QByteArray& data) {
        detail::PlistLimits scan{limits_bytes(), m_limits.max_values, m_limits.max_depth + 4};
        const QString domain = QString::fromLatin1(KeyedArchiveErrorDomain);
        QByteArray binary = data;
        if (!data.startsWith("bplist00")) {
            auto parsed = detail::parse_xml_plist(data, scan, domain, int(KeyedArchiveError::Damaged),
                                                  int(KeyedArchiveError::TooLarge));
            if (!parsed) {
                m_error = parsed.error();
                return std::nullopt;
            }
            binary = detail::binary_plist_of_value(parsed.value());
            scan.max_bytes = std::max<qsizetype>(scan.max_bytes, binary.size());
        }
        // The list is walked once, by the decoding itself: it counts the
        // values it reads (count_values), bounds their nesting, refuses
        // dictionaries inside themselves and keys that are no strings, and
        // reads nothing that isn't asked for.
        Reader::Problem problem;
        std::optional<Reader> reader = Reader::read_objects(binary, scan.max_bytes, problem);
        if (!reader) {
            m_error = Error(domain,
                            int(problem.too_large ? KeyedArchiveError::TooLarge : KeyedArchiveError::Damaged),
                            QStringLiteral("The property list can't be read: %1.").arg(problem.text));
            return reader;
        }
        // As many values as the references the list spells out allow
        // (shared containers count once per reference), so that a few
        // shared arrays padded with junk can't unfold into millions of
        // values.
        const std::uint64_t reached = reader->reached_references();
        m_max_values = std::min(std::uint64_t(scan.max_nodes),
                                std::uint64_t(detail::kPlistSmallNodes) +
                                    std::uint64_t(detail::kPlistValuesPerReference) * reached);
        return reader;
    }

    // The side table of plist objects, one number each (a note has
    // hundreds of thousands of objects, so nothing larger is kept per
    // object): made at the first use.
    std::uint32_t& slot_of(Ref node) {
        if (m_slot.empty())
            m_slot.resize(m_reader->object_count(), 0);
        return m_slot[node];
    }
    // The writer stores each distinct string once, and dictionary keys,
    // class names and tag names repeat across thousands of references: each
    // string object becomes a QString once, shared by every value read
    // from it.
    const QString& string_at(Ref node) {
        std::uint32_t& slot = slot_of(node);
        if (slot == 0) {
            m_texts.push_back({m_reader->string(node)});
            slot = std::uint32_t(m_texts.size());
        }
        return m_texts[slot - 1].text;
    }
    // Data objects likewise: one copy of the bytes, however often shared.
    const QByteArray& data_at(Ref node) {
        std::uint32_t& slot = slot_of(node);
        if (slot == 0) {
            m_datas.push_back(m_reader->data(node));
            slot = std::uint32_t(m_datas.size());
        }
        return m_datas[slot - 1];
    }
    // A dictionary key, checked once: the archiver can write every key that
    // is read, so a note that opens can be saved. Null for one it can't.
    const QString* key_at(Ref node) {
        if (m_reader->kind(node) != Kind::String)
            return nullptr;
        const QString& text = string_at(node);
        ReadText& read = m_texts[slot_of(node) - 1];
        if (read.key_check == 0)
            read.key_check = detail::plist_can_hold_string(text) ? 1 : 2;
        return read.key_check == 1 ? &text : nullptr;
    }

    Value value_of(Ref node) {
        if (m_error)
            return {};
        DepthGuard guard(m_depth);
        if (m_depth > m_limits.max_depth) {
            fail_with_error(
                archive_error(KeyedArchiveError::TooLarge, QStringLiteral("Values nest too deeply.")));
            return {};
        }
        m_deepest = std::max(m_deepest, m_depth);
        if (!count_values(1))
            return {};
        const Reader& r = *m_reader;
        switch (r.kind(node)) {
        case Kind::Boolean:
            return Value(r.boolean(node));
        case Kind::Integer:
            return Value(static_cast<long long>(r.integer(node)));
        case Kind::Real:
            return Value(r.real(node));
        case Kind::String:
            return Value(string_at(node));
        case Kind::Data:
            return Value(data_at(node));
        case Kind::Date:
            // Only dates the archiver can write again are read: a note
            // holding another could be opened but never saved.
            if (const std::optional<Date> date = detail::date_of_seconds(r.real(node)))
                return Value(*date);
            return fail_damaged(QStringLiteral("a date lies outside the years 1 to 9999"));
        case Kind::Array: {
            ValueList list;
            const std::size_t items = r.count(node);
            list.reserve(qsizetype(items));
            for (std::size_t i = 0; i < items && !m_error; ++i)
                list.append(value_of(r.item(node, i)));
            return Value(std::move(list));
        }
        case Kind::Dict:
            return dictionary_of(node);
        case Kind::Uid:
            return object_of(r.uid(node));
        }
        return fail_damaged(QStringLiteral("unknown value type"));
    }

    // A dictionary, read once for all the dictionaries equal to it: the
    // attributes of a text name the same few dictionaries from thousands of
    // runs, and these then share one map (copied on write, like every
    // ValueMap) instead of building and later freeing one each. Reading it
    // again at another depth checks the depth it would have reached.
    Value dictionary_of(Ref node) {
        const Reader& r = *m_reader;
        const std::uint32_t distinct = distinct_dictionary(node);
        if (distinct == kNoDistinct)
            return {};
        if (const std::uint32_t slot = m_dictionary_hashes[distinct].read) {
            const ReadDictionary& read = m_dictionaries[slot - 1];
            if (!within_depth(m_depth + read.height))
                return {};
            m_deepest = std::max(m_deepest, m_depth + read.height);
            // Counted as if read again here (its own value is counted).
            if (!count_values(read.values - 1))
                return {};
            return read.value;
        }
        const int outer_deepest = m_deepest;
        m_deepest = m_depth;
        const std::uint64_t values_before = m_values;
        const std::uint64_t in_objects_before = m_values_in_objects;
        // Built in bulk: one sort at the end, never a shift per member. A key
        // given twice keeps its last value.
        ValueMap::Builder map;
        const std::size_t members = r.count(node);
        map.reserve(qsizetype(std::min<std::size_t>(members, 1u << 16)));
        for (std::size_t i = 0; i < members && !m_error; ++i) {
            const QString* k = key_at(r.key(node, i));
            if (!k)
                return fail_damaged(bad_key_text());
            map.append(*k, value_of(r.value(node, i)));
        }
        const int height = m_deepest - m_depth;
        m_deepest = std::max(outer_deepest, m_deepest);
        if (m_error)
            return {};
        // Its own value and what it holds, but not what objects inside it
        // hold: an object is read once however often it is referenced.
        const std::uint64_t values =
            1 + (m_values - values_before) - (m_values_in_objects - in_objects_before);
        m_dictionaries.push_back({Value(map.build()), height, values});
        m_dictionary_hashes[distinct].read = std::uint32_t(m_dictionaries.size());
        return m_dictionaries.back().value;
    }

    // The member at position `i` (keys first, then values) of a dictionary,
    // with dictionaries replaced by the first one equal to them.
    Ref canonical_member(Ref dict, std::size_t i) {
        // A dictionary's keys and values follow each other like the items
        // of an array.
        const Ref member = m_reader->item(dict, i);
        if (m_reader->kind(member) != Kind::Dict)
            return member;
        const std::uint32_t distinct = distinct_dictionary(member);
        return distinct == kNoDistinct ? kNoRef : m_dictionary_hashes[distinct].node;
    }

    // The distinct dictionary (its index in m_dictionary_hashes) whose
    // first one met has the same members as `node`, as objects (nested
    // dictionaries compared the same way): such
    // dictionaries read back equal. The writer stores equal strings,
    // numbers and references once, so equal dictionaries are found; when
    // another writer didn't, they are read apart, as before. kNoDistinct
    // after a failure: a dictionary inside itself, or nested past the
    // depth limit.
    std::uint32_t distinct_dictionary(Ref node) {
        const Reader& r = *m_reader;
        // The side table is sized once: the reference stays good.
        std::uint32_t& slot = slot_of(node);
        if (slot == kHashing) {
            fail_damaged(QStringLiteral("a dictionary contains itself"));
            return kNoDistinct;
        }
        if (slot != 0)
            return slot - 1;
        DepthGuard guard(m_hash_depth);
        if (!within_depth(m_hash_depth))
            return kNoDistinct;
        slot = kHashing;
        const std::size_t members = 2 * r.count(node);
        std::uint64_t hash = members;
        for (std::size_t i = 0; i < members; ++i) {
            hash = (hash ^ canonical_member(node, i)) * 0x9E3779B97F4A7C15ULL;
            hash ^= hash >> 29;
            if (m_error)
                return kNoDistinct;
        }
        if (2 * (m_dictionary_hashes.size() + 1) > m_dictionary_table.size())
            grow_dictionary_table();
        const std::size_t mask = m_dictionary_table.size() - 1;
        std::uint32_t distinct = 0;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t entry = m_dictionary_table[at];
            if (entry == 0) {
                m_dictionary_hashes.push_back({hash, node, 0});
                distinct = std::uint32_t(m_dictionary_hashes.size() - 1);
                m_dictionary_table[at] = distinct + 1;
                break;
            }
            const HashedDictionary& candidate = m_dictionary_hashes[entry - 1];
            if (candidate.hash == hash && same_members(candidate.node, node)) {
                distinct = entry - 1;
                break;
            }
        }
        slot = distinct + 1;
        return distinct;
    }

    // Both dictionaries' nested dictionaries are already resolved.
    bool same_members(Ref a, Ref b) {
        const std::size_t members = 2 * m_reader->count(a);
        if (members != 2 * m_reader->count(b))
            return false;
        for (std::size_t i = 0; i < members; ++i)
            if (canonical_member(a, i) != canonical_member(b, i))
                return false;
        return true;
    }

    void grow_dictionary_table() {
        std::vector<std::uint32_t> table(std::max<std::size_t>(64, 2 * m_dictionary_table.size()), 0);
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = 0; i < m_dictionary_hashes.size(); ++i) {
            std::size_t at = m_dictionary_hashes[i].hash & mask;
            while (table[at] != 0)
                at = (at + 1) & mask;
            table[at] = std::uint32_t(i + 1);
        }
        m_dictionary_table = std::move(table);
    }

    // A class name as the archive holds it: thousands of objects share a few
    // class strings, each read and checked once, with the factory that
    // makes its objects.
    struct ClassName {
        QString name;
        bool is_string = false;
        bool allowed = false;
        ClassRegistry::Factory factory;
        // The type the factory made last and where its Coding part lies: a
        // cross cast through a model class's several bases costs about as
        // much as reading the object, and a factory makes one type.
        const std::type_info* made = nullptr;
        std::ptrdiff_t coding_offset = 0;
    };
    ClassName& class_name_of(Ref node) {
        auto [it, added] = m_class_names.try_emplace(node);
        if (added) {
            it->second.name = m_reader->string(node);
            it->second.is_string = it->second.name == QLatin1String(kStringClass);
            it->second.allowed = m_allowed.contains(it->second.name);
            if (it->second.allowed)
                it->second.factory = ClassRegistry::shared().factory(it->second.name);
        }
        return it->second;
    }
    static Coding* coding_of(ClassName& class_name, Object* object) {
        if (!object)
            return nullptr;
        auto* bytes = reinterpret_cast<char*>(object);
        if (class_name.made && typeid(*object) == *class_name.made)
            return reinterpret_cast<Coding*>(bytes + class_name.coding_offset);
        auto* coding = dynamic_cast<Coding*>(object);
        if (coding) {
            class_name.made = &typeid(*object);
            class_name.coding_offset = reinterpret_cast<char*>(coding) - bytes;
        }
        return coding;
    }

    Value object_of(std::uint64_t uid) {
        if (uid == 0)
            return {};
        if (uid >= m_state.size())
            return fail_damaged(QStringLiteral("reference past the object table"));
        switch (m_state[uid]) {
        case State::Decoding:
            // No class of ours needs a cycle, and objects that own each
            // other would never be freed.
            return fail_damaged(QStringLiteral("an object contains itself"));
        case State::Done:
            return m_decoded[uid];
        case State::New:
            break;
        }
        const Reader& r = *m_reader;
        const Ref entry = r.item(m_objects, std::size_t(uid));
        const std::optional<Ref> class_node =
            r.kind(entry) == Kind::Dict ? r.lookup(entry, u"$class") : std::nullopt;
        if (!class_node || r.kind(*class_node) != Kind::String)
            return fail_damaged(QStringLiteral("object without a class"));
        ClassName& class_name = class_name_of(*class_node);
        const QString& name = class_name.name;
        m_state[uid] = State::Decoding;

        if (class_name.is_string) {
            const std::optional<Ref> bytes = r.lookup(entry, u"utf16");
            if (!bytes || r.kind(*bytes) != Kind::Data)
                return fail_damaged(QStringLiteral("bad string entry"));
            // Entries that share their bytes share one string.
            auto [it, added] = m_utf16_strings.try_emplace(*bytes);
            if (added) {
                const QByteArray d = r.data(*bytes);
                if (d.size() % 2 != 0)
                    return fail_damaged(QStringLiteral("bad string entry"));
                it->second = QString(reinterpret_cast<const QChar*>(d.constData()), d.size() / 2);
            }
            m_decoded[uid] = Value(it->second);
            m_state[uid] = State::Done;
            return m_decoded[uid];
        }
        if (!class_name.allowed) {
            fail_with_error(
                archive_error(KeyedArchiveError::ClassNotAllowed,
                              QStringLiteral("The archive holds an object of class “%1”, which isn't "
                                             "allowed here.")
                                  .arg(name)));
            return {};
        }
        std::shared_ptr<Object> object = class_name.factory ? class_name.factory() : nullptr;
        Coding* coding = coding_of(class_name, object.get());
        if (!coding) {
            fail_with_error(archive_error(KeyedArchiveError::NotArchivable,
                                          QStringLiteral("The class “%1” isn't known here.").arg(name)));
            return {};
        }
        m_decoded[uid] = Value(object);
        DepthGuard guard(m_depth);
        if (m_depth > m_limits.max_depth) {
            fail_with_error(
                archive_error(KeyedArchiveError::TooLarge, QStringLiteral("Objects nest too deeply.")));
            return {};
        }
        m_entries.push_back(entry);
        // Another reference to this object reads no deeper than itself, so
        // what it holds doesn't count in the depth of the dictionaries
        // around it.
        const int outer_deepest = m_deepest;
        const std::uint64_t values_before = m_values;
        const std::uint64_t in_objects_before = m_values_in_objects;
        const bool accepted = coding->initWithCoder(*this);
        std::shared_ptr<Object> replacement;
        if (accepted && !m_error)
            replacement = coding->awakeAfterUsingCoder(*this);
        m_deepest = outer_deepest;
        // All it read, nested objects included, counted once.
        m_values_in_objects = in_objects_before + (m_values - values_before);
        m_entries.pop_back();
        if (!accepted)
            fail_with_error(archive_error(
                KeyedArchiveError::Refused,
                QStringLiteral("An object of class “%1” refused its archived values.").arg(name)));
        if (m_error)
            return {};
        if (replacement)
            m_decoded[uid] = Value(replacement);
        m_state[uid] = State::Done;
        return m_decoded[uid];
    }

    const QSet<QString>& m_allowed;
    const UnarchiveLimits& m_limits;
    const Reader* m_reader = nullptr; // during run
    Ref m_objects = 0;
    std::vector<State> m_state;
    std::vector<Value> m_decoded;
    std::vector<Ref> m_entries;
    // By plist object, 0 until first needed: for a string 1 + its index in
    // m_texts, for data 1 + its index in m_datas, for a dictionary 1 + the index in m_dictionary_hashes of
    // the distinct dictionary equal to it.
    std::vector<std::uint32_t> m_slot;
    struct ReadText {
        QString text;
        std::uint8_t key_check = 0; // 0 not yet, 1 a good key, 2 a bad one
    };
    std::deque<ReadText> m_texts; // a deque: references stay while it grows
    std::deque<QByteArray> m_datas;
    std::unordered_map<Ref, QString> m_utf16_strings; // "$string" entries' texts, by their data object
    std::unordered_map<Ref, ClassName> m_class_names;
    // Dictionaries read once for all equal ones (dictionary_of).
    struct ReadDictionary {
        Value value;
        int height = 0;           // levels below the dictionary's own, objects' contents not counted
        std::uint64_t values = 1; // its own and those it holds, objects' contents not counted
    };
    struct HashedDictionary {
        std::uint64_t hash = 0;
        Ref node = 0;           // the first dictionary met of those equal to it
        std::uint32_t read = 0; // 1 + its index in m_dictionaries once read; 0 before
    };
    std::vector<ReadDictionary> m_dictionaries;
    std::vector<HashedDictionary> m_dictionary_hashes; // one per distinct dictionary
    std::vector<std::uint32_t> m_dictionary_table;     // open addressing: 1 + index in m_dictionary_hashes
    int m_depth = 0;
    int m_deepest = 0;                     // the deepest level reached, for the heights of dictionaries
    int m_hash_depth = 0;                  // nesting of distinct_dictionary
    std::uint64_t m_values = 0;            // values read so far (count_values)
    std::uint64_t m_values_in_objects = 0; // of those, read inside objects
    std::uint64_t m_max_values = 0;
    std::optional<Error> m_error;
};

} // namespace

Result<QByteArray> archived_data(const Value& root) {
    Archiver archiver;
    return archiver.run(root);
}

Result<Value> unarchived_value(const QByteArray& data, const QSet<QString>& allowed_classes,
                               const UnarchiveLimits& limits) {
    Unarchiver unarchiver(allowed_classes, limits);
    return unarchiver.run(data);
}

} // namespace plat
