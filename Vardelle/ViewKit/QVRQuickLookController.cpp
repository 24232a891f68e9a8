/*
 * Runs one shared preview window for whichever controller currently has it. A controller given to
 * show_for installs itself as the panel's data source, reloadData copies that source's items, and
 * build_window draws the first of them as a picture or a file name. The panel refers to its
 * controller, data source and delegate weakly, so something else must keep them alive; for an
 * editor's preview a function-local static does that. Keys go to the delegate first, and Escape or
 * Space closes the panel if they were not handled there.
 */
#include "Vardelle/ViewKit/QVRQuickLookController.h"

#include "Vardelle/ViewKit/QVRAppKitPieces.h"
#include "Vardelle/ViewKit/ViewPinning.h"

#include "Orvane/Core/Editor/KLPTextView.h"
#include "Platform/Text/Image.h"
#include "Platform/UI/Event.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TextField.h"
#include "Platform/UI/Window.h"

#include <QFileInfo>

namespace {

// The panel's window hands its keys to the panel.
class PreviewWindow : public plat::Window {
public:
    using plat::Window::Window;
    void keyDown(const plat::Event& e) override { QVRPreviewPanel::shared().handle_key(e); }
};

} // namespace

QVRPreviewPanel& QVRPreviewPanel::shared() {
    static QVRPreviewPanel panel;
    return panel;
}

void QVRPreviewPanel::show_for(const std::shared_ptr<QVRPreviewPanelController>& controller) {
    if (!controller || !controller->acceptsPreviewPanelControl(*this))
        return;
    // The old controller gives up the panel before the new one takes it: QVRTextViewPreview clears
    // the panel's data source as it ends, which in the other order would wipe the one just
    // installed.
    if (auto previous = m_controller.lock(); previous && previous != controller)
        previous->endPreviewPanelControl(*this);
    m_controller = controller;
    controller->beginPreviewPanelControl(*this);
    // Must follow beginPreviewPanelControl, which sets the data source read here, and precede the
    // next line, since the window is first created inside.
    reloadData();
    m_window->makeKeyAndOrderFront();
}

void QVRPreviewPanel::reloadData() {
    m_items.clear();
    if (auto source = dataSource.lock()) {
        const int count = source->numberOfPreviewItemsInPreviewPanel(*this);
        for (int i = 0; i < count; ++i)
            m_items.push_back(source->previewPanel_previewItemAtIndex(*this, i));
    }
    // Runs without a data source as well: the list is then empty, and a blank name replaces the
    // previous file.
    build_window();
}

void QVRPreviewPanel::build_window() {
    // The window is made once and reused; its content view is replaced at each reload.
    if (!m_window)
        m_window = std::make_shared<PreviewWindow>(plat::Rect{0, 0, 800, 600});
    auto content = std::make_shared<plat::View>(plat::Rect{0, 0, 800, 600});
    // Only the first item is drawn, though all stay in items(). An empty or non-local URL gives an
    // empty path, which skips the image load and ends in the label.
    const QUrl item = m_items.empty() ? QUrl() : m_items.front();
    const QString path = item.isLocalFile() ? item.toLocalFile() : QString();
    const plat::Image image =
        path.isEmpty() ? plat::Image() : plat::Image::from_file(path).value_or(plat::Image());
    if (!image.is_null()) {
        auto picture = std::make_shared<plat::ImageView>();
        picture->setImage(image);
        content->addSubview(picture);
        pin_fill(*picture);
    } else {
        auto name = make_label();
        name->setStringValue(QFileInfo(path).fileName());
        name->setAlignment(plat::TextAlignment::Center);
        content->addSubview(name);
        pin_left(*name, 20);
        pin_right(*name, 20);
        pin_center_y(*name);
    }
    m_window->setTitle(QFileInfo(path).fileName());
    m_window->setContentView(content);
}

void QVRPreviewPanel::handle_key(const plat::Event& event) {
    if (auto handler = delegate.lock(); handler && handler->previewPanel_handleEvent(*this, event))
        return;
    // Reached when there is no delegate, as in an editor's preview, or when it declined the key.
    if (event.keyCode() == plat::KeyCode::Escape || event.keyCode() == plat::KeyCode::Space)
        close();
}

