#pragma once

// The fixture of the two-machine scenarios: two programs of one user on a
// fresh server of the backend the test names.

#include "tests/Vardelle/Sync/TwoMachines.h"

#include <QSet>

#include <gtest/gtest.h>

namespace two_machines {

// Two machines of one user on one server of the backend the test names;
// each scenario ends with `settle`, which records its outcome for the table.
class PairTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ensure_application();
        QString why;
        bool skip = false;
        server = SharedServer::make(GetParam(), why, skip);
        if (skip)
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(server) << why.toStdString();
        a = std::make_unique<Machine>("A");
        b = std::make_unique<Machine>("B");
        for (Machine* machine : {a.get(), b.get()})
            machine->on_failure = [](const QString& what) { ADD_FAILURE() << what.toStdString(); };
        // The second machine joins once the first one's welcome notes are on
        // the server, as a second machine of a user does.
        start(*a);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(eventually([&] {
            const auto notes = a->library().size();
            return notes > 0 && server->note_count(SharedServer::user(0)) >= int(notes);
        })) << a->output().toStdString();
        start(*b);
    }
    void TearDown() override {
        std::printf("\nscenario × %s\n", backend_name(GetParam()));
        for (const auto& [scenario, outcome] : outcomes)
            std::printf("  %-44s %s\n", scenario.c_str(), outcome.c_str());
        std::fflush(stdout);
        if (a)
            a->stop();
        if (b)
            b->stop();
    }

    void start(Machine& machine, const QStringList& more = {}, const QString& user = SharedServer::user(0)) {
        ASSERT_TRUE(machine.start(server->arguments(user) + more, *server))
            << machine.name().toStdString() << " did not start:\n"
            << machine.output().toStdString();
    }

    // Both libraries alike and every listed note with a file on both sides;
    // the notes `ignored` names are left out of the comparison.
    bool converged(QStringList* why = nullptr, const QSet<QString>& ignored = {}) {
        Library left = a->library();
        Library right = b->library();
        for (const QString& zguid : ignored) {
            left.erase(zguid);
            right.erase(zguid);
        }
        QStringList found = differences(left, right);
        if (found.isEmpty()) {
            const QStringList on_a = a->note_files();
            const QStringList on_b = b->note_files();
            for (const auto& [zguid, note] : left)
                if (!on_a.contains(zguid) || !on_b.contains(zguid))
                    found << "no note file for " + zguid + " (" + note.title + ")";
        }
        if (why)
            *why = found;
        return found.isEmpty();
    }
    // Waits for convergence and records the scenario's outcome: converged,
    // or what stayed apart.
    void settle(
        const std::string& scenario, const std::function<bool()>& nothing_lost = [] { return true; }) {
        QStringList why;
        const bool alike = eventually([&] { return converged() && nothing_lost(); }, 120);
        if (!alike)
            converged(&why);
        const bool kept = nothing_lost();
        outcomes.emplace_back(scenario, !kept ? "lost" : alike ? "converged" : "apart");
        EXPECT_TRUE(alike && kept) << scenario << ":\n"
                                   << why.join('\n').toStdString() << "\nA's notes:\n"
                                   << texts(*a).toStdString() << "B's notes:\n"
                                   << texts(*b).toStdString() << "A:\n"
                                   << a->output().right(4000).toStdString() << "\nB:\n"
                                   << b->output().right(4000).toStdString();
    }

    // Every note of `machine`: its zguid, flags and the start of its text.
    QString texts(Machine& machine) {
        QString found;
        for (const auto& [zguid, note] : machine.library())
            found += QStringLiteral("  %1%2 %3\n")
                         .arg(zguid.left(8), note.trashed ? QStringLiteral(" (trash)") : QString(),
                              machine.markdown(zguid).left(90).replace(u'\n', u' '));
        return found;
    }

    // The notes of `machine` whose text holds `words`.
    QStringList holding(Machine& machine, const QString& words) {
        QStringList found;
        for (const auto& [zguid, note] : machine.library())
            if (machine.markdown(zguid).contains(words))
                found << zguid;
        return found;
    }

    // A note that one side makes and changes, step by step, seen by the other.
    void changes_travel(Machine& from, Machine& to, const QString& title) {
        const QString zguid = from.create(title, "First words of " + title, {"trip"});
        ASSERT_FALSE(zguid.isEmpty());
        const auto seen = [&](const std::function<bool(const NoteView&)>& holds) {
            return eventually([&] {
                const Library there = to.library();
                const auto it = there.find(zguid);
                return it != there.end() && holds(it->second);
            });
        };
        EXPECT_TRUE(seen([&](const NoteView& n) { return n.tags.contains("trip"); })) << "create";
        from.ok({{"cmd", "set_markdown"}, {"zguid", zguid}, {"markdown", "# " + title + "\nSecond words"}});
        EXPECT_TRUE(eventually([&] { return to.markdown(zguid).contains("Second words"); })) << "edit";
        from.ok({{"cmd", "add_tag"}, {"zguid", zguid}, {"tag", "later"}});
        EXPECT_TRUE(seen([](const NoteView& n) { return n.tags.contains("later"); })) << "tag";
        // A colour no welcome note has: the note is the only one of it, in
        // the Trash too.
        from.ok({{"cmd", "set_color"}, {"zguid", zguid}, {"color", "brown"}});
        const QString colour = from.library()[zguid].color;
        EXPECT_EQ(colour, "brown");
        EXPECT_TRUE(seen([&](const NoteView& n) { return n.color == colour; })) << "colour";
        from.ok({{"cmd", "star"}, {"zguid", zguid}});
        EXPECT_TRUE(seen([](const NoteView& n) { return n.starred; })) << "star";
        from.ok({{"cmd", "trash"}, {"zguid", zguid}});
        EXPECT_TRUE(seen([&](const NoteView& n) { return n.trashed && n.color == colour; })) << "trash";
        from.ok({{"cmd", "trash"}, {"zguid", zguid}, {"trashed", false}});
        EXPECT_TRUE(seen([&](const NoteView& n) { return !n.trashed && n.color == colour; })) << "recover";
        EXPECT_EQ(from.library()[zguid].color, colour) << "the colour outlives the Trash";
    }

    std::unique_ptr<SharedServer> server;
    std::unique_ptr<Machine> a;
    std::unique_ptr<Machine> b;
    std::vector<std::pair<std::string, std::string>> outcomes;
};

} // namespace two_machines
