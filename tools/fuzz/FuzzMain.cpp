// Runs a fuzz driver without libFuzzer: its seeds (and any corpus files or
// folders named on the command line) once each, then random mutations of
// them until the time is up. Stops at the first input that crashes, runs
// past the time-out or takes the process past the memory limit, and writes
// that input beside the run ("crash-input", "timeout-input", "oom-input").
//
//   driver [-seconds=N] [-timeout=S] [-rss_limit_mb=M] [-max_len=B] [-seed=N]
//          [-large] [-max_growth=R] [corpus...]
//
// A blind mutator: it sees no coverage, so it finds less than libFuzzer
// does in the same time; see tools/fuzz.sh for both. An input's time is
// the processor time it takes, so that a busy machine doesn't make inputs
// look slow; the watchdog's wall-clock limit (five time-outs) catches hangs.
//
// -large builds every input up to -max_len (4 MB by default) by repeating a
// mutated piece of a mutated input many times where it was cut out: costs
// that grow faster than the input show only at hundreds of kilobytes. Each
// such input that takes a measurable time is run again with a quarter and a
// sixteenth of the copies, and its time per byte compared: an input whose
// time per byte grows more than -max_growth times at both steps (2.5 by
// default; a quadratic cost gives 4, a linear one 1) is kept as
// "superlinear-input-N" and fails the run.
// The slowest input of a run is kept as "slowest-input".

#include "FuzzDriver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// AddressSanitizer's hook for the input that made it stop (gcc defines
// __SANITIZE_ADDRESS__, clang answers __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define LARKSPAN_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LARKSPAN_FUZZ_ASAN 1
#endif
#endif
#ifdef LARKSPAN_FUZZ_ASAN
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The input being run, for the signal handlers and the watchdog.
std::vector<std::uint8_t> g_current;
std::atomic<std::int64_t> g_started_ns{0}; // 0: between inputs
double g_timeout_s = 2;
long g_rss_limit_mb = 1024;

void save_current(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t ignored = ::write(fd, g_current.data(), g_current.size());
        (void)ignored;
        ::close(fd);
    }
}

void on_crash(int sig) {
    save_current("crash-input");
    const char text[] = "fuzz: the input that crashed is in crash-input\n";
    ssize_t ignored = ::write(2, text, sizeof text - 1);
    (void)ignored;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

extern "C" void on_sanitizer_death() {
    save_current("crash-input");
    const char text[] = "fuzz: the input that failed is in crash-input\n";
    ssize_t ignored = ::write(2, text, sizeof text - 1);
    (void)ignored;
}

long rss_mb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

std::atomic<long> g_peak_rss{0};

// Processor time of the calling thread.
double thread_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void watchdog() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long rss = rss_mb();
        g_peak_rss = std::max(g_peak_rss.load(), rss);
        if (rss > g_rss_limit_mb) {
            save_current("oom-input");
            std::fprintf(stderr,
                         "fuzz: %ld MB resident, past the limit of %ld MB; the input is in oom-input\n", rss,
                         g_rss_limit_mb);
            std::_Exit(3);
        }
        const std::int64_t started = g_started_ns;
        if (started != 0 &&
            double(Clock::now().time_since_epoch().count() - started) / 1e9 > g_timeout_s * 5) {
            save_current("timeout-input");
            std::fprintf(stderr, "fuzz: an input ran past %g s; it is in timeout-input\n", g_timeout_s * 5);
            std::_Exit(4);
        }
    }
}

struct Mutator {
    std::mt19937_64 rng;
    const std::vector<std::vector<std::uint8_t>>* corpus = nullptr;
    std::size_t max_len = 4096;

    std::size_t below(std::size_t n) { return n ? std::size_t(rng() % n) : 0; }

