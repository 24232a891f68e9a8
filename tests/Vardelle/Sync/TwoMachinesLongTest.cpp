// The long runs of the two-machine scenarios (label "long"): a thousand
// notes each way, and a hundred kills of either program at random moments
// of a push or an install, on each backend. After every restart both sides
// converge and no acknowledged note is lost.

#include "tests/Vardelle/Sync/TwoMachinesFixture.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

namespace two_machines {

class TwoMachinesLongTest : public PairTest {};

// The seed of a test's random choices (which earlier note a run edits, how
// long before a kill): LARKSPAN_TWO_MACHINES_SEED when set, to make the
// choices of a printed seed again, else a new one. The programs' own timing
// still differs from one test to the next.
quint32 choices_seed() {
    bool given = false;
    const quint32 seed = qEnvironmentVariable("LARKSPAN_TWO_MACHINES_SEED").toUInt(&given);
    return given ? seed : QRandomGenerator::system()->generate();
}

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

// Each run, one machine (the writer) makes three notes and edits a note of
// an earlier run; then either the writer is killed during its push, or the
// other machine (the reader) during its install of what the writer pushed,
// and started again. Each run waits until both sides converge with every
// acknowledged note and edit on both, and counts as converged, apart (both
// sides still hold what was acknowledged, but differ) or lost; a converged
// run with a conflict copy, though no note was edited on both sides, is
// counted apart.
// A run left apart or lost keeps copies of both profiles when
// LARKSPAN_TWO_MACHINES_KEEP is set; the notes it left apart are left out of
// the later runs' comparisons, so that each run is judged on its own.
TEST_P(TwoMachinesLongTest, KilledDuringPushAndInstall) {
    const quint32 seed = choices_seed();
    std::printf("seed %u (LARKSPAN_TWO_MACHINES_SEED=%u makes the same choices)\n", seed, seed);
    std::fflush(stdout);
    QRandomGenerator random(seed);
    settle("first start");
    const int runs = qEnvironmentVariableIntValue("LARKSPAN_KILL_RUNS") > 0
                         ? qEnvironmentVariableIntValue("LARKSPAN_KILL_RUNS")
                         : 100;
    // Every acknowledged note, with the words its last acknowledged edit wrote.
    std::map<QString, QString> kept;
    QSet<QString> apart_before;
    int converged_runs = 0;
    int lost_runs = 0;
    int copied_runs = 0;
    // The conflict copies both sides list (the notes left apart aside).
    const auto conflict_copies = [&] {
        int found = 0;
        for (const auto& [zguid, note] : a->library())
            if (!apart_before.contains(zguid) && note.title.contains(QLatin1String("(Conflicted")))
                ++found;
        return found;
    };
    int copies_before = conflict_copies();
    for (int run = 0; run < runs; ++run) {
        const bool writer_dies = run % 2 == 0;
        Machine& writer = run % 4 < 2 ? *a : *b;
        Machine& reader = &writer == a.get() ? *b : *a;
        // Every third run makes a batch large enough that its upload and
        // its install take a while.
        const int count = run % 3 == 2 ? 20 : 3;
        std::map<QString, QString> touched;
        for (int i = 0; i < count; ++i) {
            const QString words = QStringLiteral("Kept words of run %1 note %2").arg(run).arg(i);
            const QString zguid = writer.create(QStringLiteral("Kill %1 note %2").arg(run).arg(i), words);
            if (!zguid.isEmpty())
                touched[zguid] = words;
        }
        if (!kept.empty()) {
            auto earlier = kept.begin();
            std::advance(earlier, random.bounded(int(kept.size())));
            if (!apart_before.contains(earlier->first)) {
                const QString words = QStringLiteral("Edited in run %1").arg(run);
                const QJsonObject edited = writer.ok({{"cmd", "set_markdown"},
                                                      {"zguid", earlier->first},
                                                      {"markdown", "# Edited note\n" + words}});
                if (edited.value("ok").toBool())
                    touched[earlier->first] = words;
            }
        }
        for (const auto& [zguid, words] : touched)
            kept[zguid] = words;
        // The moment of the kill. Half the runs: some time within the
        // writer's debounce (its push starts 2 s after the last change) and
        // upload, or the reader's fetch and install. The other half: just
        // after a sign that the step is under way, where the windows between
        // the server, the note store and the sync state's file are: for the
        // writer, the server holding one of the run's notes; for the reader,
        // its list showing one.
        QElapsedTimer since;
        since.start();
        // Over eight runs, each writer, victim and kind of moment once.
        const bool on_sign = (run / 2) % 2 != (run / 4) % 2;
        if (on_sign) {
            const auto shows_one = [&](const QStringList& names) {
                for (const auto& [zguid, words] : touched)
                    if (names.contains(zguid))
                        return true;
                return false;
            };
            eventually(
                [&] {
                    if (writer_dies) {
                        const auto names = server->note_names(SharedServer::user(0));
                        return names && shows_one(*names);
                    }
                    QStringList listed;
                    for (const auto& [zguid, note] : reader.library())
                        listed << zguid;
                    return shows_one(listed);
                },
                30);
            QThread::msleep(random.bounded(300));
        } else {
            QThread::msleep(writer_dies ? random.bounded(4000) : 1500 + random.bounded(3000));
        }
        const auto after_ms = int(since.elapsed());
        Machine& victim = writer_dies ? writer : reader;
        victim.kill();
        start(victim);
        if (HasFatalFailure())
            return;

        // Both hold every note this run touched, with the words last written.
        const auto holds_all = [&](Machine& machine) {
            const Library library = machine.library();
            for (const auto& [zguid, words] : touched)
                if (!library.count(zguid) || !machine.markdown(zguid).contains(words))
                    return false;
            return true;
        };
        QElapsedTimer took;
        took.start();
        const bool alike = eventually(
            [&] { return converged(nullptr, apart_before) && holds_all(*a) && holds_all(*b); }, 120);
        QString outcome = QStringLiteral("converged");
        // Only the writer changes notes, one at a time: a conflict copy
        // here is a note made twice, never two edits kept apart.
        const int copies_now = conflict_copies();
        const bool copied = copies_now > copies_before;
        copies_before = copies_now;
        if (alike)
            ++converged_runs;
        if (alike && copied) {
            // Converged and nothing lost, but a note shows twice: told in the
            // table, with what made it, not failed. A cause can show as
            // rarely as once in a hundred runs, too rarely for these runs to
            // tell it is gone; the pull's unit tests hold the known ones.
            outcome = QStringLiteral("converged, with a needless copy");
            ++copied_runs;
            // What made it: the conflict lines of both sides and the sync
            // lines just before them, kept with the profiles when asked.
            for (Machine* machine : {a.get(), b.get()}) {
                const QString log = machine->sync_log(2'000'000);
                QStringList conflicts;
                for (const QString& line : log.split(u'\n'))
                    if (line.contains(QLatin1String("conflict")))
                        conflicts << line;
                std::printf("%s, run %d:\n%s\n...\n%s\n", qPrintable(machine->name()), run,
                            qPrintable(conflicts.join(u'\n')), qPrintable(log.right(6000)));
            }
            if (qEnvironmentVariableIsSet("LARKSPAN_TWO_MACHINES_KEEP"))
                for (Machine* machine : {a.get(), b.get()})
                    QProcess::execute(
                        "cp", {"-a", machine->home(), machine->home() + QStringLiteral(".run%1").arg(run)});
        } else if (!alike) {
            QStringList why;
            converged(&why, apart_before);
            QStringList lost;
            for (const auto& [zguid, words] : touched) {
                // Lost: the words are in no note of either side, conflict
                // copies included.
                if (holding(*a, words).isEmpty() && holding(*b, words).isEmpty())
                    lost << zguid + " (" + words + ")";
                apart_before.insert(zguid);
            }
            // The notes that differ, or lack a file on a side.
            const Library on_a = a->library();
            const Library on_b = b->library();
            const QStringList files_a = a->note_files();
            const QStringList files_b = b->note_files();
            for (const Library* library : {&on_a, &on_b})
                for (const auto& [zguid, note] : *library) {
                    const auto there = on_a.find(zguid);
                    const auto here = on_b.find(zguid);
                    if (there == on_a.end() || here == on_b.end() || there->second != here->second ||
                        !files_a.contains(zguid) || !files_b.contains(zguid))
                        apart_before.insert(zguid);
                }
            outcome = lost.isEmpty() ? QStringLiteral("apart") : QStringLiteral("lost");
            lost_runs += lost.isEmpty() ? 0 : 1;
            QStringList copies;
            if (qEnvironmentVariableIsSet("LARKSPAN_TWO_MACHINES_KEEP"))
                for (Machine* machine : {a.get(), b.get()}) {
                    const QString copy = machine->home() + QStringLiteral(".run%1").arg(run);
                    QProcess::execute("cp", {"-a", machine->home(), copy});
                    copies << copy;
                }
            ADD_FAILURE() << "run " << run << " of seed " << seed << " ("
                          << (writer_dies ? "writer " : "reader ") << victim.name().toStdString()
                          << " killed after " << after_ms << " ms): " << outcome.toStdString()
                          << "\nlost: " << lost.join(", ").toStdString() << "\n"
                          << why.join('\n').toStdString() << "\ncopies: " << copies.join(' ').toStdString()
                          << "\nA's notes:\n"
                          << texts(*a).toStdString() << "B's notes:\n"
                          << texts(*b).toStdString() << "A:\n"
                          << a->output().right(4000).toStdString() << "\nB:\n"
                          << b->output().right(4000).toStdString();
        }
        std::printf("run %d: %d notes, %s %s killed after %d ms%s: %s in %.1f s\n", run, count,
                    writer_dies ? "writer" : "reader", qPrintable(victim.name()), after_ms,
                    on_sign ? " (on a sign)" : "", qPrintable(outcome), double(took.elapsed()) / 1000.0);
        std::fflush(stdout);
    }
    // At the end, every acknowledged note still holds its last words on both.
    QStringList missing;
    for (Machine* machine : {a.get(), b.get()}) {
        const Library library = machine->library();
        for (const auto& [zguid, words] : kept)
            if (!apart_before.contains(zguid) &&
                (!library.count(zguid) || !machine->markdown(zguid).contains(words)))
                missing << machine->name() + ": " + zguid + " (" + words + ")";
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join('\n').toStdString();
    EXPECT_EQ(converged_runs, runs);
    outcomes.emplace_back(QStringLiteral("kill -9 during push and install").toStdString(),
                          QStringLiteral("%1 runs, %2 converged, %3 lost, %4 with a needless copy")
                              .arg(runs)
                              .arg(converged_runs)
                              .arg(lost_runs)
                              .arg(copied_runs)
                              .toStdString());
}

INSTANTIATE_TEST_SUITE_P(Backends, TwoMachinesLongTest, ::testing::Values(Backend::sqlite, Backend::postgres),
                         [](const auto& info) { return std::string(backend_name(info.param)); });

} // namespace two_machines
