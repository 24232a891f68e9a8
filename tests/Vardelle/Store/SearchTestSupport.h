/*
 * These helpers give a search test its own index and let it write rows and query them through
 * plain calls. SetUp builds the index in the temporary folder, and index() and search() then work
 * on that one engine. Both turn the engine's callback into a direct result, so they depend on the
 * callback having run by the time the engine call returns.
 */
#pragma once

#include "Platform/Store/SqlDatabase.h"
#include "Vardelle/Store/VDLSearchEngine.h"
#include "tests/Support/ResultAssertions.h"
#include "tests/Vardelle/Store/StoreTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vardelle_test {

// A full-text index of its own in a fresh folder.
class SearchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app_log().clear();
        ASSERT_TRUE(dir.isValid());
        engine.create_search_index(dir.path());
        ASSERT_TRUE(engine.search_db());
    }

    // Writes one note's row; fails the test on an error.
    void index(const QString& zguid, const QString& title, const QString& body, const QString& snippet = {}) {
        std::optional<plat::Error> error;
        // Told apart from the error, because an absent error alone would also fit a callback that
        // never ran.
        bool called = false;
        engine.add_to_search_index(NoteSearchIndexed(zguid, title, snippet, body),
                                   [&](const std::optional<plat::Error>& e) {
                                       called = true;
                                       error = e;
                                   });
        EXPECT_TRUE(called);
        // The message is built only when the check fails, which is just when error holds a value
        // to read.
        EXPECT_FALSE(error) << error->description.toStdString();
    }

    struct Found {
        QStringList zguids;
        std::optional<plat::Error> error;
        bool called = false;
    };
    Found search(const QString& text) {
        Found found;
        // The callback writes to a local by reference, so it must run before this method returns;
        // called stays false if it did not.
        engine.search_into_index(text,
                                 [&](const QStringList& zguids, const std::optional<plat::Error>& error) {
                                     found = {zguids, error, true};
                                 });
        return found;
    }

    // A second connection on the index file, to look at it or damage it.
    std::unique_ptr<plat::SqlDatabase> open_file() {
        auto db = std::make_unique<plat::SqlDatabase>();
        EXPECT_OK(
            db->open(dir.filePath(QStringLiteral("Search.sqlite")), plat::SqlDatabase::Mode::ReadWrite));
        return db;
    }

    QTemporaryDir dir;
    VDLSearchEngine engine;
};

} // namespace vardelle_test
