/*
 * Exercises the creation of system labels at two levels: as direct calls inside a transaction, and
 * as the work of a start operation on an operation queue. The direct tests optionally pass in a
 * strings table, then read the stored labels back in creation order. The operation tests make a
 * file store the default one, pump the main queue until the operation has finished, and judge it
 * by what its complete block recorded.
 */
#include "Vardelle/Store/VDLStartOperation.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Store/StoreError.h"
#include "Vardelle/Store/VDLInitUtility.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace vardelle_test;

struct Expected {
    QString name;
    int kind;
    QString image_name;
    int hidden;
};

// The order of the rows counts, because the first test compares row i with the i-th stored label.
// The unique name has no column: it is expected to be the lower-case name, so "Notes" gives
// "notes".
const QList<Expected> kSystemLabels = {
    {"Notes", 100, "all", 0}, {"Recents", 30, "new", 0}, {"Trash", 20, "trash", 0}, {"Star", 60, "star", 1}};

class FirstLaunchTest : public LabelFixture {
protected:
    void create_system_labels(const plat::Bundle* strings = nullptr) {
        in_transaction([&](plat::Transaction& t) {
            auto made = strings ? VDLInitUtility::create_system_labels(t, *strings)
                                : VDLInitUtility::create_system_labels(t);
            ASSERT_OK(made);
        });
    }

    // A strings table of one language, in a folder of its own.
    std::unique_ptr<plat::Bundle> strings(const QString& language, const QString& table_text) {
        // For "fr" the table lands in Strings/fr/fr.lproj/Localizable.strings, while the bundle is
        // rooted one level higher, at Strings/fr.
        const QString folder = dir.filePath(QStringLiteral("Strings/") + language);
        EXPECT_TRUE(QDir().mkpath(folder + u'/' + language + QStringLiteral(".lproj")));
        QFile file(folder + u'/' + language + QStringLiteral(".lproj/Localizable.strings"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(table_text.toUtf8());
        // Closing flushes the text to disk before the bundle is pointed at the folder.
        file.close();
        auto bundle = std::make_unique<plat::Bundle>(QStringList{folder});
        bundle->set_preferred_localizations({language});
        return bundle;
    }
};

TEST_F(FirstLaunchTest, AnEmptyStoreGetsTheFourSystemLabelsOnce) {
    create_system_labels();
    const auto first = stored_labels();
    // Stops the test on a wrong count, since the loop indexes both lists by the same i.
    ASSERT_EQ(first.size(), kSystemLabels.size());
    for (qsizetype i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(kSystemLabels[i].name.toStdString());
        EXPECT_EQ(first[i]->name(), kSystemLabels[i].name) << "created in this order";
        EXPECT_EQ(first[i]->unique_name(), kSystemLabels[i].name.toLower());
        EXPECT_EQ(first[i]->label_typex(), kSystemLabels[i].kind);
        EXPECT_EQ(first[i]->image_name(), kSystemLabels[i].image_name);
        EXPECT_EQ(first[i]->hidden(), kSystemLabels[i].hidden);
        EXPECT_EQ(first[i]->order(), 0);
        EXPECT_EQ(first[i]->entity().name(), "VDLLabel");
    }

    // A later launch finds them all and changes nothing.
    clock.advance_seconds(60);
    // The clock now stands 60 seconds later; at an unchanged time, a rewritten label could carry
    // the same update date as an untouched one.
    create_system_labels();
    const auto second = stored_labels();
    ASSERT_EQ(second.size(), first.size());
    for (qsizetype i = 0; i < second.size(); ++i) {
        EXPECT_EQ(second[i]->zguid(), first[i]->zguid());
        EXPECT_EQ(second[i]->update_date(), first[i]->update_date()) << "not even touched";
    }
}

TEST_F(FirstLaunchTest, OnlyTheMissingKindsAreCreated) {
    // The name differs from "Trash" on purpose: only the kind matches, so a lookup by name would
    // add a fifth label.
    in_transaction(
        [&](plat::Transaction& t) { make_label(t, label_type::trash, QStringLiteral("Bin"), 0, 7); });
    create_system_labels();
    QStringList names;
    for (const auto& label : stored_labels())
        names << label->name();
    // Bin was stored first; the other three follow in table order, with the Trash row left out.
    EXPECT_EQ(names, QStringList({"Bin", "Notes", "Recents", "Star"}));
    const auto bin = stored_label("Bin");
    EXPECT_EQ(bin->order(), 7) << "the existing Trash label is kept as it is";
    EXPECT_EQ(bin->unique_name(), "bin");
}

TEST_F(FirstLaunchTest, NamesAreLocalisedOnceAndNeverRenamed) {
    const auto french = strings("fr", QStringLiteral("\"Notes\" = \"Carnets\";\n\"Star\" = \"Étoile\";\n"));
    create_system_labels(french.get());
    // Calling value(0) on an empty list gives a null pointer, which the next line catches before
    // it is dereferenced.
    const auto notes = stored_labels().value(0);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->name(), "Carnets");
    EXPECT_EQ(notes->unique_name(), "carnets");
    EXPECT_EQ(stored_label("Étoile")->unique_name(), "étoile");
    EXPECT_TRUE(stored_label("Trash")) << "a text without translation keeps its key";

    // This table offers another word for Notes, but all four kinds already exist, so "Carnets"
    // must survive and the count stay at 4.
    const auto german = strings("de", QStringLiteral("\"Notes\" = \"Notizen\";\n"));
    create_system_labels(german.get());
    EXPECT_EQ(stored_labels().size(), 4);
    EXPECT_EQ(stored_labels().value(0)->name(), "Carnets");
}

// The start operation against a store on its real queues: the main queue is
// pumped until the operation has finished.
class StartOperationTest : public LabelFixture {
protected:
    // The operation is constructed without arguments, so the store reaches it through the default
    // stack; the storage is added synchronously to be ready before that.
    void SetUp() override {
        LabelFixture::SetUp();
        stack = plat::DataStack::create(vardelle_model());
        auto added = stack->add_storage_sync({dir.filePath(QStringLiteral("Database/Start.sqlite"))});
        ASSERT_OK(added);
        plat::DataStack::set_default_stack(stack);
    }

