/*
 * Holds the state of one editor command and converts it to and from a dictionary. Most accessors
 * go through locked_get and locked_set, while the action type is an atomic that needs no lock. The
 * uuid is derived from that type through key_for_type. okey_value and oload_key_value share the
 * key constants, and each lets the base class do its part first.
 */
#include "Orvane/Core/Actions/KLPActionObject.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Format.h"

namespace {

// These strings are the stored format, in their mixed spelling. If one is changed, a dictionary
// written with the old key no longer supplies that field.
const QString kBtnTitle = QStringLiteral("btnTitle");
const QString kBtnTag = QStringLiteral("btnTag");
const QString kKeyEq = QStringLiteral("keyEq");
const QString kFlags = QStringLiteral("flags");
const QString kActionType = QStringLiteral("action_type");
const QString kGlobalShortcut = QStringLiteral("global_shortcut");
const QString kActive = QStringLiteral("active");
const QString kFileExtension = QStringLiteral("file_extension");
const QString kSelector = QStringLiteral("selector");

// Constructing this namespace-scope object registers the class, with no explicit call needed. The
// text is the same as the one class_name returns.
const KLPModelClassRegistration<KLPActionObject> registration(QStringLiteral("KLPActionObject"));

} // namespace

// Sets just the name; the other starting values come from the member initializers in the class.
KLPActionObject::KLPActionObject() {
    setName(QStringLiteral("None"));
}

// Static, so a command's uuid can be worked out from its type without an object. Type 36 gives
// "action_36".
QString KLPActionObject::key_for_type(KLPActionType type) {
    return plat::format("%@_%@", {QStringLiteral("action"), QString::number(klp_action_number(type))});
}

QString KLPActionObject::keyEq() const {
    return locked_get(m_keyEq);
}
void KLPActionObject::setKeyEq(const QString& key) {
    locked_set(m_keyEq, key);
}
QString KLPActionObject::btnTitle() const {
    return locked_get(m_btnTitle);
}
void KLPActionObject::setBtnTitle(const QString& title) {
    locked_set(m_btnTitle, title);
}
QString KLPActionObject::file_extension() const {
    return locked_get(m_file_extension);
}
void KLPActionObject::setFile_extension(const QString& extension) {
    locked_set(m_file_extension, extension);
}
plat::Image KLPActionObject::btnImage() const {
    return locked_get(m_btnImage);
}
void KLPActionObject::setBtnImage(const plat::Image& image) {
    locked_set(m_btnImage, image);
}
plat::Image KLPActionObject::btnAlternateImage() const {
    return locked_get(m_btnAlternateImage);
}
void KLPActionObject::setBtnAlternateImage(const plat::Image& image) {
    locked_set(m_btnAlternateImage, image);
}
plat::Image KLPActionObject::menuImage() const {
    return locked_get(m_menuImage);
}
void KLPActionObject::setMenuImage(const plat::Image& image) {
    locked_set(m_menuImage, image);
}
std::int64_t KLPActionObject::btnTag() const {
    return locked_get(m_btnTag);
}
void KLPActionObject::setBtnTag(std::int64_t tag) {
    locked_set(m_btnTag, tag);
}
KLPSelector KLPActionObject::selector() const {
    return locked_get(m_selector);
}
void KLPActionObject::setSelector(KLPSelector selector) {
    locked_set(m_selector, selector);
}
std::int64_t KLPActionObject::flags() const {
    return locked_get(m_flags);
}
void KLPActionObject::setFlags(std::int64_t flags) {
    locked_set(m_flags, flags);
}
std::int64_t KLPActionObject::global_shortcut() const {
    return locked_get(m_global_shortcut);
}
void KLPActionObject::setGlobal_shortcut(std::int64_t shortcut) {
    locked_set(m_global_shortcut, shortcut);
}
std::int64_t KLPActionObject::active() const {
    return locked_get(m_active);
}
void KLPActionObject::setActive(std::int64_t active) {
    locked_set(m_active, active);
}
KLPActionType KLPActionObject::action_type() const {
    return m_action_type.load();
}
void KLPActionObject::setAction_type(KLPActionType type) {
    m_action_type.store(type);
}

// Depends on the type alone, so two objects of the same type have the same uuid, and setting
// another type changes the result.
QString KLPActionObject::oCalculateUuid() const {
    return key_for_type(action_type());
}

plat::ValueMap KLPActionObject::okey_value() const {
    plat::ValueMap dict = KLPGenericObject::okey_value();
    fold_object(btnTitle(), kBtnTitle, dict);
    // std::int64_t is long on some platforms and long long on others. The cast hands fold_object
    // the same type on each of them.
    fold_object(static_cast<long long>(btnTag()), kBtnTag, dict);
    fold_object(keyEq(), kKeyEq, dict);
    fold_object(static_cast<long long>(flags()), kFlags, dict);
    fold_object(klp_action_number(action_type()), kActionType, dict);
    fold_object(static_cast<long long>(global_shortcut()), kGlobalShortcut, dict);
    fold_object(static_cast<long long>(active()), kActive, dict);
    fold_object(file_extension(), kFileExtension, dict);
    // none has no row in the selector table and so no name to store. The key is left out, and
    // oload_key_value takes an empty name as no change.
    if (selector() != KLPSelector::none)
        fold_object(klp_selector_name(selector()), kSelector, dict);
    return dict;
}

// The fields read here are assigned whether or not the dictionary has their key, so loading
// replaces old values and does not merge. The selector is the exception and comes last, because
// the method may return early there.
void KLPActionObject::oload_key_value(const plat::ValueMap& dict) {
    KLPGenericObject::oload_key_value(dict);
    setKeyEq(dict.value(kKeyEq).to_string());
    setFile_extension(dict.value(kFileExtension).to_string());
    setBtnTitle(dict.value(kBtnTitle).to_string());
    setBtnTag(dict.value(kBtnTag).to_integer());
    setFlags(dict.value(kFlags).to_integer());
    // A number that matches no enumerator is kept as it is. The switch in KLPActionHelper then
    // finds no case for it.
    setAction_type(static_cast<KLPActionType>(static_cast<unsigned>(dict.value(kActionType).to_integer())));
    setGlobal_shortcut(dict.value(kGlobalShortcut).to_integer());
    setActive(dict.value(kActive).to_integer());
    const QString selector_name = dict.value(kSelector).to_string();
    // An empty name is accepted silently; the warning below is for a name that is present but not
    // in the table.
    if (selector_name.isEmpty())
        return;
    if (const std::optional<KLPSelector> selector = klp_selector_named(selector_name))
        setSelector(*selector);
    else
        KLPLogger::shared().WQMLogWarn("%s [Line %d] unknown action %@ ignored",
                                       {__func__, __LINE__, selector_name});
}

QString KLPActionObject::class_name() const {
    return QStringLiteral("KLPActionObject");
}

// A newly made object gives "KLPActionObject None".
QString KLPActionObject::description() const {
    return plat::format("%@ %@", {class_name(), name()});
}
