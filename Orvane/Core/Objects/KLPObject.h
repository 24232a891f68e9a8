#pragma once

#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class KLPObject;

// What every model object answers. Model objects live as their dictionary
// form: a dictionary of property-list values whose "uuid" and "class" let
// KLPObject::CreateObject rebuild an object of the right class.
class KLPObjectProtocol {
public:
    virtual ~KLPObjectProtocol() = default;

    // The uuid, made (oCalculateUuid) and kept on first request.
    virtual QString ouuid() const = 0;
    virtual void oSetUuid(const QString& uuid) = 0;
    // A new random uuid in canonical upper-case form; not stored.
    virtual QString oCalculateUuid() const = 0;
    virtual void createNewUuid() = 0;
    // The file-name stem of the object: its uuid.
    virtual QString oname() const = 0;
    // The printed dictionary form.
    virtual QString odescription() const = 0;

    // The dictionary form. Each class asks its base first, then folds its own
    // fields in.
    virtual plat::ValueMap okey_value() const = 0;
    // Reads the fields back: the base first, then each class its own keys.
    virtual void oload_key_value(const plat::ValueMap& dict) = 0;
    // Loads the receiver from the other object's dictionary form, uuid included.
    virtual void ofill_from_object(const KLPObject& other) = 0;

    // Absent: null. A dictionary: the object the class factory makes from it
    // (null when it can't). A list: its model objects kept, every other
    // element passed through the factory, elements it refuses dropped. Any
    // other value: unchanged.
    virtual plat::Value unfold_klp_obj(const QString& key, const plat::ValueMap& dict) const = 0;
    // Absent: nothing; else that many seconds after 1970.
    virtual std::optional<plat::Date> unfold_date(const QString& key, const plat::ValueMap& dict) const = 0;
    // Stores `value` under `key` by the folding rules: null (and a null
    // string) stores nothing, a date its seconds since 1970 as a real, a
    // model object its dictionary form, a colour object its text form (as
    // fold_color), a list that starts with a model object the dictionary
    // forms of its model objects; anything else as is.
    virtual void fold_object(const plat::Value& value, const QString& key, plat::ValueMap& dict) const = 0;
    // Colours fold to their "%f;%f;%f;%f" device-RGB text; nothing stores nothing.
    virtual void fold_color(const std::optional<plat::Color>& color, const QString& key,
                            plat::ValueMap& dict) const = 0;
    // The Base64 keyed archive under `key`, decoded with the model-class
    // whitelist; null (after a warning) when it is not Base64 or doesn't decode.
    virtual plat::Value unfold_unarchive_object(const QString& key, const plat::ValueMap& dict) const = 0;
    // Archives `value` and stores it as Base64 text; nothing on failure
    // (after a warning) or for null.
    virtual void fold_archive_object(const plat::Value& value, const QString& key,
                                     plat::ValueMap& dict) const = 0;
    // The colour of a "%f;%f;%f;%f" text; black when missing or malformed.
    virtual plat::Color unfold_color_obj(const QString& key, const plat::ValueMap& dict) const = 0;

    // A separate object of the same class and uuid, rebuilt from the
    // dictionary form; equal to the receiver.
    virtual std::shared_ptr<KLPObject> oClone() const = 0;
    // Called on the source after every copy.
    virtual void oClonedEvent(const std::shared_ptr<KLPObject>& copy) const = 0;
    // Called on a new object after the class factory has loaded it.
    virtual void deserializedObject() = 0;
};

// The root of the framework's model objects. Fields are guarded by the
// object's own lock, so each read or write of one field is whole from any
// thread. Objects are always held by std::shared_ptr.
//
// The class factory only makes classes of a fixed registry of model classes
// (register_model_class): a stored "class" text never names arbitrary code.
class KLPObject : public plat::Object,
                  public plat::Coding,
                  public KLPObjectProtocol,
                  public std::enable_shared_from_this<KLPObject> {
public:
    using Factory = std::function<std::shared_ptr<KLPObject>()>;

    KLPObject();
    ~KLPObject() override;
    KLPObject(const KLPObject&) = delete;
    KLPObject& operator=(const KLPObject&) = delete;

    // The class factory: a new object of the class that D's "class" names,
    // with D's "uuid", loaded from D and told deserializedObject. Null for an
    // empty dictionary, one without "class", or a class that is not a
    // registered model class.
    static std::shared_ptr<KLPObject> CreateObject(const plat::ValueMap& dict);
    static std::shared_ptr<KLPObject> CreateObject(const plat::Value& dict);

    // The factory of a registered model class, or an empty function.
    static Factory class_string(const QString& class_name);
    // Adds a model class to the registry of the class factory and to the
    // platform's class registry (for the keyed archiver). Every model class
    // registers once, beside its definition (KLPModelClassRegistration).
    static void register_model_class(const QString& class_name, Factory factory);
    // The names of all registered model classes: the whitelist with which
    // archives holding model objects are decoded.
    static QSet<QString> model_class_names();

    // Same object, or equal uuids.
    bool isEqual(const KLPObject* other) const;

    QString ouuid() const override;
    void oSetUuid(const QString& uuid) override;
    QString oCalculateUuid() const override;
    void createNewUuid() override;
    QString oname() const override;
    QString odescription() const override;
    plat::ValueMap okey_value() const override;
    void oload_key_value(const plat::ValueMap& dict) override;
    void ofill_from_object(const KLPObject& other) override;
    plat::Value unfold_klp_obj(const QString& key, const plat::ValueMap& dict) const override;
    std::optional<plat::Date> unfold_date(const QString& key, const plat::ValueMap& dict) const override;
    void fold_object(const plat::Value& value, const QString& key, plat::ValueMap& dict) const override;
    void fold_color(const std::optional<plat::Color>& color, const QString& key,
                    plat::ValueMap& dict) const override;
    plat::Value unfold_unarchive_object(const QString& key, const plat::ValueMap& dict) const override;
    void fold_archive_object(const plat::Value& value, const QString& key,
                             plat::ValueMap& dict) const override;
    plat::Color unfold_color_obj(const QString& key, const plat::ValueMap& dict) const override;
    std::shared_ptr<KLPObject> oClone() const override;
    void oClonedEvent(const std::shared_ptr<KLPObject>& copy) const override;
    void deserializedObject() override;

    // plat::Object
    QString class_name() const override;
    bool is_equal(const plat::Object& other) const override;

    // plat::Coding: the dictionary form under "obj". Decoding loads the
    // receiver when the form names the receiver's class, and otherwise
    // answers the object the class factory makes from it.
    void encodeWithCoder(plat::Coder& coder) const override;
    bool initWithCoder(plat::Coder& coder) override;
    std::shared_ptr<plat::Object> awakeAfterUsingCoder(plat::Coder& coder) override;

protected:
    // Whole reads and writes of one field under the object's lock.
    template <class T> T locked_get(const T& field) const {
        std::lock_guard lock(m_mutex);
        return field;
    }
    template <class T, class U> void locked_set(T& field, U&& value) {
        std::lock_guard lock(m_mutex);
        field = std::forward<U>(value);
    }

    mutable std::mutex m_mutex;

private:
    mutable QString m_uuid; // my_uuid; empty until first asked for
    std::shared_ptr<KLPObject> m_decoded;
};

// Registers T as a model class when constructed; meant for one static object
// beside each model class's definition.
template <class T> struct KLPModelClassRegistration {
    explicit KLPModelClassRegistration(const QString& class_name) {
        KLPObject::register_model_class(class_name, [] { return std::make_shared<T>(); });
    }
};
