#pragma once

// Internal to Platform/Foundation: libplist helpers shared by PropertyList.cpp
// and KeyedArchiver.cpp. Include only from .cpp files.

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Error.h"

#include <plist/plist.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat::detail {

struct PlistFree {
    void operator()(plist_t p) const {
        if (p)
            plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Limits checked before libplist sees the bytes: its parsers recurse per
// nesting level and expand shared binary objects once per reference, so deep
// or cross-linked input would exhaust the stack or memory.
struct PlistLimits {
    qsizetype max_bytes = 0;
    qsizetype max_nodes = 0; // after expansion of shared objects
    int max_depth = 0;
};

// An XML property list spends a few bytes of text on every value: its
// readers allow this many values per byte of input (plus a small allowance
// for tiny lists) on top of max_nodes.
inline constexpr qsizetype kPlistNodesPerByte = 2;
inline constexpr qsizetype kPlistSmallNodes = 4096;

// Writers that share no containers (ours, and the common ones) give one
// value per reference of a container, plus the top: a binary property list
// may unfold to this many values per reference held by the containers
// reached from its top (each counted once, however often it is shared),
// plus kPlistSmallNodes. Bytes that no reached container refers to buy
// nothing, so padding a few shared arrays with megabytes of junk doesn't
// let them unfold into millions of values.
inline constexpr qsizetype kPlistValuesPerReference = 2;
// A string or data object is copied once per reference when the list is
// unfolded into a tree: the bytes of strings and data, counted so, are
// bounded by this many per byte of input plus kPlistSmallBytes.
inline constexpr qsizetype kPlistBytesPerByte = 16;
inline constexpr qsizetype kPlistSmallBytes = 16LL * 1024 * 1024;

// Parses a binary property list with libplist, after checking it against
// the limits. `domain` and `damaged_code`, `too_large_code` label the
// errors. XML ones are read by parse_xml_plist (XmlPlistReader.h): libplist's
// XML reader takes quadratic time over character references and wide
// dictionaries.
Result<PlistPtr> parse_binary_plist(const QByteArray& data, const PlistLimits& limits, const QString& domain,
                                    int damaged_code, int too_large_code);

// Binary form (BinaryPlistWriter.cpp): linear in the size of the tree.
QByteArray plist_to_binary(plist_t node);
QByteArray plist_to_xml_text(plist_t node);

// False for strings a property list can't carry: U+0000 (C strings inside
// libplist, and XML can't hold it) and unpaired surrogates (no UTF-8 form).
bool plist_can_hold_string(const QString& s);
plist_t new_string_node(const QString& s);
QString string_of_node(plist_t node);
QString key_of_dict_item(char* key); // takes ownership of libplist's key

// Dictionary keys repeat across thousands of dictionaries of one document;
// converting each distinct key once and sharing the QString saves an
// allocation and a conversion per member.
class DictKeys {
public:
    QString take(char* key); // takes ownership of libplist's key

private:
    std::unordered_map<std::string, QString> m_keys;
};

// Plist dates are seconds since 2001. Both forms are written and read back
// for the years 1 to 9999 (the XML form holds four-digit years); readers
// refuse dates outside (plist_date_in_range), writers answer nullptr or none.
bool plist_date_in_range(double seconds_since_2001);
plist_t new_date_node(Date date);
std::optional<double> plist_date_seconds(Date date); // as new_date_node stores it
std::optional<Date> date_of_node(plist_t node);      // none outside the range
// A date of seconds since 2001, to the microsecond; none outside the range.
std::optional<Date> date_of_seconds(double since_2001);
double date_seconds_of_node(plist_t node); // exact seconds since 2001

// The items of an array node in one pass: libplist looks an item up by
// index by walking the array from its start.
std::vector<plist_t> array_items(plist_t array);

// Calls `visit(key, item)` for the members of a dictionary node in order,
// until it answers false. The visitor owns `key` (std::free it, or hand it to
// key_of_dict_item or DictKeys::take).
template <class Visit> void for_each_dict_item(plist_t dict, Visit&& visit) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(dict, it, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        if (!visit(key, item))
            break;
    }
    std::free(it);
}

std::int64_t integer_of_node(plist_t node);
QByteArray data_of_node(plist_t node);

} // namespace plat::detail
