// The accordion: one element expanded between the collapsed others, the
// content scrolled when the view is too short, the expansion animated or
// immediate, and indexes out of range refused.
#include "Vardelle/ViewKit/TNDAccordionView.h"

#include "Vardelle/Shell/QVRLogger.h"

#include "tests/Vardelle/Shell/RecordingLogger.h"
#include "tests/Vardelle/ViewKit/ViewKitTestSupport.h"

using namespace viewkit_test;

namespace {

// Keeps each call as a line of text with its arguments, so that a test can compare order and
// values together. The flags are written as 1 or 0.
class Element : public TNDAccordionElementProtocol {
public:
    std::shared_ptr<TNDView> layer = TNDView::make<TNDView>();
    // Matters when the view is too short; otherwise the element is given whatever height the
    // collapsed ones leave.
    double expanded = 300;
    QStringList told;

    std::shared_ptr<TNDView> accordion_layer() override { return layer; }
    void accordion_did_expand(bool flag) override { told << QStringLiteral("did %1").arg(flag); }
    void accordion_will_expand(plat::Rect frame, double duration, bool animated, bool flag) override {
        // The order is top, height, duration, animated, flag: "will 30 340 0.3 0 0" is an element
        // at 30 points, 340 high, expanded without animation.
        told << QStringLiteral("will %1 %2 %3 %4 %5")
                    .arg(frame.y())
                    .arg(frame.height())
                    .arg(duration)
                    .arg(animated)
                    .arg(flag);
    }
    double expanded_height() override { return expanded; }
    double collapsed_height() override { return 30; }
};

class AccordionTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        // Attached before any accordion exists, so that messages from its first sizing are caught
        // as well.
        QVRLogger::app_log().attach(&logged);
    }
    void TearDown() override {
        drain();
        // Ten short steps let a running expansion reach its end before the logger is detached; the
        // logger object belongs to this fixture and must not stay attached after it.
        for (int i = 0; i < 10; ++i)
            advance(0.1);
        QVRLogger::app_log().attach(nullptr);
        KitTest::TearDown();
    }

    // Three elements in an accordion of `height` points filling the window.
    void make(double height) {
        host(std::make_shared<TNDNSViewController>(), {200, height});
        accordion = TNDView::make<TNDAccordionView>();
        immediately([&] {
            // The frame is set while there are no elements yet, which is what logs the message
            // with "elements 0" that the last test expects.
            accordion->setFrame({0, 0, 200, height});
            controller->my_host_layer->attach_kit_layer(accordion);
            // Each element goes in twice: its wrapper into the accordion's list, which gives the
            // order, and its layer into the scrolled document, which shows it.
            for (auto& element : elements) {
                auto wrapper = std::make_shared<TNDAccordionElementWrapper>();
                wrapper->element = element;
                accordion->element_wrappers.push_back(wrapper);
                accordion->scroll_view->document->attach_kit_layer(element->layer);
            }
        });
        drain();
    }
    std::vector<plat::Rect> frames() const {
        std::vector<plat::Rect> out;
        for (const auto& element : elements)
            out.push_back(element->layer->frame());
        return out;
    }

    vardelle_test::RecordingLogger logged;
    std::vector<std::shared_ptr<Element>> elements{std::make_shared<Element>(), std::make_shared<Element>(),
                                                   std::make_shared<Element>()};
    std::shared_ptr<TNDAccordionView> accordion;
};

} // namespace

TEST_F(AccordionTest, TheExpandedElementTakesTheHeightTheOthersLeave) {
    make(400);
    // The second argument asks for an immediate expansion, and the third is passed on as the flag
    // the element hears at the end of both its calls.
    accordion->manage_expand(1, true, false);
    EXPECT_FALSE(accordion->oversize);
    // Two collapsed elements take 60 of the 400 points, which leaves 340. The last one starts at
    // 30 + 340 = 370.
    EXPECT_EQ(frames(), (std::vector<plat::Rect>{{0, 0, 200, 30}, {0, 30, 200, 340}, {0, 370, 200, 30}}));
    // The duration is 0.3 even without animation; the animated value of 0 tells the element to
    // ignore it, and the end is reported before the call returns.
    EXPECT_EQ(elements[1]->told, (QStringList{"will 30 340 0.3 0 0", "did 0"}));
    EXPECT_EQ(accordion->scroll_view->content_size, (plat::Size{200, 400}));

    // A resize expands it again at once for the new height.
    immediately([&] { accordion->setFrame({0, 0, 200, 500}); });
    EXPECT_EQ(frames(), (std::vector<plat::Rect>{{0, 0, 200, 30}, {0, 30, 200, 440}, {0, 470, 200, 30}}));
}

