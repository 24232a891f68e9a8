#pragma once

// Both launch programs print the processor time (user and system, all
// threads) they have used by the end of the paint that ends their start
// ("first_paint_cpu_ms N"): the start's own cost, without what quitting
// afterwards costs.

#include <cstdio>

#include <sys/resource.h>

inline void print_first_paint_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    std::printf("first_paint_cpu_ms %f\n", ms(usage.ru_utime) + ms(usage.ru_stime));
    std::fflush(stdout);
}
