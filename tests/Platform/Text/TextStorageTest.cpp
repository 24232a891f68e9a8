/*
 * Checks what a text storage reports about its edits, to whom and in which order. Each edit goes
 * through a real TextStorage, whose delegate and layout manager are recorders that write into one
 * shared Log; the tests then compare that log with the expected reports. An edit outside a batch
 * is reported at once, while edits between beginEditing and endEditing are merged into one report.
 * The callbacks can change the text themselves, which shows how far such late changes still
 * travel.
 */
#include "Platform/Text/TextStorage.h"

#include "TextModelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using plat::Index;
using plat::Range;
using plat::TextStorage;
using plat::TextStorageEditedAttributes;
using plat::TextStorageEditedCharacters;

namespace {

// One report, from the delegate or a layout manager.
struct Report {
    QString who;
    unsigned mask;
    // Counted in the text as it stands after the edit, so a pure deletion has length 0.
    Range range;
    // New length minus old length: "first" becoming "1st" gives -2.
    Index delta;
    friend bool operator==(const Report&, const Report&) = default;
};

// Lives in the namespace of Report so that googletest finds it by argument-dependent lookup and
// prints readable values when a comparison fails.
void PrintTo(const Report& r, std::ostream* os) {
    *os << r.who.toStdString() << " mask " << r.mask << " {" << r.range.location << ", " << r.range.length
        << "} delta " << r.delta;
}

// Both recorders append to the same list, which is what makes the order between delegate and
// layout manager visible.
struct Log {
    std::vector<Report> reports;
    std::vector<Range> invalidated;
};

class RecordingDelegate : public plat::TextStorageDelegate {
public:
    explicit RecordingDelegate(Log& log) : m_log(log) {}
    void textStorage_willProcessEditing(TextStorage& storage, unsigned mask, Range range,
                                        Index delta) override {
        // Recorded before the hook runs, so the entry shows the edit as it was before the hook
        // changed anything.
        m_log.reports.push_back({"will", mask, range, delta});
        if (on_will)
            on_will(storage);
    }
    void textStorage_didProcessEditing(TextStorage& storage, unsigned mask, Range range,
                                       Index delta) override {
        m_log.reports.push_back({"did", mask, range, delta});
        if (on_did)
            on_did(storage);
    }
    // Empty unless a test sets them; calling an empty std::function would throw, hence the checks
    // above.
    std::function<void(TextStorage&)> on_will;
    std::function<void(TextStorage&)> on_did;

private:
    Log& m_log;
};

class RecordingLayoutManager : public plat::TextStorageLayoutManager {
public:
    explicit RecordingLayoutManager(Log& log) : m_log(log) {}
    void processEditingForTextStorage(TextStorage&, unsigned mask, Range range, Index delta,
                                      Range invalidated) override {
        m_log.reports.push_back({"layout", mask, range, delta});
        m_log.invalidated.push_back(invalidated);
    }

private:
    Log& m_log;
};

struct TextStorageTest : ::testing::Test {
    void SetUp() override {
        // Assigned in place: recorders keep a reference to this member, so it may be emptied but
        // not moved elsewhere.
        log = {};
        storage = std::make_shared<TextStorage>(QStringLiteral("first line\nsecond line\nthird line\n"));
        delegate = std::make_shared<RecordingDelegate>(log);
        storage->setDelegate(delegate);
        // No other pointer to this layout manager is kept, so it lives on through the storage
        // alone.
        storage->addLayoutManager(std::make_shared<RecordingLayoutManager>(log));
    }
    // The three reports of one processed edit, in their required order. They are equal only when
    // no callback changes the text in between.
    std::vector<Report> reports_of(const unsigned mask, Range range, Index delta) {
        return {{"will", mask, range, delta}, {"did", mask, range, delta}, {"layout", mask, range, delta}};
    }
    // Declared before the storage and the delegate, so it is destroyed after the objects that
    // refer to it.
    Log log;
    std::shared_ptr<TextStorage> storage;
    std::shared_ptr<RecordingDelegate> delegate;
};

} // namespace

TEST_F(TextStorageTest, AnEditOutsideABatchIsProcessedAtOnceInOrder) {
    storage->replaceCharactersInRange({0, 5}, QStringLiteral("1st"));
    EXPECT_EQ(log.reports, reports_of(TextStorageEditedCharacters, {0, 3}, -2));
    EXPECT_EQ(log.invalidated, std::vector<Range>{Range(0, 9)}); // the whole first paragraph
    // Once processed, the edit is forgotten.
    EXPECT_EQ(storage->editedMask(), 0u);
    EXPECT_FALSE(storage->editedRange().found());
    EXPECT_EQ(storage->changeInLength(), 0);
}

