/*
 * Stores a note's lock state and document ids and converts them to and from the dictionary form.
 * The fields are read and written through the locked helpers, one at a time. The appearance is
 * different: it comes from a process-wide provider function, which has a mutex of its own and is
 * asked each time the dictionary is made.
 */
#include "Orvane/Core/Objects/KLPInfoObject.h"

#include "Platform/Foundation/Uuid.h"

namespace {

const QString kLocked = QStringLiteral("locked");
const QString kLockPass = QStringLiteral("lock_pass");
const QString kDocGuid = QStringLiteral("doc_guid");
const QString kDocDarkMode = QStringLiteral("doc_dark_mode");
const QString kDocWebGuid = QStringLiteral("doc_web_guid");

const KLPModelClassRegistration<KLPInfoObject> registration(QStringLiteral("KLPInfoObject"));

// The provider and its mutex live in a function-local static, so they exist by the first call,
// even one made while other statics are still being set up.
struct DarkModeProvider {
    std::mutex mutex;
    std::function<bool()> provider;

    static DarkModeProvider& shared() {
        static DarkModeProvider p;
        return p;
    }
};

} // namespace

// The generated doc_guid lasts only until a dictionary is loaded, so a clone ends up with the
// original's doc_guid.
KLPInfoObject::KLPInfoObject() : m_doc_guid(plat::new_uuid_string()), m_doc_web_guid(QLatin1String("")) {
    setName(QStringLiteral("Info"));
}

QString KLPInfoObject::lock_pass() const {
    return locked_get(m_lock_pass);
}
void KLPInfoObject::setLock_pass(const QString& lock_pass) {
    locked_set(m_lock_pass, lock_pass);
}
QString KLPInfoObject::doc_guid() const {
    return locked_get(m_doc_guid);
}
void KLPInfoObject::setDoc_guid(const QString& doc_guid) {
    locked_set(m_doc_guid, doc_guid);
}
QString KLPInfoObject::doc_web_guid() const {
    return locked_get(m_doc_web_guid);
}
void KLPInfoObject::setDoc_web_guid(const QString& doc_web_guid) {
    locked_set(m_doc_web_guid, doc_web_guid);
}
bool KLPInfoObject::locked() const {
    return locked_get(m_locked);
}
void KLPInfoObject::setLocked(bool locked) {
    locked_set(m_locked, locked);
}
bool KLPInfoObject::doc_dark_mode() const {
    return locked_get(m_doc_dark_mode);
}
void KLPInfoObject::setDoc_dark_mode(bool doc_dark_mode) {
    locked_set(m_doc_dark_mode, doc_dark_mode);
}

plat::ValueMap KLPInfoObject::okey_value() const {
    plat::ValueMap dict = KLPGenericObject::okey_value();
    fold_object(locked(), kLocked, dict);
    fold_object(lock_pass(), kLockPass, dict);
    fold_object(doc_guid(), kDocGuid, dict);
    // As cloning goes through this form, a clone's flag shows the application's appearance at that
    // moment, not the flag of the original.
    fold_object(application_dark_mode(), kDocDarkMode, dict);
    fold_object(doc_web_guid(), kDocWebGuid, dict);
    return dict;
}

void KLPInfoObject::oload_key_value(const plat::ValueMap& dict) {
    // The base part loads first. Each field below is then set even when its key is missing, so no
    // earlier value survives a load. The fields are locked separately, so another thread can see a
    // record that is half loaded.
    KLPGenericObject::oload_key_value(dict);
    setLocked(dict.value(kLocked).to_bool());
    setLock_pass(dict.value(kLockPass).to_string());
    setDoc_guid(dict.value(kDocGuid).to_string());
    setDoc_dark_mode(dict.value(kDocDarkMode).to_bool());
    setDoc_web_guid(dict.value(kDocWebGuid).to_string());
}

QString KLPInfoObject::odescription() const {
    plat::ValueMap dict = okey_value();
    // The dictionary is a local copy, so the record keeps its password. Without a stored password
    // the key is absent and no placeholder is printed.
    if (dict.contains(kLockPass))
        dict.insert(kLockPass, QStringLiteral("<hidden>"));
    return plat::Value(dict).description();
}

QString KLPInfoObject::class_name() const {
    return QStringLiteral("KLPInfoObject");
}

void KLPInfoObject::set_dark_mode_provider(std::function<bool()> provider) {
    DarkModeProvider& p = DarkModeProvider::shared();
    std::lock_guard lock(p.mutex);
    p.provider = std::move(provider);
}

bool KLPInfoObject::application_dark_mode() {
    // The function is copied under the lock and called after it is released, so a provider may
    // itself call set_dark_mode_provider without deadlock. A provider that has just been replaced
    // can therefore still be running in another thread.
    std::function<bool()> provider;
    {
        DarkModeProvider& p = DarkModeProvider::shared();
        std::lock_guard lock(p.mutex);
        provider = p.provider;
    }
    return provider ? provider() : plat::Color::dark_appearance();
}