    // Runs the start operation; answers what its complete block saw.
    struct Seen {
        bool child_finished = false;
        // Stays -1 when no count was taken, which keeps that case apart from a store holding 0
        // labels.
        qsizetype labels = -1;
        std::optional<plat::Error> error;
    };
    Seen run_start() {
        Seen seen;
        auto start = std::make_shared<VDLStartOperation>();
        start->set_complete_block([&](QVRBaseOperation& op) {
            const auto children = op.children_ops();
            // The size is tested first, so front() is never called on an empty list.
            seen.child_finished = children.size() == 1 && children.front()->isFinished();
            seen.error = op.error();
            if (plat::DataStack::default_stack())
                seen.labels = stored_labels().size();
        });
        // A failing child ends the operation on the sub-queue's thread: wake
        // the main queue so that the wait below looks again.
        start->set_end_block([](QVRBaseOperation&) { plat::MainQueue::shared().async([] {}); });
        plat::OperationQueue queue;
        queue.add_operation(start);
        // Waiting by pumping lets main queue work run on this thread meanwhile; the blocks write
        // into the local `seen`, so the wait has to come before the return.
        EXPECT_TRUE(plat::MainQueue::shared().run_until([&] { return start->isFinished(); }));
        EXPECT_FALSE(start->result()) << "finishes without a result";
        return seen;
    }
};

TEST_F(StartOperationTest, FinishesAfterItsChildHasMadeTheLabels) {
    const Seen seen = run_start();
    EXPECT_TRUE(seen.child_finished);
    EXPECT_FALSE(seen.error);
    EXPECT_EQ(seen.labels, 4) << "the labels are saved before the start operation ends";
}

TEST_F(StartOperationTest, FinishesWithTheErrorOfAFailedChild) {
    // Only the default is cleared: the fixture still holds its stack, and the complete block skips
    // the label count.
    plat::DataStack::set_default_stack(nullptr); // the child's transaction cannot start
    const Seen seen = run_start();
    // A child that failed still counts as finished, so its parent can end and pass the error on.
    EXPECT_TRUE(seen.child_finished);
    ASSERT_TRUE(seen.error);
    EXPECT_EQ(seen.error->code, int(plat::StoreError::NoStorage));
}

} // namespace
