#pragma once

#include <QString>
#include <QStringView>

namespace plat {

// A new random UUID as upper-case text, 8-4-4-4-12 ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
QString new_uuid_string();

// True only for the canonical form new_uuid_string() gives: 36 characters,
// upper-case hex digits and dashes at 8, 13, 18 and 23. Every zguid is checked
// with this before it becomes part of a path, a query or a link.
bool is_canonical_uuid(QStringView text);

} // namespace plat
