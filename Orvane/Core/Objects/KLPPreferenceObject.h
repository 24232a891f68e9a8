#pragma once

#include "Orvane/Core/Objects/KLPGenericObject.h"

#include <cstdint>

class KLPThemeObjectProtocol;

class KLPPreferenceObjectPrototocol {
public:
    virtual ~KLPPreferenceObjectPrototocol() = default;
    // The note colour's code ("red").
    virtual QString color_code() const = 0;
    virtual void setColor_code(const QString& color_code) = 0;
    virtual std::optional<plat::Color> color() const = 0;
    virtual void setColor(const std::optional<plat::Color>& color) = 0;
    virtual std::optional<plat::Date> last_edited_date() const = 0;
    virtual void setLast_edited_date(const std::optional<plat::Date>& date) = 0;
    // A new uuid for every edit.
    virtual QString last_edited_guid() const = 0;
    virtual void setLast_edited_guid(const QString& guid) = 0;
    virtual QString theme_guid() const = 0;
    virtual void setTheme_guid(const QString& theme_guid) = 0;
    // Not stored: found again from theme_guid when loading.
    virtual std::shared_ptr<KLPThemeObjectProtocol> theme() const = 0;
    virtual void setTheme(std::shared_ptr<KLPThemeObjectProtocol> theme) = 0;
    virtual std::int64_t version() const = 0;
    virtual void setVersion(std::int64_t version) = 0;
};

// A note's preferences: colour, theme, last edit.
class KLPPreferenceObject : public KLPGenericObject, public KLPPreferenceObjectPrototocol {
public:
    // Named "Preference": red ("red"), a new last-edit id, theme "Classic"
    // with the default theme, version 1, no date.
    KLPPreferenceObject();

    QString color_code() const override;
    void setColor_code(const QString& color_code) override;
    std::optional<plat::Color> color() const override;
    void setColor(const std::optional<plat::Color>& color) override;
    std::optional<plat::Date> last_edited_date() const override;
    void setLast_edited_date(const std::optional<plat::Date>& date) override;
    QString last_edited_guid() const override;
    void setLast_edited_guid(const QString& guid) override;
    QString theme_guid() const override;
    void setTheme_guid(const QString& theme_guid) override;
    std::shared_ptr<KLPThemeObjectProtocol> theme() const override;
    void setTheme(std::shared_ptr<KLPThemeObjectProtocol> theme) override;
    std::int64_t version() const override;
    void setVersion(std::int64_t version) override;

    plat::ValueMap okey_value() const override;
    // Missing or unusable values take the defaults of a new record, except
    // the date, which becomes now. An unknown theme id logs "Missing theme"
    // and falls back to "Classic".
    void oload_key_value(const plat::ValueMap& dict) override;
    QString class_name() const override;

private:
    QString m_color_code;
    std::optional<plat::Color> m_color;
    std::optional<plat::Date> m_last_edited_date;
    QString m_last_edited_guid;
    QString m_theme_guid;
    std::shared_ptr<KLPThemeObjectProtocol> m_theme;
    std::int64_t m_version = 1;
};
