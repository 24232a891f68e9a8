/*
 * Wraps a std::mutex and records the holder's thread id beside it, so that lock() can assert when
 * the holding thread asks again.
 */
#include "Platform/Dispatch/Lock.h"

#include <cassert>

namespace plat {

void Lock::lock() {
    assert(m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id() &&
           "plat::Lock re-entered by the thread that holds it");
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool Lock::try_lock() {
    if (!m_mutex.try_lock())
        return false;
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void Lock::unlock() {
    // Cleared while the mutex is still held; done later, it could wipe the next holder's id.
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
}

} // namespace plat
