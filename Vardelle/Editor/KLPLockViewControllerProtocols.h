#pragma once

#include <QString>

// What the lock screens report to the note's lock controller. Each screen
// holds its delegate weakly.

// The set-password sheet: the new password, trimmed and confirmed.
class KLPLockViewControllerProtocol {
public:
    virtual ~KLPLockViewControllerProtocol() = default;
    virtual void new_controller_pass(const QString& password) = 0;
};

// The change-password sheet: the new password, after the old one matched.
class KLPUpdateLockViewControllerProtocol {
public:
    virtual ~KLPUpdateLockViewControllerProtocol() = default;
    virtual void updated_controller_pass(const QString& password) = 0;
};

// The cover: the right password was typed; `verify_tag` is the cover's tag
// (0: unlock until the note is closed, 1: remove the lock).
class KLPCoverLockViewControllerProtocol {
public:
    virtual ~KLPCoverLockViewControllerProtocol() = default;
    virtual void success_unlock(int verify_tag) = 0;
};
