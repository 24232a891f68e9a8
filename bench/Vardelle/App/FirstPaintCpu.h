#pragma once

// Both launch programs print the processor time (user and system, all
// threads) they have used by the end of the paint that ends their start
// ("first_paint_cpu_ms N"): the start's own cost, without what quitting
// afterwards costs.

#include <cstdio>

#include <sys/resource.h>

// User and system time in milliseconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpu_ms_of(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

inline void print_first_paint_cpu() {
    std::printf("first_paint_cpu_ms %f\n", cpu_ms_of(RUSAGE_SELF));
    std::fflush(stdout);
}
