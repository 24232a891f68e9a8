/*
 * Lets a test change a store and watch how the table follows. make_notes() and change() commit a
 * transaction, the list monitor reports it to the controller, and NotesController counts the calls
 * it gets. show() has to run before the table can be inspected, since it hands over the store and
 * hosts the view.
 */
#pragma once

// A table view controller over a real list monitor of a note store (notes
// sorted by title) in a temporary folder, hosted in a window.

#include "Vardelle/ViewKit/QVRTNDTableViewController.h"

#include "tests/Platform/Store/StoreTestSupport.h"
#include "tests/Vardelle/ViewKit/ViewKitTestSupport.h"

#include "Platform/Store/ListMonitor.h"
#include "tests/Support/ResultAssertions.h"

#include <QDir>

#include <functional>
#include <optional>

namespace viewkit_test {

class NotesController : public QVRTNDTableViewController {
public:
    // Set by show() before the view is hosted, because make_list_monitor() reads it.
    std::shared_ptr<plat::DataStack> stack;
    int began = 0;
    int inserted_told = 0;
    int applied = 0;
    int reloads = 0;

    std::shared_ptr<plat::ListMonitor> make_list_monitor() override {
        return stack->monitor_list(
            store_test::notes({}, {plat::SortDescriptor::asc(QStringLiteral("title"))}));
    }
    // These three only count, while reload() counts and then does the real work.
    void batch_began(QVRTNDTableMonitorUpdater&) override { ++began; }
    void object_inserted(QVRTNDTableMonitorUpdater&, QVRTNDSingleTableUpdater&) override { ++inserted_told; }
    void changes_applied(QVRTNDTableMonitorUpdater&, QVRTNDSingleTableUpdater&) override { ++applied; }
    void reload() override {
        ++reloads;
        QVRTNDTableViewController::reload();
    }
};

class NoteTableTest : public KitTest {
protected:
    NoteTableTest() = default;
    // The store's folder made from a template path ("…XXXXXX").
    explicit NoteTableTest(const QString& folder_template) {
        if (!folder_template.isEmpty())
            dir.emplace(folder_template);
    }
    void SetUp() override {
        KitTest::SetUp();
        // Without a template, or when the template's folder could not be made, a default temporary
        // folder is used.
        if (!dir || !dir->isValid())
            dir.emplace();
        ASSERT_TRUE(dir->isValid());
        stack = plat::DataStack::create(store_test::make_model(), queues);
        ASSERT_OK(stack->add_storage_sync({dir->filePath(QStringLiteral("Notes.sqlite"))}));
    }

    // Padded to four digits, 7 giving "note 0007", so that sorting by title is also sorting by
    // number up to 9999.
    static QString numbered(int i) { return QStringLiteral("note %1").arg(i, 4, 10, QLatin1Char('0')); }

    // `to` is not included: (0, 3) makes notes 0, 1 and 2, all in one batch.
    void make_notes(int from, int to) {
        change([&](plat::Transaction& t) {
            for (int i = from; i < to; ++i)
                t.create(QStringLiteral("VDLNote"))->set_value(QStringLiteral("title"), numbered(i));
        });
    }

    // One store transaction: one batch of the monitor.
    void change(const std::function<void(plat::Transaction&)>& body) {
        auto done = stack->perform_sync([&](plat::Transaction& t) -> plat::Result<void> {
            body(t);
            return {};
        });
        ASSERT_OK(done);
    }

    void show(plat::Size size = {300, 240}) { // four rows of 60 points
        notes->stack = stack;
        host(notes, size);
        notes->post_load_interface();
        drain();
    }

    // The title of the object a row view shows.
    static QString shown(const TNDRowView& view) {
        // The pointer form of any_cast gives null for an empty or differently typed value instead
        // of throwing.
        const auto* object = std::any_cast<plat::ObjectPtr>(&view.object);
        return object && *object ? store_test::str(*object, "title") : QString();
    }
    static plat::ObjectPtr shown_object(const TNDRowView& view) {
        const auto* object = std::any_cast<plat::ObjectPtr>(&view.object);
        return object ? *object : nullptr;
    }

    // Declared first and so destroyed last: the controller and the store are released before the
    // folder is removed.
    std::optional<QTemporaryDir> dir;
    std::shared_ptr<plat::ManualStoreQueues> queues = std::make_shared<plat::ManualStoreQueues>();
    std::shared_ptr<plat::DataStack> stack;
    std::shared_ptr<NotesController> notes = std::make_shared<NotesController>();
};

} // namespace viewkit_test
