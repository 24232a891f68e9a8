/*
 * Passes the document controller down to child controllers and moves the selection of a suggestion
 * table by keyboard.
 */
#include "Orvane/Core/Views/KLPDocViewController.h"

#include "Platform/UI/TableView.h"

void KLPDocViewController::addChildViewController(const std::shared_ptr<plat::ViewController>& child) {
    if (auto* proxy = dynamic_cast<KLPMacDocumentControllerProxyProtocol*>(child.get()))
        proxy->setDocument_controller_proxy(m_document_controller_proxy);
    KLPViewController::addChildViewController(child);
}

void KLPPopOverViewController::select_next_row() {
    if (const auto table = table_view())
        select_row(table->selectedRow() + 1);
}

// At row 0 this asks for row -1, which select_row ignores, so the selection stops at the top
// instead of wrapping.
void KLPPopOverViewController::select_prev_row() {
    if (const auto table = table_view())
        select_row(table->selectedRow() - 1);
}

void KLPPopOverViewController::select_row(int row) {
    const auto table = table_view();
    if (!table || row < 0 || row >= table->numberOfRows())
        return;
    // Set before the selection changes, so code that runs in response to the change can already
    // read it.
    m_external_selection = true;
    table->selectRow(row, false);
}
