// The rules that decide which version of a note survives a pull, row by row.
// The suite keeps the name it had among the pull's tests, which is why the
// table is a program of its own: in one program, gtest wants every test of a
// suite on the same fixture.

#include "Vardelle/Sync/VDLCloudConflicts.h"

#include <gtest/gtest.h>

namespace cloud_conflicts_test {

using Outcome = VDLCloudConflictOutcome;

TEST(CloudPullTest, TheDecisionTable) {
    VDLCloudRemoteNote remote;
    remote.modified = plat::Date(2'000.0);
    remote.device_id = "DEV-B";
    remote.vclock = {{"DEV-B", 2}};
    VDLCloudNoteSnapshot older;
    older.update_date = plat::Date(1'000.0);
    VDLCloudNoteSnapshot newer;
    newer.update_date = plat::Date(3'000.0);
    VDLCloudNoteSnapshot tie;
    tie.update_date = plat::Date(2'000.0);
    const auto meta_with = [](VDLCloudVClock clock) {
        VDLCloudRecordMeta meta;
        meta.vclock = std::move(clock);
        return meta;
    };
    const VDLCloudRecordMeta equal = meta_with({{"DEV-B", 2}});
    const VDLCloudRecordMeta behind = meta_with({{"DEV-B", 1}});
    const VDLCloudRecordMeta ahead = meta_with({{"DEV-B", 3}});
    const VDLCloudRecordMeta concurrent = meta_with({{"DEV-B", 1}, {"ME", 1}});
    struct Row {
        const char* name;
        const VDLCloudNoteSnapshot* local;
        const VDLCloudRecordMeta* meta;
        bool pending;
        bool same;
        bool from_me;
        Outcome expected;
        bool holds = false; // the note holds the remote's document, nothing else changed
    };
    const Row rows[] = {
        {"no local note", nullptr, &equal, false, false, false, Outcome::remote_wins},
        {"no meta, equal contents, local later", &newer, nullptr, false, true, false, Outcome::local_wins},
        {"no meta, equal contents, tie", &tie, nullptr, false, true, false, Outcome::remote_wins},
        // Mended: a lost state must not silently drop either version.
        {"no meta, contents differ, local later", &newer, nullptr, false, false, false,
         Outcome::local_wins_copy_remote},
        {"no meta, contents differ, remote later", &older, nullptr, false, false, false,
         Outcome::remote_wins_copy_local},
        {"equal clocks", &older, &equal, false, false, false, Outcome::in_sync},
        {"equal clocks, local edit pending", &older, &equal, true, false, false, Outcome::local_wins},
        {"same content", &older, &behind, false, true, false, Outcome::same_content},
        {"remote ahead", &older, &behind, false, false, false, Outcome::remote_wins},
        {"remote ahead, edit pending, remote later", &older, &behind, true, false, false,
         Outcome::remote_wins_copy_local},
        {"remote ahead, edit pending, tie", &tie, &behind, true, false, false,
         Outcome::remote_wins_copy_local},
        {"remote ahead, edit pending, local later", &newer, &behind, true, false, false,
         Outcome::local_wins_copy_remote},
        {"remote ahead, edit pending, written by me", &older, &behind, true, false, true,
         Outcome::local_wins},
        {"remote behind", &older, &ahead, false, false, false, Outcome::keep_local},
        {"remote behind, edit pending", &older, &ahead, true, false, false, Outcome::keep_local_resend},
        // Mended: an older record took the place of the newer one's change tag.
        {"remote behind, same content", &older, &ahead, false, true, false, Outcome::keep_local},
        {"remote behind, same content, edit pending", &older, &ahead, true, true, false,
         Outcome::keep_local_resend},
        {"concurrent, edit pending", &newer, &concurrent, true, false, false,
         Outcome::local_wins_copy_remote},
        // Mended: concurrent clocks keep the losing side even without an edit here.
        {"concurrent, nothing pending, local later", &newer, &concurrent, false, false, false,
         Outcome::local_wins_copy_remote},
        {"concurrent, nothing pending, remote later", &older, &concurrent, false, false, false,
         Outcome::remote_wins_copy_local},
        // Mended: an install of the remote version cut short, the note
        // dated as changed, was copied.
        {"remote ahead, edit pending, holds the remote's document", &newer, &behind, true, false, false,
         Outcome::remote_wins, true},
        {"concurrent, holds the remote's document", &older, &concurrent, true, false, false,
         Outcome::remote_wins, true},
        {"remote behind, holds the remote's document", &older, &ahead, true, false, false,
         Outcome::keep_local_resend, true},
        {"equal clocks, holds the remote's document", &older, &equal, false, false, false, Outcome::in_sync,
         true},
    };
    for (const Row& row : rows) {
        VDLCloudConflictInputs in;
        in.remote = &remote;
        in.local = row.local;
        in.meta = row.meta;
        in.pending_upsert = row.pending;
        in.same_content = row.same;
        in.holds_remote_document = row.holds;
        in.device_guid = row.from_me ? "DEV-B" : "ME";
        EXPECT_EQ(VDLCloudConflictResolver::decide(in), row.expected) << row.name;
    }
    EXPECT_EQ(VDLCloudConflictResolver::copy_title("Plan", "Studio"), "Plan (Conflicted Studio)");
    EXPECT_EQ(VDLCloudConflictResolver::copy_title("", ""), "Note (Conflicted another device)");
}

} // namespace cloud_conflicts_test
