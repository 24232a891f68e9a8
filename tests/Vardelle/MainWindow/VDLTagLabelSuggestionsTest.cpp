/*
 * Checks the tag suggestions that are built from the stored labels for a typed text such as
 * "#wor". The labels reach the function through the state's label monitor, so the fixture fills
 * the store and drains the queues before asking. The result has three forms that the caller must
 * keep apart: no value, an empty list and a list of matches.
 */
#include "Vardelle/MainWindow/VDLTagLabelSuggestions.h"

#include "Orvane/Core/Objects/KLPSuggestionObject.h"
#include "Orvane/Core/Objects/KLPTagObject.h"
#include "Platform/Text/AttributedString.h"
#include "Vardelle/MainWindow/VDLState.h"
#include "tests/Vardelle/Store/LabelTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace vardelle_test;

class VDLTagLabelSuggestionsTest : public LabelFixture {
protected:
    void SetUp() override {
        LabelFixture::SetUp();
        in_transaction([](plat::Transaction& t) {
            make_label(t, label_type::generic, QStringLiteral("Work"));
            make_label(t, label_type::generic, QStringLiteral(""));
            make_label(t, label_type::generic, QStringLiteral("homework"));
        });
        queues->drain();
    }
    std::shared_ptr<VDLState> state = std::make_shared<VDLState>();
};

// Fewer than 2 characters or no state: no answer, so the editor uses the
// note's own tags; no match: an empty answer, so it shows nothing.
TEST_F(VDLTagLabelSuggestionsTest, AnswersNoneEmptyOrTheMatchingLabels) {
    EXPECT_FALSE(VDLTagLabelSuggestions::alternative_suggestion_objects("#", state.get()));
    EXPECT_FALSE(VDLTagLabelSuggestions::alternative_suggestion_objects("", state.get()));
    EXPECT_FALSE(VDLTagLabelSuggestions::alternative_suggestion_objects("#wo", nullptr));
    // The value is present but empty, which is a different answer from the missing values above.
    const auto none = VDLTagLabelSuggestions::alternative_suggestion_objects("#zz", state.get());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());

    // The match ignores case and may lie inside a name: "wor" is found in "Work" and in
    // "homework".
    const auto found = VDLTagLabelSuggestions::alternative_suggestion_objects("#WOR", state.get());
    ASSERT_TRUE(found);
    // Three views of each suggestion: the text shown, the tag's name and the tag's line. The first
    // two are in small letters with a leading "#", while the line keeps the label's own spelling.
    QStringList titles, names, lines;
    for (const auto& suggestion : *found) {
        titles << suggestion->attributed_string->string();
        names << suggestion->tag->name();
        lines << suggestion->tag->line();
    }
    // The monitor's order: stored names compare as stored, "Work" first.
    EXPECT_EQ(titles, (QStringList{"#work", "#homework"})) << "the label without a name is skipped";
    EXPECT_EQ(names, titles);
    EXPECT_EQ(lines, (QStringList{"Work", "homework"})) << "the name as stored";
}

} // namespace