TEST_F(TextStorageTest, ANestedBatchIsReportedOnceWithTheUnionOfItsEdits) {
    // "first line\nsecond line\nthird line\n" (34 characters)
    struct Row {
        const char* name;
        std::function<void(TextStorage&)> edits;
        unsigned mask;
        Range range;
        Index delta;
    } rows[] = {
        {"insert after an attribute change",
         [](TextStorage& s) {
             // The insert moves the attribute change from {20, 2} to {23, 2}; its union with {2,
             // 3} runs from 2 to 25, thus {2, 23}. The inner endEditing must not report anything
             // yet.
             s.addAttribute("k", 1, {20, 2});
             s.beginEditing();
             s.replaceCharactersInRange({2, 0}, "XYZ");
             s.endEditing();
         },
         TextStorageEditedAttributes | TextStorageEditedCharacters,
         {2, 23},
         3},
        {"a later edit before an earlier one moves it",
         [](TextStorage& s) {
             // The first edit leaves {30, 2}. Deleting six characters before it moves it to {24,
             // 2}, and the union with the deletion point 0 is {0, 26}; the lengths add up to 1 - 6
             // = -5.
             s.replaceCharactersInRange({30, 1}, "__");
             s.deleteCharactersInRange({0, 6});
         },
         TextStorageEditedCharacters,
         {0, 26},
         -5},
        {"a deletion that swallows an earlier edit",
         [](TextStorage& s) {
             // The replacement occupies {12, 6}, wholly inside the deleted 10 to 22, so only the
             // empty range at 10 is left. The delta is 4 - 12 = -8.
             s.replaceCharactersInRange({12, 2}, "abcdef");
             s.deleteCharactersInRange({10, 12});
         },
         TextStorageEditedCharacters,
         {10, 0},
         -8},
        {"two touching inserts",
         [](TextStorage& s) {
             s.replaceCharactersInRange({5, 0}, "ab");
             s.replaceCharactersInRange({7, 0}, "cd");
         },
         TextStorageEditedCharacters,
         {5, 4},
         4},
        {"attributes only",
         [](TextStorage& s) {
             // The union also spans the untouched characters between the changes: 0 to 33.
             s.setAttributes({{"k", 2}}, {0, 3});
             s.addAttribute("j", 1, {30, 3});
             s.removeAttribute("k", {2, 1});
         },
         TextStorageEditedAttributes,
         {0, 33},
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // googletest runs SetUp once per test, so each row calls it again to start from fresh text
        // and an empty log.
        SetUp();
        storage->beginEditing();
        r.edits(*storage);
        EXPECT_TRUE(log.reports.empty()) << "nothing is processed inside a batch";
        EXPECT_EQ(storage->editingLevel(), 1);
        // The merged range can already be read while the batch is open.
        EXPECT_EQ(storage->editedRange(), r.range);
        storage->endEditing();
        EXPECT_EQ(log.reports, reports_of(r.mask, r.range, r.delta));
    }
}

// Removing an attribute that no character holds changes nothing: no edit
// is reported, so the layout stays (a save clears its passing attributes
// over the whole text). Where some character holds it, the edit is reported.
TEST_F(TextStorageTest, RemovingAnAttributeNoCharacterHoldsReportsNoEdit) {
    storage->removeAttribute("absent", {0, storage->length()});
    EXPECT_TRUE(log.reports.empty());

    storage->addAttribute("k", 1, {12, 6});
    // Drops the reports of the preparing addAttribute, which was processed at once.
    log = {};
    storage->beginEditing();
    storage->removeAttribute("absent", {0, storage->length()});
    storage->removeAttribute("k", {0, storage->length()});
    storage->endEditing();
    // The range is the one passed to removeAttribute, not just the {12, 6} that held the
    // attribute.
    EXPECT_EQ(log.reports, reports_of(TextStorageEditedAttributes, {0, storage->length()}, 0));
    EXPECT_TRUE(storage->attribute("k", 12).is_null());
}

TEST_F(TextStorageTest, ChangesMadeWhileProcessingJoinTheEdit) {
    // The will-process delegate may still change the text: did-process and the
    // layout managers hear of both edits together.
    delegate->on_will = [](TextStorage& s) { s.addAttribute("fixed", 1, {0, 1}); };
    // "second" becomes "2nd" at {11, 3}. The hook then adds {0, 1}, so later listeners get the
    // union {0, 14} and a mask with both kinds of edit.
    storage->replaceCharactersInRange({11, 6}, QStringLiteral("2nd"));
    EXPECT_EQ(log.reports[0], (Report{"will", TextStorageEditedCharacters, {11, 3}, -3}));
    EXPECT_EQ(log.reports[1], (Report{"did", 3, {0, 14}, -3}));
    EXPECT_EQ(log.reports[2], (Report{"layout", 3, {0, 14}, -3}));
    ASSERT_EQ(log.reports.size(), 3u);

    // Changes made in did-process reach the layout managers only, without a
    // second round of processing.
    log = {};
    // Left in place, this hook would add its attribute edit to the did report, which is expected
    // to show characters only.
    delegate->on_will = nullptr;
    delegate->on_did = [](TextStorage& s) { s.addAttribute("late", 1, {25, 2}); };
    storage->replaceCharactersInRange({0, 0}, QStringLiteral("#"));
    ASSERT_EQ(log.reports.size(), 3u);
    EXPECT_EQ(log.reports[1], (Report{"did", TextStorageEditedCharacters, {0, 1}, 1}));
    // {0, 1} joined with the late {25, 2} ends at 27.
    EXPECT_EQ(log.reports[2], (Report{"layout", 3, {0, 27}, 1}));
}

TEST_F(TextStorageTest, DelegateAndLayoutManagersAreOptionalAndOwnedAsDocumented) {
    // The delegate is held weakly; layout managers strongly and once each.
    delegate.reset();
    // With the test's own pointer gone the delegate has died, so just the layout manager reports.
    storage->replaceCharactersInRange({0, 1}, QStringLiteral("F"));
    EXPECT_EQ(log.reports, (std::vector<Report>{{"layout", TextStorageEditedCharacters, {0, 1}, 0}}));

    auto extra = std::make_shared<RecordingLayoutManager>(log);
    storage->addLayoutManager(extra);
    storage->addLayoutManager(extra);
    // The fixture's manager plus extra, counted once although added twice; a single removal
    // therefore takes it out.
    EXPECT_EQ(storage->layoutManagers().size(), 2u);
    storage->removeLayoutManager(extra);
    EXPECT_EQ(storage->layoutManagers().size(), 1u);
    EXPECT_EQ(storage->string(), QStringLiteral("First line\nsecond line\nthird line\n"));
}