    void mutate(std::vector<std::uint8_t>& b) {
        static const std::uint8_t interesting[] = {0,   1,   0x7f, 0x80, 0xff, 0x0f, 0x10, 0x20, '\n', '\r',
                                                   '|', '-', '`',  '*',  '#',  '[',  ']',  '(',  ')',  '\\',
                                                   '"', '{', '}',  '<',  '>',  '/',  0xd0, 0xdf, 0x33, 0xa2};
        switch (below(9)) {
        case 0: // flip a bit
            if (!b.empty())
                b[below(b.size())] ^= std::uint8_t(1u << below(8));
            break;
        case 1: // a random byte
            if (!b.empty())
                b[below(b.size())] = std::uint8_t(rng());
            break;
        case 2: // an interesting byte
            if (!b.empty())
                b[below(b.size())] = interesting[below(sizeof interesting)];
            break;
        case 3: { // insert bytes
            const std::size_t at = below(b.size() + 1);
            const std::size_t n = 1 + below(8);
            for (std::size_t i = 0; i < n; ++i)
                b.insert(b.begin() + std::ptrdiff_t(at), interesting[below(sizeof interesting)]);
            break;
        }
        case 4: { // delete a range
            if (b.empty())
                break;
            const std::size_t at = below(b.size());
            const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - at, 64));
            b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            break;
        }
        case 5: { // repeat a range
            if (b.empty())
                break;
            const std::size_t at = below(b.size());
            const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - at, 64));
            const std::vector<std::uint8_t> piece(b.begin() + std::ptrdiff_t(at),
                                                  b.begin() + std::ptrdiff_t(at + n));
            for (std::size_t k = 1 + below(16); k > 0; --k)
                b.insert(b.begin() + std::ptrdiff_t(at), piece.begin(), piece.end());
            break;
        }
        case 6: { // splice in a piece of another input
            const auto& other = (*corpus)[below(corpus->size())];
            if (other.empty())
                break;
            const std::size_t from = below(other.size());
            const std::size_t n = 1 + below(other.size() - from);
            const std::size_t at = below(b.size() + 1);
            b.insert(b.begin() + std::ptrdiff_t(at), other.begin() + std::ptrdiff_t(from),
                     other.begin() + std::ptrdiff_t(from + n));
            break;
        }
        case 7: { // a little-endian or big-endian number
            if (b.size() < 4)
                break;
            const std::size_t at = below(b.size() - 3);
            const std::uint32_t values[] = {0,          1,          0xff, 0xffff, 0x7fffffff,
                                            0xffffffff, 0x80000000, 16,   255,    256};
            const std::uint32_t v = values[below(std::size(values))];
            for (int i = 0; i < 4; ++i)
                b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
            break;
        }
        default: // truncate
            if (!b.empty())
                b.resize(below(b.size()));
            break;
        }
        if (b.size() > max_len)
            b.resize(max_len);
    }
};

void add_file(const QString& path, std::vector<std::vector<std::uint8_t>>& corpus) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = f.readAll();
    corpus.emplace_back(data.begin(), data.end());
}

// Runs one input as the current one and answers its processor time.
double run_input(const std::vector<std::uint8_t>& input) {
    g_current = input;
    g_started_ns = Clock::now().time_since_epoch().count();
    const double start = thread_seconds();
    LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
    const double took = thread_seconds() - start;
    g_started_ns = 0;
    return took;
}

// An input of the large mode: `copies` of `piece` between `head` and `tail`,
// so that the same input can be built again with fewer copies.
struct GrownInput {
    std::vector<std::uint8_t> head, piece, tail;
    std::size_t copies = 0;

    std::vector<std::uint8_t> build(std::size_t n) const {
        const std::size_t repeated = piece.size() * n;
        std::vector<std::uint8_t> out(head.size() + repeated + tail.size());
        std::uint8_t* p = out.data();
        if (!head.empty())
            std::memcpy(p, head.data(), head.size());
        p += head.size();
        // The copies made so far, copied again: a few memcpy calls, however
        // small the piece.
        if (repeated > 0) {
            std::memcpy(p, piece.data(), piece.size());
            for (std::size_t done = piece.size(); done < repeated; done *= 2)
                std::memcpy(p + done, p, std::min(done, repeated - done));
        }
        if (!tail.empty())
            std::memcpy(p + repeated, tail.data(), tail.size());
        return out;
    }
};

