#pragma once

// Both launch programs end by printing the high-water mark of their own
// memory ("peak_kib N"): getrusage's peak would carry over the forking
// benchmark's memory across exec.

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void print_peak_memory() {
    long peak_kib = -1;
    if (std::FILE* file = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file))
            if (std::strncmp(line, "VmHWM:", 6) == 0)
                peak_kib = std::atol(line + 6);
        std::fclose(file);
    }
    std::printf("peak_kib %ld\n", peak_kib);
    std::fflush(stdout);
}
