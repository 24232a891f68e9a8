// The framework's base views and controllers: the controller's interface
// hook, arrow-cursor areas around text inputs, the hover button, the text
// field that ignores empty assignments, the table cell, the draw view.

#include "Orvane/Core/Views/KLPButton.h"
#include "Orvane/Core/Views/KLPControllerView.h"
#include "Orvane/Core/Views/KLPCursorRects.h"
#include "Orvane/Core/Views/KLPDocViewController.h"
#include "Orvane/Core/Views/KLPSplitViewController.h"
#include "Orvane/Core/Views/KLPTextField.h"
#include "Orvane/Core/Views/KLPViewController.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Layers/Layer.h"
#include "Platform/Layers/LayerTransaction.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/TrackingArea.h"
#include "tests/Orvane/Support/RecordingControllers.h"

#include <QImage>

#include <gtest/gtest.h>

using plat::Rect;

namespace {

// The strips come out in a fixed order: above the hole, below it, then left and right of it. The
// results are compared as whole vectors, so that order is checked along with the sizes.
TEST(KLPRectsSubtracting, CutsRectanglesIntoTheStripsAroundTheHole) {
    const Rect box{0, 0, 100, 50};
    struct Row {
        const char* name;
        Rect hole;
        std::vector<Rect> expected;
    };
    // For the square in the middle, the hole spans x 40 to 60 and y 20 to 30. The first two strips
    // take the full width at y 0 to 20 and 30 to 50, and the side strips {0, 20, 40, 10} and {60,
    // 20, 40, 10} fill only the hole's own band, so no two strips overlap. Strips without area are
    // left out, which is why the corner case yields two rectangles and not four.
    const Row rows[] = {
        {"covering it", {-10, -10, 200, 200}, {}},
        {"missing it", {200, 0, 10, 10}, {box}},
        {"empty hole", {10, 10, 0, 5}, {box}},
        {"a full-width band through the middle", {-5, 20, 110, 10}, {{0, 0, 100, 20}, {0, 30, 100, 20}}},
        {"a square in the middle",
         {40, 20, 20, 10},
         {{0, 0, 100, 20}, {0, 30, 100, 20}, {0, 20, 40, 10}, {60, 20, 40, 10}}},
        {"the top-left corner", {0, 0, 30, 20}, {{0, 20, 100, 30}, {30, 0, 70, 20}}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(KLPRectsSubtracting({box}, row.hole), row.expected) << row.name;
}

TEST(KLPCursorRects, TextInputsKeepTheirCursorAndTheRestGetsTheArrow) {
    auto field = plat::TextField::textFieldWithString(QStringLiteral("edit me"));
    EXPECT_TRUE(KLPIsTextInputView(field.get()));
    auto label = plat::TextField::labelWithString(QStringLiteral("read only"));
    EXPECT_FALSE(KLPIsTextInputView(label.get())) << "not editable, not selectable";
    auto selectable = plat::TextField::labelWithString(QStringLiteral("copy me"));
    // Being selectable is enough to count as a text input; this label never becomes editable.
    selectable->setSelectable(true);
    EXPECT_TRUE(KLPIsTextInputView(selectable.get()));
    EXPECT_FALSE(KLPIsTextInputView(nullptr));

    auto root = std::make_shared<KLPControllerView>(Rect{0, 0, 200, 100});
    // The field sits one level down, so the search for text inputs has to go through nested views.
    // The group covers the root exactly, which keeps the field's coordinates the same in both.
    auto group = std::make_shared<plat::View>(Rect{0, 0, 200, 100});
    root->addSubview(group);
    field->setFrame({50, 40, 100, 20});
    group->addSubview(field);
    label->setFrame({0, 0, 50, 20});
    group->addSubview(label);
    // An editable field along the bottom edge that would cut its own hole if it counted. The
    // expected strip {0, 60, 200, 40} reaches down to 100, so a hidden field must be passed over.
    auto hidden = plat::TextField::textFieldWithString(QStringLiteral("hidden"));
    hidden->setFrame({0, 80, 200, 20});
    hidden->setHidden(true);
    root->addSubview(hidden);

    KLPAddArrowCursorRects(*root);
    std::vector<Rect> rects;
    for (const auto& cursor_rect : root->cursorRects()) {
        EXPECT_EQ(cursor_rect.cursor, plat::Cursor::arrowCursor());
        rects.push_back(cursor_rect.rect);
    }
    // The field covers x 50 to 150 and y 40 to 60 of the 200 by 100 root. That leaves 40 above, 40
    // below, 50 to the left and 50 to the right. The label at {0, 0, 50, 20} cuts nothing because
    // it is no text input.
    EXPECT_EQ(rects,
              (std::vector<Rect>{{0, 0, 200, 40}, {0, 60, 200, 40}, {0, 40, 50, 20}, {150, 40, 50, 20}}))
        << "around the editable field only";
}

// Counts how often the two overridden hooks run. Neither override calls its base, so the counters
// are the only effect.
class CountingController : public KLPViewController {
public:
    int loads = 0;
    int appearance_changes = 0;
    void load_controller_interface() override { ++loads; }
    void viewDidChangeEffectiveAppearance() override { ++appearance_changes; }
};

TEST(KLPViewController, LoadsItsInterfaceOnceInAControllerViewThatForwardsAppearance) {
    auto controller = std::make_shared<CountingController>();
    // By the time view() returns, the view has been built and the interface hook has run, which
    // the load count below relies on.
    auto view = std::dynamic_pointer_cast<KLPControllerView>(controller->view());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->namex(), QStringLiteral("KLPViewController"));
    // The cast brings the controller to the protocol type that the view hands out, so both sides
    // are compared as pointers to the same base.
    EXPECT_EQ(view->view_controller().get(), static_cast<KLPViewControllerProtocol*>(controller.get()));
    EXPECT_TRUE(view->wantsLayer());
    EXPECT_EQ(controller->loads, 1);

    // Dropping the view forces the next view() call to load again. The hook must still have run
    // only once, so whatever remembers the first load has to belong to the controller and outlive
    // the view.
    controller->setView(nullptr);
    (void)controller->view();
    EXPECT_EQ(controller->loads, 1) << "a second load keeps the interface";

    // The controller is asked for its view again here, since the local pointer was taken before
    // the view was dropped and may no longer be the one in use.
    controller->view()->setAppearance(plat::Appearance::Dark);
    EXPECT_EQ(controller->appearance_changes, 1);
    EXPECT_EQ(controller->controller_view(), controller->view());
}

TEST(KLPViewController, RefreshRedrawsOnTheNextTurnOfTheMainQueue) {
    auto controller = std::make_shared<CountingController>();
    auto view = controller->view();
    // Drawing once into a tiny bitmap and then clearing the flag gives a known starting state.
    // Otherwise a view still waiting for its first draw could satisfy the last expectation without
    // any refresh.
    auto bitmap = view->bitmapImageRepForCachingDisplayInRect({0, 0, 1, 1}, 1);
    view->cacheDisplayInRect({0, 0, 1, 1}, *bitmap);
    view->setNeedsDisplay(false);
    // The refresh only queues the redraw mark. The flag is still false right after the call and
    // turns true once the main queue has been pumped.
    controller->refresh_interface();
    EXPECT_FALSE(view->needsDisplay());
    plat::MainQueue::shared().pump();
    EXPECT_TRUE(view->needsDisplay());
}

TEST(KLPControllerView, ArrowCursorChangesRebuildTheTrackingAreaOnlyOnChange) {
    auto view = std::make_shared<KLPControllerView>(Rect{0, 0, 100, 100});
    // The flag starts out false, so this assignment is no change and must not create an area.
    view->setArrow_cursor(false);
    EXPECT_EQ(view->arrow_tracking_area(), nullptr) << "the same value does nothing";
    view->setArrow_cursor(true);
    // Keeping the area in a local also keeps it alive, so a rebuilt area could not turn up at the
    // same address and pass for the old one in the comparison below.
    const auto area = view->arrow_tracking_area();
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(area->options() & plat::TrackingArea::InVisibleRect);
    view->setArrow_cursor(true);
    EXPECT_EQ(view->arrow_tracking_area(), area) << "no rebuild for the same value";

    // Both events have the same type and the same point. Only the tracking area attached to the
    // first one tells them apart, so the view has to match on the area and not on the position.
    plat::Event entered = plat::Event::mouseEvent(plat::EventType::MouseEntered, {10, 10});
    entered.setTrackingArea(area.get());
    EXPECT_TRUE(view->is_arrow_tracking_event(entered));
    plat::Event other = plat::Event::mouseEvent(plat::EventType::MouseEntered, {10, 10});
    EXPECT_FALSE(view->is_arrow_tracking_event(other));

    // The current cursor is shared state. Starting from the I-beam proves that the arrow was set
    // by mouseEntered and was not left over from earlier.
    plat::Cursor::IBeamCursor().set();
    view->mouseEntered(entered);
    EXPECT_EQ(plat::Cursor::currentCursor(), plat::Cursor::arrowCursor());

    // Switching the flag off has to clear the stored area and also take it out of the view's own
    // list.
    view->setArrow_cursor(false);
    EXPECT_EQ(view->arrow_tracking_area(), nullptr);
    EXPECT_TRUE(view->trackingAreas().empty());
}

TEST(KLPButton, HoverGrowsAndBrightensTheImageLayer) {
    auto button = std::make_shared<KLPButton>(Rect{0, 0, 40, 30});
    EXPECT_EQ(button->base_layer()->frame(), (Rect{20, 15, 0, 0})) << "no image: empty, at the centre";
    EXPECT_DOUBLE_EQ(button->base_layer()->opacity(), 0.5);

    QImage pixels(10, 8, QImage::Format_ARGB32);
    pixels.fill(Qt::blue);
    button->setImage(plat::Image::from_qimage(pixels));
    // The image is centred at its own size: x is (40 - 10) / 2 = 15 and y is (30 - 8) / 2 = 11.
    EXPECT_EQ(button->base_layer()->frame(), (Rect{15, 11, 10, 8}));
    // Scaling keeps the centre. At 1.2 the image measures 12 by 9.6, so the origin moves to (40 -
    // 12) / 2 = 14 and (30 - 9.6) / 2 = 10.2.
    EXPECT_EQ(button->base_rect(1.2), (Rect{14, 10.2, 12, 9.6}));

    // New layers animate once their first transaction was committed (the
    // run loop does that between events).
    plat::LayerTransaction::flush();
    const plat::Event hover = plat::Event::mouseEvent(plat::EventType::MouseEntered, {20, 15});
    button->mouseEntered(hover);
    // The layer reports its final opacity and frame at once, even while the animation towards them
    // is still running, so the test need not wait.
    EXPECT_DOUBLE_EQ(button->base_layer()->opacity(), 1.0);
    EXPECT_EQ(button->base_layer()->frame(), button->base_rect(1.2));
    EXPECT_TRUE(button->base_layer()->hasAnimations()) << "over 0.25 s";
    // The handlers are called directly, so the entered event can serve for the exit as well;
    // leaving must not depend on the event's type.
    button->mouseExited(hover);
    EXPECT_DOUBLE_EQ(button->base_layer()->opacity(), 0.5);
    EXPECT_EQ(button->base_layer()->frame(), button->base_rect(1.0));

    button->setTrack_area(true);
    button->updateTrackingAreas();
    ASSERT_EQ(button->trackingAreas().size(), 1u);
    // A second update has to remove the previous area first. If areas piled up, the count would
    // grow with each update.
    button->updateTrackingAreas();
    EXPECT_EQ(button->trackingAreas().size(), 1u) << "replaced, not added";
}

TEST(KLPTextField, IgnoresEmptyAssignmentsAndIsNotSelectableWhileReadOnly) {
    auto field = std::make_shared<KLPTextField>();
    field->setStringValue(QStringLiteral("kept"));
    // A null string is the assignment that gets ignored. The empty but non-null string further
    // down is accepted and does clear the text, so the field has to test for null and not for
    // emptiness.
    field->setStringValue(QString());
    EXPECT_EQ(field->stringValue(), QStringLiteral("kept"));
    field->setStringValue(QStringLiteral(""));
    // Qt treats a null and an empty string as equal, so this passes once the text is empty and
    // would fail if "kept" were still there.
    EXPECT_EQ(field->stringValue(), QString()) << "an empty text is a text";
    const plat::Font font = field->font();
    field->setFont(std::nullopt);
    EXPECT_EQ(field->font(), font);
    field->setSelectable(true);
    // The order matters: the field is made selectable first, and turning editing off must then
    // take that away again.
    field->setEditable(false);
    EXPECT_FALSE(field->isSelectable());

    auto cell = KLPGenericTableCellView::make({0, 0, 200, 30});
    ASSERT_NE(cell->text_field(), nullptr);
    EXPECT_FALSE(cell->text_field()->isEditable());
    EXPECT_FALSE(cell->text_field()->isBordered());
    auto table = std::make_shared<plat::TableView>();
    cell->populate_object(plat::AttributedString(QStringLiteral("#tag")), table);
    // A missing value leaves the earlier text in place, so a cell is not blanked by passing
    // nothing.
    cell->populate_object(std::nullopt, table);
    EXPECT_EQ(cell->text_field()->stringValue(), QStringLiteral("#tag"));
    EXPECT_EQ(cell->table_view(), table);
    cell->layoutSubtreeIfNeeded();
    // The text field keeps 20 free on either side, 200 - 40 = 160, and is centred vertically at
    // (30 - 20) / 2 = 5. The frame is read only after the layout pass that sets it.
    EXPECT_EQ(cell->text_field()->frame(), (Rect{20, 5, 160, 20}));
}

TEST(KLPFlippedView, FlagsTagNameAndDrawingBlock) {
    auto view = std::make_shared<KLPFlippedView>(Rect{0, 0, 10, 10});
    EXPECT_TRUE(view->isFlipped());
    EXPECT_FALSE(view->acceptsFirstResponder());
    // The one flag switches both answers, for the first responder and for the first mouse press.
    // The latter must also cope with a null event.
    view->setAccpets_events(true);
    EXPECT_TRUE(view->acceptsFirstResponder());
    EXPECT_TRUE(view->acceptsFirstMouse(nullptr));
    view->setTagx(42);
    EXPECT_EQ(view->tag(), 42);
    view->setNamex(QStringLiteral("sidebar"));
    EXPECT_EQ(view->description(), QStringLiteral("KLPFlippedView sidebar"));
    view->setTrack_area(true);
    view->updateTrackingAreas();
    EXPECT_EQ(view->trackingAreas().size(), 1u);

    // The first draw happens before a block is set, so the view has to accept having none.
    auto draw = std::make_shared<KLPDrawView>(Rect{0, 0, 4, 4});
    auto bitmap = draw->bitmapImageRepForCachingDisplayInRect(draw->bounds(), 1);
    draw->cacheDisplayInRect(draw->bounds(), *bitmap);
    int calls = 0;
    // The block captures the view by reference. Capturing the shared pointer by value would make
    // the view own a block that owns the view, and neither would be freed.
    draw->setDrawingBlock([&](KLPDrawView& v, plat::GraphicsContext& context, Rect rect) {
        ++calls;
        EXPECT_EQ(&v, draw.get());
        context.setFillColor(plat::Color::device_rgb(1, 0, 0));
        context.fillRect(rect);
    });
    auto drawn = draw->bitmapImageRepForCachingDisplayInRect(draw->bounds(), 1);
    draw->cacheDisplayInRect(draw->bounds(), *drawn);
    // The drawing is finished before a pixel is read. The expected value is opaque red, with alpha
    // in the top byte.
    drawn->finish();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(drawn->pixelAt(2, 2), 0xffff0000u);
}

// A child that can be given a document controller. It keeps only a weak pointer, so the getter
// returns null once the controller is gone.
class ProxyChild : public KLPViewController, public KLPMacDocumentControllerProxyProtocol {
public:
    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& p) override {
        proxy = p;
    }
    std::weak_ptr<KLPDocumentControllerProtocol> proxy;
};

TEST(KLPDocViewController, HandsItsDocumentControllerToChildrenThatTakeOne) {
    auto document = std::make_shared<RecordingDocumentController>();
    auto parent = std::make_shared<KLPDocViewController>();
    // The document controller is set before the children are added, because the test expects
    // adding a child to pass it on. The plain controller does not implement the protocol and must
    // still be added normally.
    parent->setDocument_controller_proxy(document);
    auto child = std::make_shared<ProxyChild>();
    auto plain = std::make_shared<KLPViewController>();
    parent->addChildViewController(child);
    parent->addChildViewController(plain);
    EXPECT_EQ(child->document_controller_proxy(), document);
    EXPECT_EQ(parent->childViewControllers().size(), 2u);

    auto split = std::make_shared<KLPSplitViewController>();
    split->setDocument_controller_proxy(document);
    EXPECT_EQ(split->document_controller_proxy(), document);
    // The local was the last strong reference. If the parent, the child or the split controller
    // kept the document alive, the split controller would still return it here.
    document.reset();
    EXPECT_EQ(split->document_controller_proxy(), nullptr) << "held weakly";
}

} // namespace