// Cuts a piece out of `base` (up to 256 bytes), mutates it a little and
// repeats it where it was, to a size between 64 KB and `max_len` (spread
// evenly over the powers of two between).
GrownInput grow(Mutator& mutator, const std::vector<std::uint8_t>& base, std::size_t max_len) {
    GrownInput g;
    const std::size_t at = mutator.below(base.size() + 1);
    const std::size_t n =
        base.size() > at ? 1 + mutator.below(std::min<std::size_t>(base.size() - at, 256)) : 0;
    g.head.assign(base.begin(), base.begin() + std::ptrdiff_t(at));
    g.piece.assign(base.begin() + std::ptrdiff_t(at), base.begin() + std::ptrdiff_t(at + n));
    g.tail.assign(base.begin() + std::ptrdiff_t(at + n), base.end());
    for (std::size_t k = mutator.below(3); k > 0; --k)
        mutator.mutate(g.piece);
    if (g.piece.empty())
        g.piece.push_back(std::uint8_t(mutator.rng()));
    const double low = std::log2(64.0 * 1024);
    const double high = std::max(low, std::log2(double(max_len)));
    const double target = std::exp2(low + (high - low) * double(mutator.rng() % 1024) / 1023.0);
    const double room = std::max(0.0, target - double(g.head.size() + g.tail.size()));
    g.copies = std::max<std::size_t>(16, std::size_t(room / double(g.piece.size())));
    return g;
}

// How much an input's time per byte grows with its copies: from a
// sixteenth of them to a quarter, and from a quarter to all; the smaller of
// the two. A cost that grows with the input grows at both steps, while a
// smaller input that the reader refuses early (its offsets no longer fit,
// say) is quick at one step only. Each size keeps its fastest of a few runs.
double time_per_byte_growth(const GrownInput& g, double took_full) {
    auto per_byte = [&](std::size_t copies, int runs, double best) {
        const std::vector<std::uint8_t> input = g.build(copies);
        for (int i = 0; i < runs; ++i)
            best = std::min(best, run_input(input));
        return std::max(best, 1e-6) / double(input.size());
    };
    const double full = per_byte(g.copies, 1, took_full);
    const double quarter = per_byte(g.copies / 4, 2, 1e300);
    const double sixteenth = per_byte(g.copies / 16, 3, 1e300);
    return std::min(full / quarter, quarter / sixteenth);
}

void save_as(const std::string& name, const std::vector<std::uint8_t>& input) {
    g_current = input;
    save_current(name.c_str());
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    unsigned long long seed = 1;
    std::size_t max_len = 0;
    bool large = false;
    double max_growth = 2.5;
    std::vector<std::vector<std::uint8_t>> corpus;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* flag) { return a.substr(std::strlen(flag)); };
        if (a.rfind("-seconds=", 0) == 0)
            seconds = std::stod(value("-seconds="));
        else if (a.rfind("-timeout=", 0) == 0)
            g_timeout_s = std::stod(value("-timeout="));
        else if (a.rfind("-rss_limit_mb=", 0) == 0)
            g_rss_limit_mb = std::stol(value("-rss_limit_mb="));
        else if (a.rfind("-max_len=", 0) == 0)
            max_len = std::stoul(value("-max_len="));
        else if (a.rfind("-seed=", 0) == 0)
            seed = std::stoull(value("-seed="));
        else if (a == "-large")
            large = true;
        else if (a.rfind("-max_growth=", 0) == 0)
            max_growth = std::stod(value("-max_growth="));
        else if (a.rfind("-", 0) == 0)
            rest.push_back(argv[i]);
        else if (QFileInfo(QString::fromLocal8Bit(argv[i])).isDir()) {
            QDirIterator it(QString::fromLocal8Bit(argv[i]), QDir::Files);
            while (it.hasNext())
                add_file(it.next(), corpus);
        } else {
            add_file(QString::fromLocal8Bit(argv[i]), corpus);
        }
    }
    int rest_argc = int(rest.size());
    char** rest_argv = rest.data();
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&rest_argc, &rest_argv);
    for (const QByteArray& s : larkspan_fuzz_seeds())
        corpus.emplace_back(s.begin(), s.end());
    if (corpus.empty())
        corpus.emplace_back();
    // The mutations of the small mode stay within max_len; the large mode
    // grows its inputs up to it from those.
    std::size_t small_len = 4096;
    for (const auto& c : corpus)
        small_len = std::max(small_len, std::min<std::size_t>(2 * c.size(), 1 << 20));
    if (max_len == 0)
        max_len = large ? std::size_t(4) << 20 : small_len;
    if (!large)
        small_len = max_len;

    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, on_crash);
