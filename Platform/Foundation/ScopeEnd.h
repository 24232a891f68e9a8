#pragma once

#include <exception>
#include <utility>

namespace plat {

// Runs the closing half of a begin/end pair (an editing batch, an undo
// group, undo registration switched off) when the scope ends, however it
// ends. When the scope is left by an exception, an exception from the
// closing call is dropped so that the first one goes on (two at once would
// end the program); otherwise it reaches the caller.
template <class End> class [[nodiscard]] ScopeEnd {
public:
    explicit ScopeEnd(End end) : m_end(std::move(end)), m_exceptions(std::uncaught_exceptions()) {}
    ScopeEnd(const ScopeEnd&) = delete;
    ScopeEnd& operator=(const ScopeEnd&) = delete;

    ~ScopeEnd() noexcept(false) {
        if (std::uncaught_exceptions() > m_exceptions) {
            try {
                m_end();
            } catch (...) {
            }
            return;
        }
        m_end();
    }

private:
    End m_end;
    int m_exceptions;
};

// beginEditing() now and endEditing() when the scope ends: an editing batch
// of a text storage (or of anything with that pair).
template <class Target> [[nodiscard]] auto editing_batch(Target& target) {
    target.beginEditing();
    return ScopeEnd([&target] { target.endEditing(); });
}

} // namespace plat
