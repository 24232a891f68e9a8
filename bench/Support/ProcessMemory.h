#pragma once

// The benchmarks' readings of their own memory, and of their children's,
// from /proc.

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Kibibytes of one field ("VmRSS", "VmHWM", "Pss") of a /proc status or
// smaps_rollup file; -1 when the file or the field can't be read.
inline long proc_field_kib(const char* file, const char* field) {
    long kib = -1;
    const std::size_t length = std::strlen(field);
    if (std::FILE* stream = std::fopen(file, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, stream))
            if (std::strncmp(line, field, length) == 0 && line[length] == ':')
                kib = std::atol(line + length + 1);
        std::fclose(stream);
    }
    return kib;
}

// Both launch programs end by printing the high-water mark of their own
// memory ("peak_kib N"): getrusage's peak would carry over the forking
// benchmark's memory across exec.
inline void print_peak_memory() {
    std::printf("peak_kib %ld\n", proc_field_kib("/proc/self/status", "VmHWM"));
    std::fflush(stdout);
}
