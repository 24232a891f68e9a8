#pragma once

// Vector clocks of note records: which device changed a note how often.
// Counters arrive from other machines, so they are bounded: an increment
// stops at cloud_vclock_counter_limit and a decoded counter beyond it (either
// sign) is dropped.

#include "Vardelle/Sync/VDLCloudState.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// 2^53: a counter every JSON reader can hold exactly, and more edits than
// any note will see.
inline constexpr std::int64_t cloud_vclock_counter_limit = std::int64_t(1) << 53;

// {"X":2,"Y":1}: member names ascending, no spaces; {} when empty.
QByteArray cloud_vclock_text(const VDLCloudVClock& clock);
// The clock of a record's "vclock" bytes; an empty clock for none, bad JSON
// or a top level that is not an object. Numbers are cut toward zero,
// Booleans count as 1 and 0, other members are skipped.
VDLCloudVClock cloud_decode_vclock(const std::optional<QByteArray>& bytes);
VDLCloudVClock cloud_vclock_increment(VDLCloudVClock clock, const QString& device);
// The per-device maximum, without devices only `b` counts at 0 or below.
VDLCloudVClock cloud_vclock_merge(VDLCloudVClock a, const VDLCloudVClock& b);
// Whether `a` has seen everything `b` has and the two differ.
bool cloud_vclock_dominates(const VDLCloudVClock& a, const VDLCloudVClock& b);
