// Runs a fuzz driver without libFuzzer: its seeds (and any corpus files or
// folders named on the command line) once each, then random mutations of
// them until the time is up. Stops at the first input that crashes, runs
// past the time-out or takes the process past the memory limit, and writes
// that input beside the run ("crash-input", "timeout-input", "oom-input").
//
//   driver [-seconds=N] [-timeout=S] [-rss_limit_mb=M] [-max_len=B] [-seed=N] [corpus...]
//
// A blind mutator: it sees no coverage, so it finds less than libFuzzer
// does in the same time; see tools/fuzz.sh for both. An input's time is
// the processor time it takes, so that a busy machine doesn't make inputs
// look slow; the watchdog's wall-clock limit (five time-outs) catches hangs.

#include "FuzzDriver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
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

} // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    unsigned long long seed = 1;
    std::size_t max_len = 0;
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
    if (max_len == 0) {
        max_len = 4096;
        for (const auto& c : corpus)
            max_len = std::max(max_len, std::min<std::size_t>(2 * c.size(), 1 << 20));
    }

    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, on_crash);
#if defined(__SANITIZE_ADDRESS__) || defined(LARKSPAN_SANITIZERS)
    extern void __sanitizer_set_death_callback(void (*)());
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
    std::thread(watchdog).detach();

    Mutator mutator{std::mt19937_64(seed), &corpus, max_len};
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    const std::size_t seeds = corpus.size();
    long long runs = 0;
    double slowest = 0;
    int slow = 0;
    for (std::size_t i = 0; Clock::now() < deadline || i < seeds; ++i) {
        if (i < seeds) {
            g_current = corpus[i];
        } else {
            g_current = corpus[mutator.below(corpus.size())];
            for (std::size_t k = 1 + mutator.below(6); k > 0; --k)
                mutator.mutate(g_current);
        }
        g_started_ns = Clock::now().time_since_epoch().count();
        const double start = thread_seconds();
        LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
        const double took = thread_seconds() - start;
        g_started_ns = 0;
        ++runs;
        slowest = std::max(slowest, took);
        if (took > g_timeout_s) {
            const std::string name = "slow-input-" + std::to_string(slow++);
            save_current(name.c_str());
            std::fprintf(stderr, "fuzz: an input took %.2f s (over %g s); it is in %s\n", took, g_timeout_s,
                         name.c_str());
        }
        // Keep some mutants, so that mutations build on each other.
        if (i >= seeds && corpus.size() < 4000 && mutator.below(64) == 0)
            corpus.push_back(g_current);
    }
    g_peak_rss = std::max(g_peak_rss.load(), rss_mb());
    std::printf("fuzz: %lld inputs in %.0f s, slowest %.3f s of processor time, peak %ld MB resident, %d "
                "over the time-out\n",
                runs, seconds, slowest, g_peak_rss.load(), slow);
    return slow == 0 ? 0 : 5;
}
