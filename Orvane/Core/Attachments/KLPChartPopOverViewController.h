#pragma once

#include "Orvane/Core/Attachments/KLPAttachmentPopoverViewController.h"

class KLPAttachmentWebView;
class KLPChartPopOverViewControllerProtocol;
namespace plat {
class PopUpButton;
}

// The chart's editing popover: a popup of the chart types (choosing one
// applies it at once), a "Save" button and the chart's CSV as plain text in
// a fixed-pitch font.
class KLPChartPopOverViewController : public KLPAttachmentPopoverViewController {
public:
    QString class_name() const override { return QStringLiteral("KLPChartPopOverViewController"); }

    // The chart told on Save and on a type chosen; it outlives the popover
    // or clears this first.
    KLPChartPopOverViewControllerProtocol* chart_delegatex() const { return m_chart_delegate; }
    void setChart_delegatex(KLPChartPopOverViewControllerProtocol* delegate) { m_chart_delegate = delegate; }
    // The chart's page in the text view where the popover opened.
    std::shared_ptr<KLPAttachmentWebView> web_view() const { return m_web_view.lock(); }
    void setWeb_view(const std::shared_ptr<KLPAttachmentWebView>& web_view) { m_web_view = web_view; }
    // Whether that text view is dark (white text on the popover's own colour).
    void setDark(bool dark) { m_dark = dark; }

    QString initial_chart_csv;
    QString initial_chart_type;

    // The text view's text.
    QString chart_csv() const;
    // The type name of the selected item.
    QString chart_type() const;
    const std::shared_ptr<plat::PopUpButton>& type_popup() const { return m_popup; }

    void loadView() override;
    void viewWillAppear() override;
    void save(plat::UserInterfaceItem* sender) override;

private:
    KLPChartPopOverViewControllerProtocol* m_chart_delegate = nullptr;
    std::weak_ptr<KLPAttachmentWebView> m_web_view;
    std::shared_ptr<plat::PopUpButton> m_popup;
    bool m_dark = false;
};
