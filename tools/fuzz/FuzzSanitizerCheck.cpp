// A driver with a known fault, for the test of the mutation loop under
// AddressSanitizer: an input that begins with "overflow" reads past the end
// of a buffer. Every other input does nothing.
#include "FuzzDriver.h"

#include <cstring>
#include <memory>

QList<QByteArray> larkspan_fuzz_seeds() {
    return {"a harmless seed"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8 || std::memcmp(data, "overflow", 8) != 0)
        return 0;
    auto buffer = std::make_unique<volatile char[]>(size);
    volatile char sum = 0;
    for (std::size_t i = 0; i <= size; ++i)
        sum = char(sum + buffer[i]);
    return sum == 1 ? 1 : 0;
}
