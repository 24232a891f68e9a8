#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"

#include <functional>
#include <memory>
#include <span>

namespace plat {

class Coder;

// An Object that can be written into a keyed archive and rebuilt from one.
// A class mixes this in beside its Object base and registers a factory under
// its class_name() in the ClassRegistry.
//
// Each class writes its own keys after its base class's keys and reads them
// back after its base has read; a key that is absent decodes as null, 0,
// false or empty. Any Value may be coded, including arrays and dictionaries
// that hold other objects, so an attributed string codes itself as its text
// plus a list of runs, each run a dictionary {location, length, attributes}
// whose attribute values are objects (fonts, colours, attachments) that in
// turn code themselves. An object reached twice is written once; decoding
// gives back one shared object, and cycles are kept.
class Coding {
public:
    virtual ~Coding() = default;

    virtual void encodeWithCoder(Coder& coder) const = 0;
    // Called on a new object made by the class's registered factory. Answers
    // false when the values are unusable; the whole archive is then refused.
    virtual bool initWithCoder(Coder& coder) = 0;
    // Called after initWithCoder. An object answered here stands for the
    // decoded one wherever it is referenced later in the archive (a model
    // object rebuilt by its own factory); nullptr keeps the receiver.
    // References handed out while the receiver was still decoding (cycles)
    // keep the receiver.
    virtual std::shared_ptr<Object> awakeAfterUsingCoder(Coder& coder) {
        (void)coder;
        return nullptr;
    }
};

// The keyed coder an object writes into and reads from. Keys are any
// strings except those beginning with "$", which the archive keeps for itself.
class Coder {
public:
    virtual ~Coder();

    virtual bool is_decoding() const = 0;

    // Writing. A null value writes nothing.
    virtual void encode_value(const QString& key, const Value& value) = 0;
    void encode_object(const QString& key, const std::shared_ptr<Object>& object) {
        encode_value(key, Value(object));
    }
    void encode_bool(const QString& key, bool v) { encode_value(key, Value(v)); }
    void encode_integer(const QString& key, std::int64_t v) {
        encode_value(key, Value(static_cast<long long>(v)));
    }
    void encode_real(const QString& key, double v) { encode_value(key, Value(v)); }
    void encode_string(const QString& key, const QString& v) { encode_value(key, Value(v)); }
    void encode_data(const QString& key, const QByteArray& v) { encode_value(key, Value(v)); }
    void encode_date(const QString& key, Date v) { encode_value(key, Value(v)); }
    void encode_array(const QString& key, const ValueList& v) { encode_value(key, Value(v)); }
    void encode_dictionary(const QString& key, const ValueMap& v) { encode_value(key, Value(v)); }

    // Reading. A missing key, or a value of another kind, gives the empty
    // value of the asked kind.
    virtual bool contains_value(const QString& key) const = 0;
    virtual Value decode_value(const QString& key) = 0;
    std::shared_ptr<Object> decode_object(const QString& key) { return decode_value(key).to_object(); }
    template <class T> std::shared_ptr<T> decode_object_as(const QString& key) {
        return std::dynamic_pointer_cast<T>(decode_object(key));
    }
    bool decode_bool(const QString& key) { return decode_value(key).to_bool(); }
    std::int64_t decode_integer(const QString& key) { return decode_value(key).to_integer(); }
    double decode_real(const QString& key) { return decode_value(key).to_real(); }
    QString decode_string(const QString& key) { return decode_value(key).to_string(); }
    QByteArray decode_data(const QString& key) { return decode_value(key).to_data(); }
    Date decode_date(const QString& key) { return decode_value(key).to_date(); }
    ValueList decode_array(const QString& key) { return decode_value(key).to_array(); }
    ValueMap decode_dictionary(const QString& key) { return decode_value(key).to_dictionary(); }

    // Reads a list of small records (dictionaries) field by field, without
    // making each record a dictionary first: `each` gets the values of
    // `fields` in order, null for a field the record lacks or for an element
    // that is not a dictionary. A missing key, or a value that is not a
    // list, gives no records. Other keys of a record are not read. Answers
    // false as soon as `each` does, or when the decode has failed.
    using RecordVisitor = std::function<bool(std::span<const Value> values)>;
    virtual bool decode_records(const QString& key, std::span<const QString> fields,
                                const RecordVisitor& each);

    // Reads the dictionary under `key` field by field, without making it a
    // dictionary first: `values` (as long as `fields`, whose texts are
    // distinct) gets the value of each
    // field, null for one the dictionary lacks; a key given twice keeps its
    // last value, as in decode_dictionary. Answers false, with `values` left
    // unspecified, when the key holds no dictionary, when the dictionary
    // holds a key that is not among `fields` (the caller then reads it whole
    // with decode_dictionary), or when the decode has failed.
    virtual bool decode_fields(const QString& key, std::span<const QString> fields, std::span<Value> values);

    // Stops the whole encode or decode with this error (the first one wins).
    virtual void fail_with_error(const Error& error) = 0;
    virtual bool has_failed() const = 0;
};

// Class names to factories: the only way decoding makes objects. Registration
// is thread-safe; classes usually register once at start-up (see
// ClassRegistration).
class ClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<Object>()>;

    static ClassRegistry& shared();

    // Replaces an earlier factory of the same name.
    void register_class(const QString& name, Factory factory);
    template <class T> void register_class(const QString& name) {
        register_class(name, [] { return std::make_shared<T>(); });
    }
    bool contains(const QString& name) const;
    // A new object of the named class, or nullptr when none is registered.
    std::shared_ptr<Object> make(const QString& name) const;
    // The factory registered under `name` (empty when none): for a reader
    // that makes many objects of one class.
    Factory factory(const QString& name) const;

    ClassRegistry();
    ~ClassRegistry();
    ClassRegistry(const ClassRegistry&) = delete;
    ClassRegistry& operator=(const ClassRegistry&) = delete;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Registers T under `name` in the shared registry when constructed; meant for
// a static object beside the class's definition.
template <class T> struct ClassRegistration {
    explicit ClassRegistration(const QString& name) { ClassRegistry::shared().register_class<T>(name); }
};

} // namespace plat
