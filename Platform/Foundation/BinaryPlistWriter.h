#pragma once

// Internal to Platform/Foundation: include only from .cpp files.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat::detail {

// Writes a binary property list ("bplist00") from an object table built
// one object at a time: each add_* answers the object's number, and
// containers refer to objects by those numbers. Equal scalars (strings,
// numbers, UIDs, data) are written once and shared; readers give every
// reference its own copy, so values read back the same. Everything is
// linear in the size of the table.
class BinaryPlistWriter {
public:
    using Ref = std::uint64_t;

    Ref add_bool(bool v);
    Ref add_integer(std::uint64_t v); // negative int64 values as their bits
    Ref add_real(double v);
    Ref add_date(double seconds_since_2001);
    Ref add_data(const char* bytes, std::size_t length);
    Ref add_string(const QString& s); // s must be representable (plist_can_hold_string)
    Ref add_utf8_string(const char* utf8, std::size_t length);
    Ref add_uid(std::uint64_t uid);

    // A container is numbered first and given its contents later, so that
    // it can come before what it holds and hold what is added after it.
    Ref reserve_container();
    void set_array(Ref container, std::span<const Ref> items);
    void set_dict(Ref container, std::span<const Ref> keys, std::span<const Ref> values);

    QByteArray finish(Ref top) const;

private:
    struct Entry {
        const std::string* bytes = nullptr; // a scalar's encoded form
        unsigned char container = 0;        // array or dictionary marker
        std::size_t refs_begin = 0;
        std::size_t refs_end = 0;
    };
    Ref add_scalar(std::string&& bytes);

    std::vector<Entry> m_objects;
    std::vector<Ref> m_refs;
    std::unordered_map<std::string, Ref> m_scalars;
};

} // namespace plat::detail
