#pragma once

#include "Orvane/Core/Objects/KLPGenericObject.h"

#include <cstdint>

class KLPTagObjectProtocol {
public:
    virtual ~KLPTagObjectProtocol() = default;
    // A line of text that holds the tag; not stored.
    virtual QString line() const = 0;
    virtual void setLine(const QString& line) = 0;
    // How often the tag occurs.
    virtual std::int64_t count() const = 0;
    virtual void setCount(std::int64_t count) = 0;
};

// One #tag of a document; its name is the tag's text, lower case, "#" included.
class KLPTagObject : public KLPGenericObject, public KLPTagObjectProtocol {
public:
    QString line() const override;
    void setLine(const QString& line) override;
    std::int64_t count() const override;
    void setCount(std::int64_t count) override;

    plat::ValueMap okey_value() const override;
    void oload_key_value(const plat::ValueMap& dict) override;
    QString class_name() const override;
    // A note holds one tag object per occurrence, thousands in a long note:
    // their few fields are read straight from the archive, without a
    // dictionary per tag, when the archived form is a plain tag.
    bool initWithCoder(plat::Coder& coder) override;

private:
    QString m_line;
    std::int64_t m_count = 0;
};
