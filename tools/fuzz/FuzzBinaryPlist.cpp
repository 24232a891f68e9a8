// Binary property lists read in place: a list the reader accepts can be
// walked whole, every value read, with no read outside its bytes.
#include "FuzzDriver.h"

#include "Platform/Foundation/BinaryPlistReader.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/PropertyList.h"
#include "tests/Platform/Foundation/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

QList<QByteArray> larkspan_fuzz_seeds() {
    using plat::Value;
    // One list mixes the value kinds, with a negative number and a string outside ASCII, so that
    // mutations start from valid forms of each.
    const Value mixed = plat::ValueList{1,
                                        -7,
                                        2.5,
                                        "two",
                                        QStringLiteral("caf\u00e9"),
                                        plat::Date(1e9),
                                        QByteArray("x"),
                                        true,
                                        plat::ValueMap{{QStringLiteral("k"), 3}}};
    // The same values twice: as a plain list for the reader and as a keyed archive for the
    // unarchiver. A failed write gives an empty seed.
    QList<QByteArray> seeds{plat::property_list_data(mixed, plat::PropertyListFormat::Binary).value_or({}),
                            plat::archived_data(mixed).value_or({})};
    // Shared arrays that unfold into 2^24 values, and an array inside itself.
    plist_test::Bplist unfolding;
    // Each round adds an array that holds the previous one twice, so three rounds unfold into 8
    // innermost arrays and 24 rounds into 2^24, from only 25 stored arrays.
    std::uint32_t next = unfolding.array({});
    for (int i = 0; i < 24; ++i)
        next = unfolding.array({next, next});
    seeds << unfolding.finish(next);
    plist_test::Bplist cycle;
    // Items are object numbers: array 0 holds array 1, which is made next and holds array 0 again.
    cycle.array({1});
    cycle.array({0});
    seeds << cycle.finish(0);
    return seeds;
}

namespace {

using Reader = plat::detail::BinaryPlistReader;

// Reads every value reachable from the top once, without recursion.
void walk(const Reader& reader) {
    std::vector<Reader::Ref> pending{reader.top()};
    std::size_t reads = 0;
    // A value is visited once for every reference to it, so shared arrays could need millions of
    // visits from a small file. The cap on reads ends such a walk quietly, without counting it as
    // a failure.
    while (!pending.empty() && reads < 4'000'000) {
        // Copied before the pop, because the pushes below may move the vector's storage.
        const Reader::Ref ref = pending.back();
        pending.pop_back();
        ++reads;
        switch (reader.kind(ref)) {
        case Reader::Kind::Boolean:
            (void)reader.boolean(ref);
            break;
        case Reader::Kind::Integer:
            (void)reader.integer(ref);
            break;
        case Reader::Kind::Real:
        // A date is read through the same call as a real number.
        case Reader::Kind::Date:
            (void)reader.real(ref);
            break;
        case Reader::Kind::Data:
            (void)reader.data(ref);
            break;
        case Reader::Kind::String:
            (void)reader.string(ref);
            break;
        case Reader::Kind::Uid:
            (void)reader.uid(ref);
            break;
        case Reader::Kind::Array:
            for (std::size_t i = 0; i < reader.count(ref); ++i)
                pending.push_back(reader.item(ref, i));
            break;
        case Reader::Kind::Dict:
            for (std::size_t i = 0; i < reader.count(ref); ++i) {
                // Checked before the key is read as a string. Aborting makes the fuzzer keep the
                // input. Keys are not pushed as pending; they are read here and looked up in their
                // own dictionary, so lookup runs with keys that are present.
                if (reader.kind(reader.key(ref, i)) != Reader::Kind::String) {
                    std::fprintf(stderr, "a dictionary key that is no string was accepted\n");
                    std::abort();
                }
                (void)reader.lookup(ref, reader.string(reader.key(ref, i)));
                pending.push_back(reader.value(ref, i));
            }
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(false);
    const plat::detail::PlistLimits limits{1 << 20, 1 << 20, 512};
    Reader::Problem problem;
    // A refused list is a normal outcome, so the problem is not examined. The unarchiver below
    // gets the same bytes either way.
    const std::optional<Reader> reader = Reader::read(fuzz_support::bytes(data, size), limits, problem);
    if (reader)
        walk(*reader);
    // The unarchiver reads through it too.
    (void)plat::unarchived_value(fuzz_support::bytes(data, size), {});
    return 0;
}
