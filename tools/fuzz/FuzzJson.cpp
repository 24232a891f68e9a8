// JSON, read from any bytes (notes' exports, the command channel, sync).
#include "FuzzDriver.h"

#include "Platform/Foundation/Json.h"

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
    return {plat::json_data(sample).value_or({}), "[1e400, -0, 9223372036854775808, \"\\ud800\"]",
            QByteArray(2000, '[') + QByteArray(2000, ']'), "{\"a\":1,\"a\":2}"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::start(false);
    plat::JsonReadOptions options;
    options.allow_fragments = size > 0 && data[0] % 2 == 0;
    plat::Result<plat::Value> value = plat::json_value(fuzz_support::bytes(data, size), options);
    if (value)
        (void)plat::json_data(value.value());
    return 0;
}
