#pragma once

// Confines a `perf record` to the part of a benchmark being measured: with
// LARKSPAN_PERF_CTL naming the control FIFO of a recording started disabled
// (perf record -D -1 --control fifo:<ctl>,<ack> ...), enable() and disable()
// switch the sampling on and off, so the set-up around a timed loop stays
// out of the profile. Without the variable both do nothing.

#include <cstdio>
#include <cstdlib>

class PerfControl {
public:
    static void enable() { send("enable\n"); }
    static void disable() { send("disable\n"); }

private:
    static void send(const char* command) {
        static const char* const path = std::getenv("LARKSPAN_PERF_CTL");
        if (!path || !*path)
            return;
        if (std::FILE* fifo = std::fopen(path, "w")) {
            std::fputs(command, fifo);
            std::fclose(fifo);
        }
    }
};
