// JSON, read from any bytes (notes' exports, the command channel, sync):
// whatever reads is written and reads back equal.
#include "FuzzDriver.h"

#include "Platform/Foundation/Json.h"

#include <cstdio>
#include <cstdlib>

QList<QByteArray> larkspan_fuzz_seeds() {
    using plat::Value;
    using plat::ValueList;
    using plat::ValueMap;
    const Value sample = ValueMap{
        {"command", "open"},
        {"id", 7},
        {"ratio", -1.5e-3},
        {"flags", ValueList{true, false, Value()}},
        {"text", QString::fromUtf8("quote \" backslash \\ tab \t 日本 😀")},
        {"nested", ValueMap{{"a", ValueList{ValueMap{{"b", ValueList{}}}}}}},
    };
    // These seeds sit at the edges: a number too large for a double, negative zero, 2^63, which is
    // one past the signed 64-bit range, a lone surrogate, 2000 nested arrays and a repeated key.
    return {plat::json_data(sample).value_or({}), "[1e400, -0, 9223372036854775808, \"\\ud800\"]",
            QByteArray(2000, '[') + QByteArray(2000, ']'), "{\"a\":1,\"a\":2}"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(false);
    plat::JsonReadOptions options;
    // '[' is 91 and '{' is 123, both odd, so they run without fragments; a leading quote, 34,
    // allows them.
    options.allow_fragments = size > 0 && data[0] % 2 == 0;
    plat::Result<plat::Value> value = plat::json_value(fuzz_support::bytes(data, size), options);
    if (!value)
        return 0;
    // Written with the same fragment setting as it was read, or a lone top-level string could be
    // read and then refused by the writer.
    plat::Result<QByteArray> written =
        plat::json_data(value.value(), {.allow_fragments = options.allow_fragments});
    if (!written) {
        std::fprintf(stderr, "read but can't be written again: %s\n",
                     qPrintable(written.error().description));
        std::abort();
    }
    plat::Result<plat::Value> again = plat::json_value(written.value(), options);
    // Values are compared rather than bytes, since spacing and escapes may differ from the input.
    // A failed second read counts as a mismatch.
    if (!again || !(again.value() == value.value())) {
        std::fprintf(stderr, "read %s\nwritten, but reads back %s\n", qPrintable(value.value().description()),
                     qPrintable(again ? again.value().description() : again.error().description));
        std::abort();
    }
    return 0;
}
