/*
 * Checks guards that run a closing step when their scope is left, normally or by an exception.
 * Editing batches, undo groups and switched-off undo registration are each opened inside a block
 * that throws, and the state is inspected once the block has been unwound. Guards made from a null
 * manager are covered too.
 */
#include "Platform/Foundation/ScopeEnd.h"
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/TextStorage.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

struct ProcessedEdits : plat::TextStorageDelegate {
    int count = 0;
    void textStorage_didProcessEditing(plat::TextStorage&, unsigned, plat::Range, plat::Index) override {
        ++count;
    }
};

TEST(ScopeEndTest, AnEditingBatchLeftByAnExceptionIsClosedAndProcessedOnce) {
    plat::TextStorage storage(QStringLiteral("abc"));
    const auto edits = std::make_shared<ProcessedEdits>();
    storage.setDelegate(edits);
    EXPECT_THROW(
        {
            const auto batch = plat::editing_batch(storage);
            storage.replaceCharactersInRange({0, 1}, QStringLiteral("x"));
            storage.replaceCharactersInRange({1, 1}, QStringLiteral("y"));
            throw std::runtime_error("half-way");
        },
        std::runtime_error);
    EXPECT_EQ(storage.editingLevel(), 0);
    EXPECT_EQ(edits->count, 1) << "the two edits are reported together";
    // The first edit turns "abc" into "xbc" and the second, at location 1, gives "xyc": edits in a
    // batch change the string at once and only the report waits.
    EXPECT_EQ(storage.string(), "xyc");

    // Later edits are processed as they happen again.
    storage.replaceCharactersInRange({2, 1}, QStringLiteral("z"));
    EXPECT_EQ(edits->count, 2);
}

TEST(ScopeEndTest, TheFirstExceptionWinsAndAClosingExceptionOnItsOwnReachesTheCaller) {
    int ends = 0;
    const auto failing_end = [&] {
        // Counted before the throw, so the tests can tell that the step ran even where its
        // exception is dropped.
        ++ends;
        throw std::logic_error("end failed");
    };
    try {
        // This guard ends while "body failed" is unwinding. An exception escaping its destructor
        // then would call std::terminate, so it has to be held back.
        const plat::ScopeEnd end(failing_end);
        throw std::runtime_error("body failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "body failed");
    }
    EXPECT_EQ(ends, 1);

    // With no other exception in flight the destructor must let this one out, which a destructor
    // can do only when it is not noexcept.
    EXPECT_THROW({ const plat::ScopeEnd end(failing_end); }, std::logic_error);
    EXPECT_EQ(ends, 2);
}

TEST(ScopeEndTest, UndoGroupsAndRegistrationComeBackAfterAnException) {
    plat::UndoManager manager;
    EXPECT_THROW(
        {
            const auto group = plat::undo_group(&manager);
            const auto off = plat::undo_registration_off(&manager);
            EXPECT_EQ(manager.groupingLevel(), 1);
            EXPECT_FALSE(manager.isUndoRegistrationEnabled());
            throw std::runtime_error("half-way");
        },
        std::runtime_error);
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_TRUE(manager.isUndoRegistrationEnabled());

    // No manager: nothing to open or close.
    const auto group = plat::undo_group(nullptr);
    const auto off = plat::undo_registration_off(nullptr);
}

} // namespace
