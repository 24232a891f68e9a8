#pragma once

#include "Orvane/Core/Objects/KLPObject.h"
#include "Platform/Foundation/Range.h"

#include <QList>

// A model object with a name and the range where it was last found in a text.
class KLPGenericObjectPrototocol {
public:
    virtual ~KLPGenericObjectPrototocol() = default;
    // A null string is "no name": the key "name" is then absent.
    virtual QString name() const = 0;
    virtual void setName(const QString& name) = 0;
    // Not part of the dictionary form.
    virtual plat::Range current_range() const = 0;
    virtual void setCurrent_range(plat::Range range) = 0;
};

// The base of every concrete model object.
class KLPGenericObject : public KLPObject, public KLPGenericObjectPrototocol {
public:
    QString name() const override;
    void setName(const QString& name) override;
    plat::Range current_range() const override;
    void setCurrent_range(plat::Range range) override;

    plat::ValueMap okey_value() const override;
    void oload_key_value(const plat::ValueMap& dict) override;

    QString class_name() const override;
    // "KLPTagObject uuid=… name=…"
    QString description() const override;

private:
    QString m_name;
    plat::Range m_current_range{0, 0};
};

// Appends `object` unless an equal one (same uuid) is present; then, when
// the object's name is not empty, appends that name to the present one's
// name and answers true. Answers false otherwise.
template <class T> bool joinObject(QList<std::shared_ptr<T>>& list, const std::shared_ptr<T>& object) {
    for (const std::shared_ptr<T>& present : list) {
        if (present->isEqual(object.get())) {
            const QString name = object->name();
            if (name.isEmpty())
                return false;
            present->setName(present->name() + name);
            return true;
        }
    }
    list.append(object);
    return false;
}