TEST_F(AccordionTest, AShortViewScrollsTheExpandedElementToTheTop) {
    make(250); // shorter than 3 × 30 + 200
    accordion->manage_expand(1, true, false);
    EXPECT_TRUE(accordion->oversize);
    // The expanded element now gets its own 300 points, so the content is 30 + 300 + 30 = 360,
    // taller than the view.
    EXPECT_EQ(accordion->scroll_view->content_size, (plat::Size{200, 360}));
    EXPECT_EQ(frames(), (std::vector<plat::Rect>{{0, 0, 200, 30}, {0, 30, 200, 300}, {0, 330, 200, 30}}));
    // An offset of 30 hides exactly the collapsed element above. It is within reach, since the
    // content can scroll up to 360 - 250 = 110.
    EXPECT_EQ(accordion->scroll_view->current_offset(), (plat::Point{0, 30}));
}

TEST_F(AccordionTest, ExpandingAnimatesForAThirdOfASecond) {
    make(400);
    accordion->manage_expand(0, true, false);
    // Forgets the first expansion, so that the empty list at the end speaks only of the collapse.
    elements[0]->told.clear();
    accordion->manage_expand(2, false, true);
    EXPECT_EQ(elements[2]->told, (QStringList{"will 60 340 0.3 1 1"}));
    EXPECT_EQ(elements[2]->layer->frame(), (plat::Rect{0, 60, 200, 340})) << "the model value at once";
    EXPECT_EQ(elements[0]->layer->frame(), (plat::Rect{0, 0, 200, 30}));
    EXPECT_EQ(elements[1]->layer->frame(), (plat::Rect{0, 30, 200, 30}));
    // Half of the 0.3 seconds, so the height on screen must be strictly between 30 and 340
    // although the frame is already final.
    advance(0.15);
    const double halfway = elements[2]->layer->presentation().bounds.height();
    EXPECT_GT(halfway, 30);
    EXPECT_LT(halfway, 340);
    // Another 0.4 seconds passes the end of the animation, and only then does the element hear
    // that it did expand.
    for (int i = 0; i < 4; ++i)
        advance(0.1);
    EXPECT_EQ(elements[2]->told, (QStringList{"will 60 340 0.3 1 1", "did 1"}));
    EXPECT_EQ(elements[2]->layer->presentation().bounds.height(), 340);
    EXPECT_TRUE(elements[0]->told.isEmpty()) << "a collapsed element hears nothing";
}

TEST_F(AccordionTest, ExpandingTheExpandedElementAgainOnlyHappensWhenImmediate) {
    make(400);
    accordion->manage_expand(1, true, false);
    elements[1]->told.clear();
    // Asking for the element that is already expanded is ignored unless it is immediate; a resize
    // needs the immediate form to lay out the same element for a new height.
    accordion->manage_expand(1, false, false);
    EXPECT_TRUE(elements[1]->told.isEmpty());
    accordion->manage_expand(1, true, false);
    EXPECT_EQ(elements[1]->told.first(), QStringLiteral("will 30 340 0.3 0 0"));
}

TEST_F(AccordionTest, AnIndexOutOfRangeIsLoggedAndChangesNothing) {
    make(400);
    accordion->manage_expand(0, true, false);
    const auto before = frames();
    // The values just outside the valid range of 0 to 2, one at each end.
    for (const int index : {-1, 3}) {
        accordion->manage_expand(index, false, false);
        EXPECT_EQ(frames(), before);
        EXPECT_EQ(accordion->expanded_index, 0);
    }
    EXPECT_EQ(
        logged.starting_with(QStringLiteral("W manage_expand")),
        (QStringList{"W manage_expand accordion out of index -1 elements 0", // sized before any expansion
                     "W manage_expand accordion out of index -1 elements 3",
                     "W manage_expand accordion out of index 3 elements 3"}));
}
