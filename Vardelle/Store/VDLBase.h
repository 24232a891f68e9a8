#pragma once

#include "Platform/Foundation/Date.h"
#include "Platform/Store/ManagedObject.h"

#include <QString>

#include <optional>

namespace plat {
struct FetchRequest;
}

// The common part of every record of the note store, never inserted by
// itself. A record is stamped when it is inserted (identifier, dates,
// version) and its update date is refreshed on the saves that matter.
//
// Texts and dates may be absent: an absent text is a null QString, an
// absent date std::nullopt.
class VDLBase : public plat::ManagedObject {
public:
    static plat::FetchRequest fetch_request();

    QString zguid() const;
    void set_zguid(const QString& value);
    std::optional<plat::Date> create_date() const;
    void set_create_date(std::optional<plat::Date> value);
    std::optional<plat::Date> update_date() const;
    void set_update_date(std::optional<plat::Date> value);
    int versionx() const;
    void set_versionx(int value);

    // Stamps a new record: both dates now, a new zguid, version 1. These are
    // changes of the insert.
    void awakeFromInsert() override;
    // Refreshes update_date unless the record is being deleted, the save
    // sets update_date itself, or it changes nothing but "editor" and
    // "is_new". The refresh is not a change of its own.
    void willSave() override;

protected:
    QString string_value(const QString& key) const;
    void set_string_value(const QString& key, const QString& value);
    std::optional<plat::Date> date_value(const QString& key) const;
    void set_date_value(const QString& key, std::optional<plat::Date> value);
    int int_value(const QString& key) const;
    void set_int_value(const QString& key, int value);
    bool bool_value(const QString& key) const;
    void set_bool_value(const QString& key, bool value);
};
