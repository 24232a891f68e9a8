#pragma once

#include "Vardelle/ViewKit/QVRViewController.h"

#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace plat {
class Event;
class Window;
} // namespace plat

class KLPTextView;
class QVRPreviewPanel;

// What a preview panel shows.
class QVRPreviewPanelDataSource {
public:
    virtual ~QVRPreviewPanelDataSource() = default;
    virtual int numberOfPreviewItemsInPreviewPanel(QVRPreviewPanel& panel) = 0;
    virtual QUrl previewPanel_previewItemAtIndex(QVRPreviewPanel& panel, int index) = 0;
};

// Handles the events the panel passes on (true: handled).
class QVRPreviewPanelDelegate {
public:
    virtual ~QVRPreviewPanelDelegate() = default;
    virtual bool previewPanel_handleEvent(QVRPreviewPanel& panel, const plat::Event& event) = 0;
};

// A controller that can run the preview panel.
class QVRPreviewPanelController {
public:
    virtual ~QVRPreviewPanelController() = default;
    virtual bool acceptsPreviewPanelControl(QVRPreviewPanel& panel) = 0;
    virtual void beginPreviewPanelControl(QVRPreviewPanel& panel) = 0;
    virtual void endPreviewPanelControl(QVRPreviewPanel& panel) = 0;
};

// The one window that previews files: a picture for images, the name of any
// other file. Escape closes it unless the delegate handles the key.
class QVRPreviewPanel {
public:
    static QVRPreviewPanel& shared();

    std::weak_ptr<QVRPreviewPanelDataSource> dataSource;
    std::weak_ptr<QVRPreviewPanelDelegate> delegate;

    // Gives the panel to `controller` (when it accepts) and shows its items.
    void show_for(const std::shared_ptr<QVRPreviewPanelController>& controller);
    // Asks the data source again.
    void reloadData();
    void close();
    bool is_visible() const;
    // The items shown, as the data source answered them.
    const std::vector<QUrl>& items() const { return m_items; }
    // Keys pressed in the panel's window.
    void handle_key(const plat::Event& event);
    const std::shared_ptr<plat::Window>& window() const { return m_window; }

private:
    QVRPreviewPanel() = default;
    void build_window();

    std::shared_ptr<plat::Window> m_window;
    std::weak_ptr<QVRPreviewPanelController> m_controller;
    std::vector<QUrl> m_items;
};

// Runs the preview panel for a note's editor: the panel shows the file of
// the attachment that the editor double-clicked last, which the editor's
// text view answers as the panel's data source.
class QVRTextViewPreview final : public QVRPreviewPanelController, public QVRPreviewPanelDataSource {
public:
    // Shows the panel for `text_view`, or closes it when it shows that
    // view's attachment already.
    static void toggle_for_text_view(const std::shared_ptr<KLPTextView>& text_view);
    // The text view the panel shows an attachment of now; null when none.
    static std::shared_ptr<KLPTextView> shown_text_view();

    explicit QVRTextViewPreview(std::weak_ptr<KLPTextView> text_view) : m_text_view(std::move(text_view)) {}
    bool acceptsPreviewPanelControl(QVRPreviewPanel& panel) override;
    void beginPreviewPanelControl(QVRPreviewPanel& panel) override;
    void endPreviewPanelControl(QVRPreviewPanel& panel) override;
    int numberOfPreviewItemsInPreviewPanel(QVRPreviewPanel& panel) override;
    QUrl previewPanel_previewItemAtIndex(QVRPreviewPanel& panel, int index) override;

private:
    std::weak_ptr<KLPTextView> m_text_view;
};

class QVRQuickLookControllerProtocol {
public:
    virtual ~QVRQuickLookControllerProtocol() = default;
    virtual bool quick_look_handle_event(QVRPreviewPanel& panel, const plat::Event& event) = 0;
};

// Runs the preview panel for one file URL, given before the panel shows.
class QVRQuickLookController : public QVRViewController,
                               public QVRPreviewPanelController,
                               public QVRPreviewPanelDataSource,
                               public QVRPreviewPanelDelegate {
public:
    QVRQuickLookController(std::optional<QUrl> url, std::weak_ptr<QVRQuickLookControllerProtocol> delegate);
    QString class_name() const override { return QStringLiteral("QVRQuickLookController"); }

    std::optional<QUrl> url;
    std::weak_ptr<QVRQuickLookControllerProtocol> quick_look_delegatex;

    bool acceptsPreviewPanelControl(QVRPreviewPanel&) override { return true; }
    void beginPreviewPanelControl(QVRPreviewPanel& panel) override;
    void endPreviewPanelControl(QVRPreviewPanel&) override {}
    int numberOfPreviewItemsInPreviewPanel(QVRPreviewPanel&) override { return 1; }
    // The URL for any index; an empty URL while none was given.
    QUrl previewPanel_previewItemAtIndex(QVRPreviewPanel&, int) override { return url.value_or(QUrl()); }
    bool previewPanel_handleEvent(QVRPreviewPanel& panel, const plat::Event& event) override;
};
