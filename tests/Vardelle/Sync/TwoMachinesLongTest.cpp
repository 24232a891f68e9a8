// The long runs of the two-machine scenarios (label "long"): a thousand
// notes each way, and a hundred kills of either program at random moments
// of a push or an install, on each backend. After every restart both sides
// converge and no acknowledged note is lost.

#include "tests/Vardelle/Sync/TwoMachinesFixture.h"

#include <QRandomGenerator>

namespace two_machines {

class TwoMachinesLongTest : public PairTest {};

TEST_P(TwoMachinesLongTest, AThousandNotesEachWay) {
    settle("first start");
    QStringList made;
    for (int i = 0; i < 1000; ++i) {
        made << a->create(QStringLiteral("A bulk %1").arg(i), QStringLiteral("Bulk text %1 of A").arg(i));
        made << b->create(QStringLiteral("B bulk %1").arg(i), QStringLiteral("Bulk text %1 of B").arg(i));
    }
    settle("1,000 notes each way", [&] {
        const Library on_a = a->library();
        const Library on_b = b->library();
        for (const QString& zguid : made)
            if (!on_a.count(zguid) || !on_b.count(zguid))
                return false;
        return true;
    });
}

TEST_P(TwoMachinesLongTest, KilledDuringPushAndInstall) {
    settle("first start");
    QStringList acknowledged;
    const int runs = qEnvironmentVariableIntValue("LARKSPAN_KILL_RUNS") > 0
                         ? qEnvironmentVariableIntValue("LARKSPAN_KILL_RUNS")
                         : 100;
    for (int run = 0; run < runs; ++run) {
        // The writer is killed during its push, or the reader during its
        // install of the writer's notes.
        const bool writer_dies = run % 2 == 0;
        Machine& writer = run % 4 < 2 ? *a : *b;
        Machine& reader = &writer == a.get() ? *b : *a;
        for (int i = 0; i < 3; ++i)
            acknowledged << writer.create(QStringLiteral("Kill %1 note %2").arg(run).arg(i), "Kept words");
        // Some moment within the push's debounce, its upload and the install.
        QThread::msleep(QRandomGenerator::global()->bounded(4000));
        Machine& victim = writer_dies ? writer : reader;
        victim.kill();
        start(victim);
    }
    settle(QStringLiteral("kill -9 during push and install (%1 runs)").arg(runs).toStdString(), [&] {
        const Library on_a = a->library();
        const Library on_b = b->library();
        for (const QString& zguid : acknowledged)
            if (!on_a.count(zguid) || !on_b.count(zguid))
                return false;
        return true;
    });
}

INSTANTIATE_TEST_SUITE_P(Backends, TwoMachinesLongTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

} // namespace two_machines
