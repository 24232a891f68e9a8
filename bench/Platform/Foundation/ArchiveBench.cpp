// Baselines do the same work: the least any archive of the same values
// costs, one walk of the tree out to bytes and one back.
//
// Opening and saving a note archives its text: a string plus runs of
// attribute dictionaries whose values are shared objects (fonts, colours).
// Baseline (the floor under any archive format): the same runs, objects
// replaced by strings, written by one walk of the tree into a tagged binary
// stream and read back by one walk, with no format rules, checks or object
// table. A binary property list through the general property-list writer is
// measured beside it for reference; it is not a floor, as it builds a tree
// of its own first.
#include "Platform/Foundation/Coder.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Foundation/PropertyList.h"

#include <QBuffer>
#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

// The floor codec: a kind byte, then the value (strings as UTF-16, arrays
// and dictionaries as a count and their members).
void write_floor(QDataStream& out, const plat::Value& v) {
    if (const QString* string = v.string_if()) {
        out << quint8(1);
        out.writeBytes(reinterpret_cast<const char*>(string->utf16()), uint(string->size() * 2));
    } else if (const plat::ValueList* list = v.array_if()) {
        out << quint8(2) << quint32(list->size());
        for (const plat::Value& item : *list)
            write_floor(out, item);
    } else if (const plat::ValueMap* map = v.dictionary_if()) {
        out << quint8(3) << quint32(map->size());
        for (auto it = map->begin(); it != map->end(); ++it) {
            out.writeBytes(reinterpret_cast<const char*>(it.key().utf16()), uint(it.key().size() * 2));
            write_floor(out, it.value());
        }
    } else if (v.is_integer()) {
        out << quint8(4) << qint64(v.to_integer());
    } else {
        out << quint8(5) << v.to_real();
    }
}

QString read_floor_string(QDataStream& in) {
    quint32 bytes = 0;
    in >> bytes;
    QString s(qsizetype(bytes / 2), Qt::Uninitialized);
    in.readRawData(reinterpret_cast<char*>(s.data()), int(bytes));
    return s;
}

plat::Value read_floor(QDataStream& in) {
    quint8 kind = 0;
    in >> kind;
    switch (kind) {
    case 1:
        return read_floor_string(in);
    case 2: {
        quint32 count = 0;
        in >> count;
        plat::ValueList list;
        list.reserve(count);
        for (quint32 i = 0; i < count; ++i)
            list.append(read_floor(in));
        return list;
    }
    case 3: {
        quint32 count = 0;
        in >> count;
        plat::ValueMap map;
        for (quint32 i = 0; i < count; ++i) {
            const QString key = read_floor_string(in);
            map.insert(key, read_floor(in));
        }
        return map;
    }
    case 4: {
        qint64 n = 0;
        in >> n;
        return plat::Value(n);
    }
    default: {
        double d = 0;
        in >> d;
        return plat::Value(d);
    }
    }
}

plat::Value floor_round_trip(const plat::Value& v) {
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        write_floor(out, v);
    }
    QDataStream in(bytes);
    return read_floor(in);
}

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

void BM_ArchiveRoundTripFloor(benchmark::State& state) {
    const plat::Value v = runs(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(floor_round_trip(v));
    if (!(floor_round_trip(v) == v))
        state.SkipWithError("the floor codec did not read back what it wrote");
}
BENCHMARK(BM_ArchiveRoundTripFloor)->Unit(benchmark::kMillisecond);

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

void BM_LongTextFloor(benchmark::State& state) {
    const plat::Value v = long_runs(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(floor_round_trip(v));
}
BENCHMARK(BM_LongTextFloor)->Unit(benchmark::kMillisecond);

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
