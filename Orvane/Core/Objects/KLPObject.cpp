/*
 * Gives model objects their identity, their dictionary form and their archive form. Each class
 * registers a factory under its name; CreateObject reads the "class" entry, makes the object
 * through that factory and loads the rest into it. Cloning and archiving both build on okey_value
 * and oload_key_value, so a field that a subclass leaves out of these two is lost in copies and
 * archives. The fold and unfold helpers convert single values for those methods.
 */
#include "Orvane/Core/Objects/KLPObject.h"

#include "Orvane/Core/Utils/KLPColorManager.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Hash.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Text/AttributeValues.h"

#include <QHash>

namespace {

const QString kUuid = QStringLiteral("uuid");
const QString kClass = QStringLiteral("class");
const QString kObj = QStringLiteral("obj");

// The model classes the factory may make. Filled by the registrations of
// each model class while the library loads, read afterwards; the lock keeps
// a late registration safe.
struct ModelClasses {
    std::mutex mutex;
    QHash<QString, KLPObject::Factory> factories;

    // Built on first use, because registrations in other source files may run before this file's
    // own statics are set up.
    static ModelClasses& shared() {
        static ModelClasses classes;
        return classes;
    }
};

const KLPModelClassRegistration<KLPObject> registration(QStringLiteral("KLPObject"));

bool is_model_object(const plat::Value& value) {
    return value.is_object() && dynamic_cast<const KLPObject*>(value.object_if()) != nullptr;
}

} // namespace

KLPObject::KLPObject() = default;
KLPObject::~KLPObject() = default;

// MARK: Class factory

KLPObject::Factory KLPObject::class_string(const QString& class_name) {
    ModelClasses& classes = ModelClasses::shared();
    std::lock_guard lock(classes.mutex);
    // An unknown name yields an empty Factory, which CreateObject tests for.
    return classes.factories.value(class_name);
}

void KLPObject::register_model_class(const QString& class_name, Factory factory) {
    {
        ModelClasses& classes = ModelClasses::shared();
        std::lock_guard lock(classes.mutex);
        classes.factories.insert(class_name, factory);
    }
    plat::ClassRegistry::shared().register_class(class_name, [factory] { return factory(); });
}

