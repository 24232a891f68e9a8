// Opening and saving a note archives its text: a string plus runs of
// attribute dictionaries whose values are shared objects (fonts, colours).
// Baseline: the same runs without objects written and read as a plain binary
// property list, which is the floor the archive format builds on.
#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/PropertyList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

class Style : public plat::Object, public plat::Coding {
public:
    QString class_name() const override { return QStringLiteral("BenchStyle"); }
    void encodeWithCoder(plat::Coder& c) const override {
        c.encode_string(QStringLiteral("family"), family);
        c.encode_real(QStringLiteral("size"), size);
    }
    bool initWithCoder(plat::Coder& c) override {
        family = c.decode_string(QStringLiteral("family"));
        size = c.decode_real(QStringLiteral("size"));
        return true;
    }
    QString family = QStringLiteral("Avenir Next");
    double size = 14;
};
const plat::ClassRegistration<Style> registration(QStringLiteral("BenchStyle"));

plat::Value runs(bool with_objects) {
    std::vector<std::shared_ptr<Style>> styles(8);
    for (auto& s : styles)
        s = std::make_shared<Style>();
    plat::ValueList list;
    for (int i = 0; i < 5000; ++i) {
        plat::ValueMap attrs{{QStringLiteral("custom_list"), i % 5}, {QStringLiteral("kern"), 0.5}};
        attrs.insert(QStringLiteral("font"), with_objects ? plat::Value(styles[i % 8])
                                                          : plat::Value(QStringLiteral("Avenir Next 14")));
        list.append(plat::ValueMap{{QStringLiteral("location"), i * 40},
                                   {QStringLiteral("length"), 40},
                                   {QStringLiteral("attributes"), attrs}});
    }
    return plat::ValueMap{{QStringLiteral("string"), QString(200000, QLatin1Char('x'))},
                          {QStringLiteral("runs"), list}};
}

void BM_ArchiveRoundTrip(benchmark::State& state) {
    const plat::Value v = runs(true);
    const QSet<QString> allowed{QStringLiteral("BenchStyle")};
    for (auto _ : state) {
        auto data = plat::archived_data(v);
        benchmark::DoNotOptimize(plat::unarchived_value(data.value(), allowed));
    }
}
BENCHMARK(BM_ArchiveRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ArchiveRoundTripBaseline(benchmark::State& state) {
    const plat::Value v = runs(false);
    for (auto _ : state) {
        auto data = plat::property_list_data(v, plat::PropertyListFormat::Binary);
        benchmark::DoNotOptimize(plat::property_list_value(data.value()));
    }
}
BENCHMARK(BM_ArchiveRoundTripBaseline)->Unit(benchmark::kMillisecond);

// A long note's text, written and read apart: 40000 runs, each holding an
// object of its own (a tag) beside shared ones, over a 1 MB string. Baseline:
// the same runs as a plain binary property list, objects replaced by strings.
plat::Value long_runs(bool with_objects) {
    std::vector<std::shared_ptr<Style>> shared(4);
    for (auto& s : shared)
        s = std::make_shared<Style>();
    plat::ValueList list;
    for (int i = 0; i < 40000; ++i) {
        auto own = std::make_shared<Style>();
        own->family = QStringLiteral("tag %1").arg(i);
        plat::ValueMap attrs{
            {QStringLiteral("font"),
             with_objects ? plat::Value(shared[i % 4]) : plat::Value(QStringLiteral("Avenir Next 14"))},
            {QStringLiteral("tag"), with_objects ? plat::Value(own) : plat::Value(own->family)}};
        list.append(plat::ValueMap{{QStringLiteral("length"), 26}, {QStringLiteral("attributes"), attrs}});
    }
    return plat::ValueMap{{QStringLiteral("string"), QString(1 << 20, QLatin1Char('x'))},
                          {QStringLiteral("runs"), list}};
}

void BM_ArchiveLongText(benchmark::State& state) {
    const plat::Value v = long_runs(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::archived_data(v));
}
BENCHMARK(BM_ArchiveLongText)->Unit(benchmark::kMillisecond);

void BM_UnarchiveLongText(benchmark::State& state) {
    const QByteArray data = plat::archived_data(long_runs(true)).value();
    const QSet<QString> allowed{QStringLiteral("BenchStyle")};
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::unarchived_value(data, allowed));
    state.counters["archive_MB"] = double(data.size()) / (1 << 20);
}
BENCHMARK(BM_UnarchiveLongText)->Unit(benchmark::kMillisecond);

void BM_LongTextBaseline(benchmark::State& state) {
    const plat::Value v = long_runs(false);
    for (auto _ : state) {
        auto data = plat::property_list_data(v, plat::PropertyListFormat::Binary);
        benchmark::DoNotOptimize(plat::property_list_value(data.value()));
    }
}
BENCHMARK(BM_LongTextBaseline)->Unit(benchmark::kMillisecond);

// The command channel writes every answer; baseline: QJsonDocument on the
// same data (which neither escapes "/" nor refuses duplicate keys).
void BM_JsonRoundTrip(benchmark::State& state) {
    const plat::Value v = runs(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(plat::json_value(plat::json_data(v).value()));
}
BENCHMARK(BM_JsonRoundTrip)->Unit(benchmark::kMillisecond);

void BM_JsonRoundTripBaseline(benchmark::State& state) {
    QJsonArray list;
    for (int i = 0; i < 5000; ++i) {
        QJsonObject attrs{{QStringLiteral("custom_list"), i % 5},
                          {QStringLiteral("kern"), 0.5},
                          {QStringLiteral("font"), QStringLiteral("Avenir Next 14")}};
        list.append(QJsonObject{{QStringLiteral("location"), i * 40},
                                {QStringLiteral("length"), 40},
                                {QStringLiteral("attributes"), attrs}});
    }
    const QJsonDocument doc(QJsonObject{{QStringLiteral("string"), QString(200000, QLatin1Char('x'))},
                                        {QStringLiteral("runs"), list}});
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(doc.toJson(QJsonDocument::Compact)));
}
BENCHMARK(BM_JsonRoundTripBaseline)->Unit(benchmark::kMillisecond);

} // namespace
