#pragma once

#include "Orvane/Core/Actions/KLPActionSelector.h"
#include "Orvane/Core/Objects/KLPGenericObject.h"
#include "Orvane/Core/Utils/KLPActionType.h"
#include "Platform/Text/Image.h"

#include <atomic>
#include <cstdint>

// What an interface element needs to show a command, and what it sends.
class KLPActionObjectProtocol {
public:
    virtual ~KLPActionObjectProtocol() = default;
    // The key equivalent; empty for none.
    virtual QString keyEq() const = 0;
    virtual void setKeyEq(const QString& key) = 0;
    virtual QString btnTitle() const = 0;
    virtual void setBtnTitle(const QString& title) = 0;
    // What an export command writes.
    virtual QString file_extension() const = 0;
    virtual void setFile_extension(const QString& extension) = 0;
    virtual plat::Image btnImage() const = 0;
    virtual void setBtnImage(const plat::Image& image) = 0;
    virtual plat::Image btnAlternateImage() const = 0;
    virtual void setBtnAlternateImage(const plat::Image& image) = 0;
    virtual plat::Image menuImage() const = 0;
    virtual void setMenuImage(const plat::Image& image) = 0;
    virtual std::int64_t btnTag() const = 0;
    virtual void setBtnTag(std::int64_t tag) = 0;
    // The action a menu item or button sends.
    virtual KLPSelector selector() const = 0;
    virtual void setSelector(KLPSelector selector) = 0;
    // Modifier flags of the key equivalent (plat::ModifierFlags values).
    virtual std::int64_t flags() const = 0;
    virtual void setFlags(std::int64_t flags) = 0;
    virtual std::int64_t global_shortcut() const = 0;
    virtual void setGlobal_shortcut(std::int64_t shortcut) = 0;
    virtual std::int64_t active() const = 0;
    virtual void setActive(std::int64_t active) = 0;
    virtual KLPActionType action_type() const = 0;
    virtual void setAction_type(KLPActionType type) = 0;
};

// One editor command of the catalogue. Its action type identifies it (its
// uuid is "action_" and the type's number) and decides what the dispatch runs; the
// selector names the action its interface elements send. Images are not part
// of the dictionary form.
class KLPActionObject : public KLPGenericObject, public KLPActionObjectProtocol {
public:
    // Named "None", active, sending klp_action:.
    KLPActionObject();

    // "action_" and the type in decimal.
    static QString key_for_type(KLPActionType type);

    QString keyEq() const override;
    void setKeyEq(const QString& key) override;
    QString btnTitle() const override;
    void setBtnTitle(const QString& title) override;
    QString file_extension() const override;
    void setFile_extension(const QString& extension) override;
    plat::Image btnImage() const override;
    void setBtnImage(const plat::Image& image) override;
    plat::Image btnAlternateImage() const override;
    void setBtnAlternateImage(const plat::Image& image) override;
    plat::Image menuImage() const override;
    void setMenuImage(const plat::Image& image) override;
    std::int64_t btnTag() const override;
    void setBtnTag(std::int64_t tag) override;
    KLPSelector selector() const override;
    void setSelector(KLPSelector selector) override;
    std::int64_t flags() const override;
    void setFlags(std::int64_t flags) override;
    std::int64_t global_shortcut() const override;
    void setGlobal_shortcut(std::int64_t shortcut) override;
    std::int64_t active() const override;
    void setActive(std::int64_t active) override;
    KLPActionType action_type() const override;
    void setAction_type(KLPActionType type) override;

    QString oCalculateUuid() const override;
    plat::ValueMap okey_value() const override;
    // A stored selector name that is not a known action leaves the selector
    // as it was.
    void oload_key_value(const plat::ValueMap& dict) override;
    QString class_name() const override;
    // The class name and the name.
    QString description() const override;

private:
    KLPSelector m_selector = KLPSelector::klp_action;
    std::int64_t m_global_shortcut = 0;
    std::int64_t m_active = 1;
    std::int64_t m_flags = 0;
    // Atomic rather than under the object's lock: the uuid is made from it
    // while that lock is held.
    std::atomic<KLPActionType> m_action_type{KLPActionType::none};
    QString m_keyEq;
    plat::Image m_btnImage;
    QString m_btnTitle;
    std::int64_t m_btnTag = 0;
    plat::Image m_btnAlternateImage;
    plat::Image m_menuImage;
    QString m_file_extension;
};
