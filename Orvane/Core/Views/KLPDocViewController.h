#pragma once

#include "Orvane/Core/Views/KLPViewController.h"

// A view controller that works for one note. It hands its document
// controller down to every child that takes one, before the child is added.
class KLPDocViewController : public KLPViewController, public KLPMacDocumentControllerProxyProtocol {
public:
    QString class_name() const override { return QStringLiteral("KLPDocViewController"); }

    std::shared_ptr<KLPDocumentControllerProtocol> document_controller_proxy() const override {
        return m_document_controller_proxy.lock();
    }
    void setDocument_controller_proxy(const std::weak_ptr<KLPDocumentControllerProtocol>& proxy) override {
        m_document_controller_proxy = proxy;
    }

    void addChildViewController(const std::shared_ptr<plat::ViewController>& child) override;

private:
    std::weak_ptr<KLPDocumentControllerProtocol> m_document_controller_proxy;
};

namespace plat {
class TableView;
}

// The content of a suggestion popover: a table of suggestions, 22 points a
// row, that the keyboard moves through. Subclasses supply the table.
class KLPPopOverViewController : public KLPDocViewController {
public:
    QString class_name() const override { return QStringLiteral("KLPPopOverViewController"); }

    virtual double row_suggestion_height() const { return 22; }
    // The table of suggestions; none here.
    virtual std::shared_ptr<plat::TableView> table_view() const { return nullptr; }

    // Set when a row was chosen by the keyboard rather than by a click.
    bool external_selection() const { return m_external_selection; }
    void setExternal_selection(bool external) { m_external_selection = external; }

    // The row after the selected one (row 0 without a selection).
    void select_next_row();
    void select_prev_row();
    // Selects exactly `row` and marks the selection as the keyboard's;
    // ignored for a row outside the table.
    void select_row(int row);

private:
    bool m_external_selection = false;
};
