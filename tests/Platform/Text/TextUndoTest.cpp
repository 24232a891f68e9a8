// Undo and redo of text edits the way the editor records them: each edit
// replaces a range inside one editing batch and registers the replacement
// that puts the old text back, which in turn registers the opposite.
#include "Platform/Foundation/UndoManager.h"
#include "Platform/Text/TextStorage.h"

#include "TextModelTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using plat::AttributeDictionary;
using plat::AttributedString;
using plat::Range;
using plat::TextStorage;
using plat::UndoManager;
using plat::Value;

namespace {

// Performs one edit and registers its inverse. Replacing {3, 4} by one character registers "put
// the four old characters back over {3, 1}"; running that goes through this function again and
// registers the way forward, which is how redo comes about. The undo manager is captured by
// reference and must outlive its registered actions.
void replace_recorded(UndoManager& undo, const std::shared_ptr<TextStorage>& storage, Range range,
                      const AttributedString& replacement) {
    // Has to be read before the replacement, while the old text is still there.
    const AttributedString previous = storage->attributedSubstringFromRange(range);
    const Range after{range.location, replacement.length()};
    // A weak pointer keeps the registered action from owning the storage it edits.
    std::weak_ptr<TextStorage> weak = storage;
    undo.registerUndoWithTarget(storage, [&undo, weak, after, previous](TextStorage&) {
        replace_recorded(undo, weak.lock(), after, previous);
    });
    storage->beginEditing();
    storage->replaceCharactersInRange(range, replacement);
    storage->endEditing();
}

// An attribute change recorded as the replacement of the range by itself
// with the attribute added.
void add_attribute_recorded(UndoManager& undo, const std::shared_ptr<TextStorage>& storage,
                            const QString& key, const Value& value, Range range) {
    plat::MutableAttributedString changed(storage->attributedSubstringFromRange(range));
    changed.addAttribute(key, value, {0, changed.length()});
    replace_recorded(undo, storage, range, changed);
}

} // namespace

TEST(TextUndoTest, RandomEditsUndoAndRedoToExactlyTheTextsOfTheirHistory) {
    // A fixed seed repeats the same sequence of edits, so a failing step can be reached again.
    std::mt19937 engine(7);
    // Gives 0 to n - 1, so n must be at least 1.
    auto below = [&engine](int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine); };
    auto storage = std::make_shared<TextStorage>(QStringLiteral("Notes\nfirst line\n"),
                                                 AttributeDictionary{{"font", "body"}});
    UndoManager undo;
    // history[position] is the text after `position` edits.
    std::vector<AttributedString> history{*storage};
    std::size_t position = 0;

    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const int choice = below(10);
        // Undo is drawn three times in ten. At position 0 those draws fall through to redo, and to
        // a new edit when nothing can be redone.
        if (choice < 3 && position > 0) {
            undo.undo();
            --position;
        } else if (choice < 5 && position + 1 < history.size()) {
            undo.redo();
            ++position;
        } else {
            const plat::Index length = storage->length();
            const plat::Index a = below(int(length) + 1);
            // Cut off at the end of the text: with length 17, a = 15 and a draw of 4, the range is
            // {15, 2}. Empty ranges occur too and still count as a step.
            const plat::Index b = std::min<plat::Index>(length, a + below(6));
            const Range r{a, b - a};
            switch (below(3)) {
            case 0:
                replace_recorded(
                    undo, storage, r,
                    AttributedString(QString(below(3), u'x'), {{"font", "body"}, {"custom_tag", below(2)}}));
                break;
            case 1:
                add_attribute_recorded(undo, storage, QStringLiteral("custom_heading"), below(3), r);
                break;
            default:
                replace_recorded(undo, storage, r, AttributedString());
                break;
            }
            // Drops the texts that could have been redone. At position 3 of six entries, 0 to 3
            // are kept, the new text becomes entry 4 and position is 4.
            history.resize(++position);
            history.push_back(*storage);
            // A new edit ends what could be redone.
            ASSERT_FALSE(undo.canRedo());
        }
        // Checked after every step, so a wrong inverse shows up where it is first run.
        ASSERT_EQ(AttributedString(*storage), history[position]);
    }
}

TEST(TextUndoTest, AGroupOfEditsIsOneStep) {
    auto storage = std::make_shared<TextStorage>(QStringLiteral("- item"));
    const AttributedString before = *storage;
    UndoManager undo;
    undo.beginUndoGrouping();
    // Replaces "- " by two characters, so "item" stays at 2 and the next edit can cover the whole
    // text.
    replace_recorded(undo, storage, {0, 2}, AttributedString("\uFFFC\t", {{"custom_list", 1}}));
    add_attribute_recorded(undo, storage, "custom_unordered_list", 1, {0, storage->length()});
    undo.setActionName("List");
    undo.endUndoGrouping();
    const AttributedString after = *storage;
    EXPECT_EQ(text_test::runs(after),
              "\uFFFC\t{custom_list=1,custom_unordered_list=1}|item{custom_unordered_list=1}");

    // One call must take back both edits, and the action name moves over to the redo side with
    // them.
    undo.undo();
    EXPECT_EQ(AttributedString(*storage), before);
    EXPECT_EQ(undo.redoActionName(), "List");
    undo.redo();
    EXPECT_EQ(AttributedString(*storage), after);
}
