#pragma once

#include <memory>

namespace plat {
class UserInterfaceItem;
}

class KLPMainViewControllerProtocol;

// The lock controller of a document. doc_lock and doc_unlock are the
// actions of the Password Protect and Unlock commands. doc_is_covered
// answers whether the note is hidden behind its lock cover now: roads that
// would show, copy or send the note's text (export, print, publishing,
// sharing) refuse while it does.
class KLPLockDocumentControllerProtocol {
public:
    virtual ~KLPLockDocumentControllerProtocol() = default;
    virtual void doc_lock(plat::UserInterfaceItem* sender) = 0;
    virtual void doc_unlock(plat::UserInterfaceItem* sender) = 0;
    virtual bool doc_is_locked() const = 0;
    virtual bool doc_is_covered() const { return false; }
    virtual void
    post_lock_interface_initialize(const std::shared_ptr<KLPMainViewControllerProtocol>& controller) = 0;
};
