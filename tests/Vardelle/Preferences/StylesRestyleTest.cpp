// An open note follows the Styles pane: a size or family changed there
// reaches the note's editor when the settings announce the change, not
// before, and the editor's text takes the new font.

#include "tests/Vardelle/Preferences/StylesTestSupport.h"

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Orvane/Core/Themes/KLPOrvaneEngineConfiguration.h"
#include "Platform/Text/AttributeKeys.h"
#include "Platform/Text/AttributeValues.h"
#include "Vardelle/Editor/KLPContentViewController.h"
#include "tests/Orvane/Support/RecordingControllers.h"

using namespace preferences_test;

namespace {

// Types a short text into a note in its own window, changes the paragraph style through the pane
// and reads the font back from the note's text storage. The base fixture opens the pane first and
// owns the manual clock, so a change reaches the note only when a test calls settle.
class StylesRestyleTest : public StylesPaneTest {
protected:
    void SetUp() override {
        StylesPaneTest::SetUp();
        controller->setDocument_controller_proxy(document);
        note_window = std::make_shared<plat::Window>(plat::Rect{0, 0, 700, 500});
        note_window->setContentViewController(controller);
        note_window->makeKeyAndOrderFront();
        const auto configuration = KLPOrvaneEngineConfiguration::default_configuration();
        configuration->setText_view(controller->my_textview());
        controller->setOrvane_configuration(configuration);
        // Both sets of attributes are in place before the first key, so the typed letters start
        // with the paragraph's font, which the test relies on.
        text().setOriginal_typing_attributes(configuration->original_typing_attributes());
        text().setTypingAttributes(configuration->original_typing_attributes());
        // Key events sent to the window go to its first responder, so the text view must hold that
        // place before the typing.
        note_window->makeFirstResponder(&text());
        for (const QChar c : QStringLiteral("Plain words")) {
            // Each event carries the same key code; the letter that is inserted comes from the
            // characters string.
            note_window->sendEvent(plat::Event::keyEvent(plat::EventType::KeyDown, plat::KeyCode::A,
                                                         QString(c), 0, QString(c), false,
                                                         note_window.get()));
            plat::MainQueue::shared().pump();
        }
        // The preferences window comes forward again, as after a click.
        window()->makeKeyAndOrderFront();
    }
    void TearDown() override {
        // The note closes before the base class resets the settings, so the announcement of that
        // reset does not restyle an open note.
        note_window->close();
        plat::MainQueue::shared().pump();
        StylesPaneTest::TearDown();
    }
    KLPTextView& text() const { return *controller->my_textview(); }
    plat::Font font_at(plat::Index index) const {
        // A place without a font attribute gives a default font, so a comparison fails instead of
        // reading an empty optional.
        return plat::font_of(text().textStorage()->attribute(plat::AttributeKey::Font, index))
            .value_or(plat::Font());
    }

    std::shared_ptr<KLPContentViewController> controller = std::make_shared<KLPContentViewController>();
    std::shared_ptr<RecordingDocumentController> document = std::make_shared<RecordingDocumentController>();
    std::shared_ptr<plat::Window> note_window;
};

TEST_F(StylesRestyleTest, AnOpenNoteTakesTheNewStyleAfterTheAnnouncement) {
    ASSERT_EQ(text().textStorage()->string(), "Plain words");
    const double before = font_at(0).point_size();
    // Ties the starting size to the settings, so the later change to 24 is measured from the
    // paragraph's own style.
    ASSERT_EQ(before, settings().size(VDLStyleElementParagraph));

    type_into(*row(VDLStyleElementParagraph)->size_field()->field(), QStringLiteral("24"));
    EXPECT_EQ(font_at(0).point_size(), before) << "the note waits for the announcement";
    settle();
    EXPECT_EQ(font_at(0).point_size(), 24);
    // Index 10 is the last of the 11 characters, so the new size has reached the end of the text
    // and not just its start.
    EXPECT_EQ(font_at(10).point_size(), 24);

    const auto family = row(VDLStyleElementParagraph)->family_popup();
    choose_item(*family, index_of_family(*family, QStringLiteral("System")));
    settle();
    // Compared with the family of the font the settings build, not with the name "System" chosen
    // in the pop-up.
    EXPECT_EQ(font_at(0).family(), settings().font(VDLStyleElementParagraph).family());
    // The family change leaves the size typed earlier as it was.
    EXPECT_EQ(font_at(0).point_size(), 24);
}

} // namespace
