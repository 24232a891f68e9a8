/*
 * Holds a note's preferences behind locked accessors and converts them to and from a dictionary.
 * Saving starts from the base class's entries and adds each value under its own key, with the
 * theme represented by its id alone. Loading passes every value through the setters, puts a
 * default in place of what is missing or unusable, and finds the theme object again through the
 * installed KLPThemeLookup.
 */
#include "Orvane/Core/Objects/KLPPreferenceObject.h"

#include "Orvane/Core/Objects/KLPThemeLookup.h"
#include "Orvane/Core/Utils/KLPColorManager.h"
#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/Uuid.h"

namespace {

// Saving and loading share these keys. A changed text would make existing records load as if the
// value were missing.
const QString kColorCode = QStringLiteral("color_code");
const QString kColor = QStringLiteral("color");
const QString kLastEditedDate = QStringLiteral("last_edited_date");
const QString kLastEditedGuid = QStringLiteral("last_edited_guid");
const QString kThemeGuid = QStringLiteral("theme_guid");
const QString kVersion = QStringLiteral("version");
const QString kClassic = QStringLiteral("Classic");

const KLPModelClassRegistration<KLPPreferenceObject> registration(QStringLiteral("KLPPreferenceObject"));

// Null while no lookup is installed: a preference built then has the id "Classic" but no theme
// object, and keeps none until setTheme or a load supplies it.
std::shared_ptr<KLPThemeObjectProtocol> default_theme() {
    auto lookup = KLPThemeLookup::installed();
    return lookup ? lookup->default_theme() : nullptr;
}

} // namespace

KLPPreferenceObject::KLPPreferenceObject()
    : m_color_code(QStringLiteral("red")), m_color(KLPColorManager::red()),
      m_last_edited_guid(plat::new_uuid_string()), m_theme_guid(kClassic), m_theme(default_theme()) {
    setName(QStringLiteral("Preference"));
}

QString KLPPreferenceObject::color_code() const {
    return locked_get(m_color_code);
}
void KLPPreferenceObject::setColor_code(const QString& color_code) {
    locked_set(m_color_code, color_code);
}
std::optional<plat::Color> KLPPreferenceObject::color() const {
    return locked_get(m_color);
}
void KLPPreferenceObject::setColor(const std::optional<plat::Color>& color) {
    locked_set(m_color, color);
}
std::optional<plat::Date> KLPPreferenceObject::last_edited_date() const {
    return locked_get(m_last_edited_date);
}
void KLPPreferenceObject::setLast_edited_date(const std::optional<plat::Date>& date) {
    locked_set(m_last_edited_date, date);
}
QString KLPPreferenceObject::last_edited_guid() const {
    return locked_get(m_last_edited_guid);
}
void KLPPreferenceObject::setLast_edited_guid(const QString& guid) {
    locked_set(m_last_edited_guid, guid);
}
QString KLPPreferenceObject::theme_guid() const {
    return locked_get(m_theme_guid);
}
// Changes the id alone. The theme object stays as it was, so a caller switching themes calls
// setTheme as well.
void KLPPreferenceObject::setTheme_guid(const QString& theme_guid) {
    locked_set(m_theme_guid, theme_guid);
}
std::shared_ptr<KLPThemeObjectProtocol> KLPPreferenceObject::theme() const {
    return locked_get(m_theme);
}
void KLPPreferenceObject::setTheme(std::shared_ptr<KLPThemeObjectProtocol> theme) {
    locked_set(m_theme, std::move(theme));
}
std::int64_t KLPPreferenceObject::version() const {
    return locked_get(m_version);
}
void KLPPreferenceObject::setVersion(std::int64_t version) {
    locked_set(m_version, version);
}

plat::ValueMap KLPPreferenceObject::okey_value() const {
    plat::ValueMap dict = KLPGenericObject::okey_value();
    fold_object(color_code(), kColorCode, dict);
    fold_color(color(), kColor, dict);
    // An unset date writes no key, and loading such a record gives it the time of loading.
    if (auto date = last_edited_date())
        fold_object(*date, kLastEditedDate, dict);
    fold_object(last_edited_guid(), kLastEditedGuid, dict);
    fold_object(theme_guid(), kThemeGuid, dict);
    fold_object(static_cast<long long>(version()), kVersion, dict);
    return dict;
}

void KLPPreferenceObject::oload_key_value(const plat::ValueMap& dict) {
    KLPGenericObject::oload_key_value(dict);
    setVersion(dict.contains(kVersion) ? dict.value(kVersion).to_integer(1) : 1);
    setColor_code(dict.value(kColorCode).to_string(QStringLiteral("red")));

    // The text must split into exactly four parts at ";" before it is unfolded. "1;0;0;1" passes;
    // "1;0;0" gives three parts, a trailing ";" gives five and an empty text gives one, so all of
    // these become red.
    const QString color_text = dict.value(kColor).to_string();
    setColor(color_text.split(u';').size() == 4 ? unfold_color_obj(kColor, dict) : KLPColorManager::red());

    setLast_edited_date(unfold_date(kLastEditedDate, dict).value_or(plat::Date::now()));

    const QString guid = dict.value(kLastEditedGuid).to_string();
    setLast_edited_guid(guid.isEmpty() ? plat::new_uuid_string() : guid);

    QString theme_id = dict.value(kThemeGuid).to_string();
    if (theme_id.isEmpty())
        theme_id = kClassic;
    // Fetched once, so the search and the fallback below ask the same lookup even if another is
    // installed in between.
    auto lookup = KLPThemeLookup::installed();
    std::shared_ptr<KLPThemeObjectProtocol> found = lookup ? lookup->known_theme(theme_id) : nullptr;
    if (!found) {
        // Logged before the id is overwritten, so that the message names the theme that was not
        // found.
        KLPLogger::shared().WQMLogWarn("%s [Line %d] Missing theme %@", {__func__, __LINE__, theme_id});
        // The id follows the fallback, so the next save writes "Classic" and the unknown id is
        // gone from the record.
        theme_id = kClassic;
        found = lookup ? lookup->default_theme() : nullptr;
    }
    setTheme_guid(theme_id);
    setTheme(std::move(found));
}

QString KLPPreferenceObject::class_name() const {
    return QStringLiteral("KLPPreferenceObject");
}
