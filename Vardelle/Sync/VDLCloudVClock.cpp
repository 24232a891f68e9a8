/*
 * Writes, reads, advances, merges and compares clocks that map a device name to a counter.
 * Decoding gives a usable clock for whatever bytes arrive, keeping only members within the counter
 * limit. Increment and merge work on their own copy of the first clock and return it, so the
 * caller's clock stays as it was.
 */
#include "Vardelle/Sync/VDLCloudVClock.h"

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Value.h"

#include <cmath>

QByteArray cloud_vclock_text(const VDLCloudVClock& clock) {
    plat::ValueMap map;
    for (const auto& [device, counter] : clock)
        map.insert(device, plat::Value(static_cast<long long>(counter)));
    plat::JsonWriteOptions options;
    options.escape_slash = false;
    // A device name with a lone surrogate has no JSON form: empty bytes,
    // which a reader takes as an empty clock.
    return plat::json_data_or(plat::Value(map), QByteArray(), options);
}

VDLCloudVClock cloud_decode_vclock(const std::optional<QByteArray>& bytes) {
    VDLCloudVClock clock;
    if (!bytes || bytes->isEmpty())
        return clock;
    const auto parsed = plat::json_value(*bytes);
    if (!parsed.ok())
        return clock;
    const plat::ValueMap* map = parsed.value().dictionary_if();
    if (!map)
        return clock;
    for (auto it = map->cbegin(); it != map->cend(); ++it) {
        const plat::Value& value = it.value();
        std::int64_t counter = 0;
        if (value.is_integer()) {
            counter = value.to_integer();
        } else if (value.is_real()) {
            const double real = std::trunc(value.to_real());
            // Checked before the cast, because converting a double that is out of range or not a
            // number is undefined. Truncation comes first, so 2.9 counts as 2 and -0.5 as 0.
            if (!std::isfinite(real) || std::abs(real) > double(cloud_vclock_counter_limit))
                continue;
            counter = static_cast<std::int64_t>(real);
        } else if (value.is_bool()) {
            counter = value.to_bool() ? 1 : 0;
        } else {
            continue;
        }
        if (counter > cloud_vclock_counter_limit || counter < -cloud_vclock_counter_limit)
            continue;
        clock[it.key()] = counter;
    }
    return clock;
}

VDLCloudVClock cloud_vclock_increment(VDLCloudVClock clock, const QString& device) {
    // A new device starts at 1 and skips the step below; a known one goes from 2 to 3 and stays
    // put once at the limit.
    auto [it, inserted] = clock.try_emplace(device, 1);
    if (!inserted && it->second < cloud_vclock_counter_limit)
        it->second = std::max<std::int64_t>(it->second, -cloud_vclock_counter_limit) + 1;
    return clock;
}

VDLCloudVClock cloud_vclock_merge(VDLCloudVClock a, const VDLCloudVClock& b) {
    for (const auto& [device, counter] : b) {
        const auto mine = a.find(device);
        if (mine != a.end()) {
            // Merging {"X":2} with {"X":1,"Y":3,"Z":0} gives {"X":2,"Y":3}.
            mine->second = std::max(mine->second, counter);
        } else if (counter >= 1) {
            a.emplace(device, counter);
        }
    }
    return a;
}

bool cloud_vclock_dominates(const VDLCloudVClock& a, const VDLCloudVClock& b) {
    if (a == b)
        return false;
    for (const auto& [device, counter] : b) {
        const auto mine = a.find(device);
        // A device missing from `a` counts as 0, so {"X":2} does not dominate {"X":1,"Y":1}.
        if ((mine == a.end() ? 0 : mine->second) < counter)
            return false;
    }
    return true;
}
