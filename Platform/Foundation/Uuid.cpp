#include "Platform/Foundation/Uuid.h"

#include <QUuid>

namespace plat {

QString new_uuid_string() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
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