QSet<QString> KLPObject::model_class_names() {
    ModelClasses& classes = ModelClasses::shared();
    std::lock_guard lock(classes.mutex);
    const auto keys = classes.factories.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

std::shared_ptr<KLPObject> KLPObject::CreateObject(const plat::ValueMap& dict) {
    const QString name = dict.value(kClass).to_string();
    if (name.isEmpty())
        return nullptr;
    const Factory factory = class_string(name);
    if (!factory)
        return nullptr;
    std::shared_ptr<KLPObject> object = factory();
    if (!object)
        return nullptr;
    // The uuid is set before loading, so an oload_key_value override can already rely on it. The
    // deserializedObject hook comes last, when all fields are in place.
    object->oSetUuid(dict.value(kUuid).to_string());
    object->oload_key_value(dict);
    object->deserializedObject();
    return object;
}

std::shared_ptr<KLPObject> KLPObject::CreateObject(const plat::Value& dict) {
    if (const plat::ValueMap* map = dict.dictionary_if())
        return CreateObject(*map);
    return nullptr;
}

// MARK: Identity

bool KLPObject::isEqual(const KLPObject* other) const {
    if (!other)
        return false;
    // Only the uuids count, not the classes or the contents. The pointer test comes first, so
    // comparing an object with itself does not create a uuid. The two ouuid() calls lock one after
    // the other, never both at once.
    return other == this || other->ouuid() == ouuid();
}

QString KLPObject::ouuid() const {
    std::lock_guard lock(m_mutex);
    // The uuid is made on first need and then kept. An object loaded without one gets its own
    // here, so loading such a dictionary twice gives two unequal objects. oCalculateUuid runs with
    // m_mutex held, so an override must not call ouuid() or anything else that takes this lock.
    if (m_uuid.isEmpty())
        m_uuid = oCalculateUuid();
    return m_uuid;
}

void KLPObject::oSetUuid(const QString& uuid) {
    locked_set(m_uuid, uuid);
}

QString KLPObject::oCalculateUuid() const {
    return plat::new_uuid_string();
}

void KLPObject::createNewUuid() {
    // Ends the equality with any clone or source that shares the old uuid.
    oSetUuid(oCalculateUuid());
}

QString KLPObject::oname() const {
    return ouuid();
}

QString KLPObject::odescription() const {
    return plat::Value(okey_value()).description();
}

QString KLPObject::class_name() const {
    return QStringLiteral("KLPObject");
}

bool KLPObject::is_equal(const plat::Object& other) const {
    // An object that is not a model object becomes null in the cast, and isEqual answers false for
    // null.
    return isEqual(dynamic_cast<const KLPObject*>(&other));
}

// MARK: Dictionary form

plat::ValueMap KLPObject::okey_value() const {
    // Overrides start from this dictionary and add their own keys. Without the "class" entry
    // CreateObject could not make the object again.
    plat::ValueMap dict;
    dict.insert(kUuid, ouuid());
    dict.insert(kClass, class_name());
    return dict;
}

void KLPObject::oload_key_value(const plat::ValueMap& dict) {
    oSetUuid(dict.value(kUuid).to_string());
}

void KLPObject::ofill_from_object(const KLPObject& other) {
    // The uuid is taken over with the other fields, so afterwards the two objects compare equal.
    oload_key_value(other.okey_value());
}

plat::Value KLPObject::unfold_klp_obj(const QString& key, const plat::ValueMap& dict) const {
    const plat::Value value = dict.value(key);
    // A dictionary is always taken for a model object's form and is never returned as a plain
    // dictionary.
    if (value.is_dictionary())
        return CreateObject(value);
    if (const plat::ValueList* list = value.array_if()) {
        plat::ValueList objects;
        for (const plat::Value& element : *list) {
            // Elements that are already objects stay, and dictionaries are turned into objects.
            // Whatever yields no object is dropped, so the result can be shorter than the stored
            // list.
            if (is_model_object(element))
                objects.append(element);
            else if (auto object = CreateObject(element))
                objects.emplace_back(std::move(object));
        }
        return objects;
    }
    return value;
}

std::optional<plat::Date> KLPObject::unfold_date(const QString& key, const plat::ValueMap& dict) const {
    const plat::Value value = dict.value(key);
    // A missing key means no date; a stored 0 is still a date.
    if (value.is_null())
        return std::nullopt;
    // A property-list date (written by another tool) counts as well.
    if (value.is_date())
        return value.to_date();
    return plat::Date(value.to_real());
}

void KLPObject::fold_object(const plat::Value& value, const QString& key, plat::ValueMap& dict) const {
    // Null values and null strings leave the key out, while an empty string that is not null is
    // stored. The tests below go from special to general: dates become seconds, model objects
    // dictionaries and colours strings, and whatever matches none of them is stored unchanged.
    if (value.is_null())
        return;
    if (const QString* text = value.string_if(); text && text->isNull())
        return;
    if (value.is_date()) {
        dict.insert(key, value.to_date().seconds_since_1970());
        return;
    }
    if (is_model_object(value)) {
        dict.insert(key, value.to_object_as<KLPObject>()->okey_value());
        return;
    }
    if (auto color = plat::color_of(value)) {
        fold_color(color, key, dict);
        return;
    }
    // The first element alone decides whether the list is converted; an empty list is stored as it
    // is.
    if (const plat::ValueList* list = value.array_if();
        list && !list->isEmpty() && is_model_object(list->first())) {
        // Every element should be a model object; any other one is kept as it
        // is rather than lost.
        plat::ValueList forms;
        forms.reserve(list->size());
        for (const plat::Value& element : *list) {
            if (auto object = element.to_object_as<KLPObject>())
                forms.append(object->okey_value());
            else
                forms.append(element);
        }
        dict.insert(key, forms);
        return;
    }
    dict.insert(key, value);
}

void KLPObject::fold_color(const std::optional<plat::Color>& color, const QString& key,
                           plat::ValueMap& dict) const {
    // No colour means no key, in line with how fold_object treats null.
    if (color)
        dict.insert(key, KLPColorManager::utilToRGBComponents(*color));
}

plat::Color KLPObject::unfold_color_obj(const QString& key, const plat::ValueMap& dict) const {
    return KLPColorManager::utilColorWithRGBString(dict.value(key).to_string());
}

plat::Value KLPObject::unfold_unarchive_object(const QString& key, const plat::ValueMap& dict) const {
    const QString text = dict.value(key).to_string();
    // A missing key is an ordinary case and is not logged; only text that cannot be decoded or
    // unarchived gives a warning.
    if (text.isEmpty())
        return {};
    const QByteArray data = plat::base64_decoded(text);
    if (data.isNull()) {
        KLPLogger::shared().WQMLogWarn("%s [Line %d] cannot initWithBase64EncodedString %@",
                                       {__func__, __LINE__, key});
        return {};
    }
    // The registered model classes are the whitelist, so a class has to be registered before its
    // archives can be read here.
    plat::Result<plat::Value> value = plat::unarchived_value(data, model_class_names());
    if (!value) {
        KLPLogger::shared().WQMLogWarn("%s [Line %d] cannot unarchiveObjectWithData %@",
                                       {__func__, __LINE__, value.error().description});
        return {};
    }
    return std::move(value).value();
}

void KLPObject::fold_archive_object(const plat::Value& value, const QString& key,
                                    plat::ValueMap& dict) const {
    if (value.is_null())
        return;
    plat::Result<QByteArray> data = plat::archived_data(value);
    // On failure the key is not written, and an entry already in the dictionary stays as it was.
    if (!data) {
        KLPLogger::shared().WQMLogWarn("%s [Line %d] cannot archivedDataWithRootObject %@",
                                       {__func__, __LINE__, data.error().description});
        return;
    }
    // Encoding into Base64 cannot fail here.
    dict.insert(key, plat::base64_encoded(data.value()));
}

// MARK: Copies and hooks

std::shared_ptr<KLPObject> KLPObject::oClone() const {
    // The copy is built from the dictionary form and so keeps the uuid: it equals the original
    // until createNewUuid is called on it. An unregistered class gives null, and oClonedEvent is
    // then not called.
    std::shared_ptr<KLPObject> copy = CreateObject(okey_value());
    if (copy)
        oClonedEvent(copy);
    return copy;
}

void KLPObject::oClonedEvent(const std::shared_ptr<KLPObject>&) const {}

void KLPObject::deserializedObject() {}

// MARK: Keyed archives

void KLPObject::encodeWithCoder(plat::Coder& coder) const {
    // The whole object is one dictionary under a single key, so the archive's content follows
    // okey_value.
    coder.encode_dictionary(kObj, okey_value());
}

bool KLPObject::initWithCoder(plat::Coder& coder) {
    const plat::ValueMap dict = coder.decode_dictionary(kObj);
    // The receiver is a new object of the archived class, made by the same
    // factory; when the dictionary names that class it is loaded in place,
    // as CreateObject would load a second one. Another class name (a
    // subclass, or none) goes through the class factory.
    if (dict.value(kClass).to_string() != class_name()) {
        // The object made here waits in m_decoded until awakeAfterUsingCoder hands it out in place
        // of the receiver. CreateObject has already run its load and its deserializedObject hook.
        m_decoded = CreateObject(dict);
        return m_decoded != nullptr;
    }
    oSetUuid(dict.value(kUuid).to_string());
    oload_key_value(dict);
    deserializedObject();
    return true;
}

std::shared_ptr<plat::Object> KLPObject::awakeAfterUsingCoder(plat::Coder&) {
    // Hands the substitute over once and clears the member, so the receiver does not keep it
    // alive. The result is null when the receiver was loaded in place.
    return std::exchange(m_decoded, nullptr);
}
