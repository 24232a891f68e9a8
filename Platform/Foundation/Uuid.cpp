#include "Platform/Foundation/Uuid.h"

#include <QRandomGenerator>

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace plat {

namespace {

// Counts the forks of the process: a child must not hand out the random
// words its parent still holds (they would make the same identifiers).
std::atomic<std::uint64_t> g_forks{0};

std::uint64_t fork_generation() {
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)registered;
    return g_forks.load(std::memory_order_relaxed);
}

// Random words drawn from the system's generator a block at a time: each
// draw is a system call, and a pass over a long note makes thousands of
// identifiers (every heading and list symbol has one). The words are as
// random as the generator's.
class RandomWords {
public:
    std::uint32_t next() {
        const std::uint64_t generation = fork_generation();
        if (m_next == m_words.size() || m_generation != generation) {
            QRandomGenerator::system()->fillRange(m_words.data(), qsizetype(m_words.size()));
            m_next = 0;
            m_generation = generation;
        }
        return m_words[m_next++];
    }

private:
    std::array<std::uint32_t, 512> m_words{};
    std::size_t m_next = m_words.size();
    std::uint64_t m_generation = 0;
};

} // namespace

QString new_uuid_string() {
    thread_local RandomWords random;
    std::array<std::uint8_t, 16> bytes;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = random.next();
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = std::uint8_t(word >> (8 * k));
    }
    // A random (version 4) identifier of the RFC 4122 variant.
    bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    QString text(36, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = u'-';
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

bool is_canonical_uuid(QStringView text) {
    if (text.size() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace plat
