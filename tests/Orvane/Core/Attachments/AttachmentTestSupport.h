#pragma once

// Helpers shared by the attachment tests.

#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/Range.h"
#include "Platform/Foundation/Value.h"

#include "Platform/Web/WebView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>

#include <optional>
#include <ostream>

namespace plat {
inline void PrintTo(const Value& v, std::ostream* os) {
    *os << v.description().toStdString();
}
inline void PrintTo(const Range& r, std::ostream* os) {
    *os << '{' << r.location << ", " << r.length << '}';
}
} // namespace plat

namespace attachment_test {

// A coder over a plain dictionary: what an object writes lands in `values`,
// and decoding reads `values`. Shows the exact keys and values a class codes.
class MapCoder final : public plat::Coder {
public:
    explicit MapCoder(bool decoding, plat::ValueMap initial = {})
        : values(std::move(initial)), m_decoding(decoding) {}

    bool is_decoding() const override { return m_decoding; }
    void encode_value(const QString& key, const plat::Value& value) override {
        if (!value.is_null())
            values.insert(key, value);
    }
    bool contains_value(const QString& key) const override { return values.contains(key); }
    plat::Value decode_value(const QString& key) override { return values.value(key); }
    void fail_with_error(const plat::Error& error) override {
        if (!failed)
            failed = error;
    }
    bool has_failed() const override { return failed.has_value(); }

    plat::ValueMap values;
    std::optional<plat::Error> failed;

private:
    bool m_decoding;
};

// Text, painting and web pages need an application; the first test that
// asks makes one, and it lives until the last test has run.
inline void ensure_gui_application() {
    if (QGuiApplication::instance())
        return;
    plat::prepare_web_views();
    static int argc = 1;
    static char name[] = "attachment-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// The application goes after the last test and before the process exits.
// Its end shuts the web engine down; left to the exit handlers, the
// engine's drawing thread went on running while the libraries' static
// objects were destroyed, and the process crashed at exit.
class ApplicationEnd final : public testing::Environment {
public:
    void TearDown() override { delete QCoreApplication::instance(); }
};
inline testing::Environment* const kApplicationEnd = testing::AddGlobalTestEnvironment(new ApplicationEnd);

} // namespace attachment_test