#ifdef LARKSPAN_FUZZ_ASAN
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
    std::thread(watchdog).detach();

    // An input must take this long before its time per byte is compared:
    // shorter times are mostly noise.
    constexpr double kMeasurable = 0.05;
    Mutator mutator{std::mt19937_64(seed), &corpus, small_len};
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    const std::size_t seeds = corpus.size();
    long long runs = 0;
    double slowest = 0;
    std::vector<std::uint8_t> slowest_input;
    double worst_growth = 0;
    int slow = 0;
    int superlinear = 0;
    for (std::size_t i = 0; Clock::now() < deadline || i < seeds; ++i) {
        std::vector<std::uint8_t> input;
        GrownInput grown;
        if (i < seeds) {
            input = corpus[i];
        } else {
            input = corpus[mutator.below(corpus.size())];
            for (std::size_t k = 1 + mutator.below(6); k > 0; --k)
                mutator.mutate(input);
            if (large) {
                grown = grow(mutator, input, max_len);
                input = grown.build(grown.copies);
            }
        }
        const double took = run_input(input);
        ++runs;
        if (took > slowest) {
            slowest = took;
            slowest_input = input;
        }
        if (took > g_timeout_s) {
            const std::string name = "slow-input-" + std::to_string(slow++);
            save_as(name, input);
            std::fprintf(stderr, "fuzz: an input took %.2f s (over %g s); it is in %s\n", took, g_timeout_s,
                         name.c_str());
        } else if (grown.copies >= 16 && took >= kMeasurable) {
            const double growth = time_per_byte_growth(grown, took);
            worst_growth = std::max(worst_growth, growth);
            if (growth > max_growth) {
                const std::string name = "superlinear-input-" + std::to_string(superlinear++);
                save_as(name, input);
                std::fprintf(stderr,
                             "fuzz: an input of %zu bytes took %.3f s, its time per byte grew %.1f times "
                             "with each fourfold size (over %g); it is in %s\n",
                             input.size(), took, growth, max_growth, name.c_str());
            }
        }
        // Keep some mutants, so that mutations build on each other.
        if (!large && i >= seeds && corpus.size() < 4000 && mutator.below(64) == 0)
            corpus.push_back(input);
    }
    if (!slowest_input.empty())
        save_as("slowest-input", slowest_input);
    g_peak_rss = std::max(g_peak_rss.load(), rss_mb());
    std::printf("fuzz: %lld inputs in %.0f s, slowest %.3f s of processor time (%zu bytes, in "
                "slowest-input), worst time-per-byte growth %.2f, peak %ld MB resident, %d over the "
                "time-out, %d superlinear\n",
                runs, seconds, slowest, slowest_input.size(), worst_growth, g_peak_rss.load(), slow,
                superlinear);
    return slow == 0 && superlinear == 0 ? 0 : 5;
}
