#pragma once

// What each fuzz driver defines, beside libFuzzer's entry point
// LLVMFuzzerTestOneInput: its seeds, made with our own writers (and the
// hostile inputs that once broke a reader, kept as regression seeds).
// FuzzMain.cpp runs a driver without libFuzzer; with libFuzzer, setting
// LARKSPAN_FUZZ_WRITE_SEEDS=<folder> makes a driver write its seeds there
// and exit.

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

QList<QByteArray> larkspan_fuzz_seeds();

namespace fuzz_support {

// The program's start for drivers that need one: LARKSPAN_HOME in a private
// temporary folder, an off-screen GUI application when `gui`, and the
// seeds written out when LARKSPAN_FUZZ_WRITE_SEEDS asks for them.
void start(bool gui);

inline QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace fuzz_support