void QVRPreviewPanel::close() {
    if (auto controller = m_controller.lock())
        controller->endPreviewPanelControl(*this);
    // With the controller forgotten, the next show_for does not end it a second time.
    m_controller.reset();
    if (m_window)
        m_window->close();
}

bool QVRPreviewPanel::is_visible() const {
    return m_window && m_window->isVisible();
}

QVRQuickLookController::QVRQuickLookController(std::optional<QUrl> shown,
                                               std::weak_ptr<QVRQuickLookControllerProtocol> delegate)
    : url(std::move(shown)), quick_look_delegatex(std::move(delegate)) {
    setPreferredContentSize({800, 600});
}

void QVRQuickLookController::beginPreviewPanelControl(QVRPreviewPanel& panel) {
    auto self = std::static_pointer_cast<QVRQuickLookController>(shared());
    panel.delegate = std::weak_ptr<QVRPreviewPanelDelegate>(self);
    panel.dataSource = std::weak_ptr<QVRPreviewPanelDataSource>(self);
}

bool QVRQuickLookController::previewPanel_handleEvent(QVRPreviewPanel& panel, const plat::Event& event) {
    auto delegate = quick_look_delegatex.lock();
    // Without a delegate the answer is false, so the panel goes on to its own handling of the key.
    return delegate && delegate->quick_look_handle_event(panel, event);
}

// MARK: The editor's preview

namespace {

// The controller that runs the panel for an editor now; it lives as long as
// the panel shows that editor's attachment.
std::shared_ptr<QVRTextViewPreview>& current_text_view_preview() {
    static std::shared_ptr<QVRTextViewPreview> preview;
    return preview;
}

} // namespace

void QVRTextViewPreview::toggle_for_text_view(const std::shared_ptr<KLPTextView>& text_view) {
    if (!text_view)
        return;
    QVRPreviewPanel& panel = QVRPreviewPanel::shared();
    // Both tests matter: a stored preview alone does not prove that the window is on screen, and a
    // visible panel may be showing another view, in which case it is handed over below.
    if (panel.is_visible() && shown_text_view() == text_view) {
        panel.close();
        return;
    }
    auto preview = std::make_shared<QVRTextViewPreview>(text_view);
    // Stored before show_for, because beginPreviewPanelControl takes the data source from this
    // slot.
    current_text_view_preview() = preview;
    panel.show_for(preview);
}

std::shared_ptr<KLPTextView> QVRTextViewPreview::shown_text_view() {
    const auto& preview = current_text_view_preview();
    return preview ? preview->m_text_view.lock() : nullptr;
}

bool QVRTextViewPreview::acceptsPreviewPanelControl(QVRPreviewPanel&) {
    const auto view = m_text_view.lock();
    return view && view->acceptsPreviewPanelControl();
}

void QVRTextViewPreview::beginPreviewPanelControl(QVRPreviewPanel& panel) {
    // The panel holds its data source weakly; the current preview keeps
    // this one alive while it runs the panel.
    panel.dataSource = std::weak_ptr<QVRPreviewPanelDataSource>(current_text_view_preview());
    panel.delegate.reset();
}

void QVRTextViewPreview::endPreviewPanelControl(QVRPreviewPanel& panel) {
    panel.dataSource.reset();
    // A newer preview may already sit in the slot and must stay. The reset can drop the last
    // lasting reference to this object, so no member may be used after it.
    if (current_text_view_preview().get() == this)
        current_text_view_preview().reset();
}

int QVRTextViewPreview::numberOfPreviewItemsInPreviewPanel(QVRPreviewPanel&) {
    const auto view = m_text_view.lock();
    // An editor that is gone counts as having no items.
    return view ? view->numberOfPreviewItemsInPreviewPanel() : 0;
}

QUrl QVRTextViewPreview::previewPanel_previewItemAtIndex(QVRPreviewPanel&, int index) {
    const auto view = m_text_view.lock();
    return view ? view->previewPanel_previewItemAtIndex(index) : QUrl();
}
