#pragma once

#include "Orvane/Core/Objects/KLPGenericObject.h"

#include <functional>

class KLPInfoObjectProtocol {
public:
    virtual ~KLPInfoObjectProtocol() = default;
    // The stored form of the lock password, kept as given and never read
    // here; null when the note was never locked.
    virtual QString lock_pass() const = 0;
    virtual void setLock_pass(const QString& lock_pass) = 0;
    virtual QString doc_guid() const = 0;
    virtual void setDoc_guid(const QString& doc_guid) = 0;
    // The name of the note's published page; empty when not published.
    virtual QString doc_web_guid() const = 0;
    virtual void setDoc_web_guid(const QString& doc_web_guid) = 0;
    virtual bool locked() const = 0;
    virtual void setLocked(bool locked) = 0;
    virtual bool doc_dark_mode() const = 0;
    virtual void setDoc_dark_mode(bool doc_dark_mode) = 0;
};

// A note's information record: lock state and document ids.
class KLPInfoObject : public KLPGenericObject, public KLPInfoObjectProtocol {
public:
    // Named "Info", with a new doc_guid and an empty doc_web_guid.
    KLPInfoObject();

    QString lock_pass() const override;
    void setLock_pass(const QString& lock_pass) override;
    QString doc_guid() const override;
    void setDoc_guid(const QString& doc_guid) override;
    QString doc_web_guid() const override;
    void setDoc_web_guid(const QString& doc_web_guid) override;
    bool locked() const override;
    void setLocked(bool locked) override;
    bool doc_dark_mode() const override;
    void setDoc_dark_mode(bool doc_dark_mode) override;

    // "doc_dark_mode" records the application's appearance at the time the
    // form is made, not the record's own flag.
    plat::ValueMap okey_value() const override;
    void oload_key_value(const plat::ValueMap& dict) override;
    // The printed form leaves the lock password out.
    QString odescription() const override;
    QString class_name() const override;

    // Where the application's appearance is read (the dark-mode observer
    // installs itself); by default the appearance the colours resolve
    // against. An empty function restores the default.
    static void set_dark_mode_provider(std::function<bool()> provider);
    static bool application_dark_mode();

private:
    bool m_locked = false;
    QString m_lock_pass;
    QString m_doc_guid;
    QString m_doc_web_guid;
    bool m_doc_dark_mode = false;
};
