/*
 * Asks the user for files to save or open and keeps the chosen paths in the panel. runModal() and
 * beginSheetModalForWindow() both let PanelRunner turn the panel's settings into a QFileDialog; on
 * acceptance they read the accessory choice and pass the selected files through accept(), which
 * fills m_paths. A handler set with setModalHandler() is shared by all panels and takes the
 * dialog's place in both. While a dialog is up its callbacks refer back to the panel, so the panel
 * has to outlive it.
 */
#include "Platform/UI/SavePanel.h"

#include "Platform/UI/Alert.h"
#include "Platform/UI/PopUpButton.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/internal/QtBridge.h"
#include "Platform/UI/internal/WindowHost.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>

#include <memory>

namespace plat {

namespace {

// The one handler for all panels, created on first use so that it does not depend on the order of
// static initialisation. While it is empty, real dialogs are shown.
SavePanel::Handler& handler() {
    static SavePanel::Handler h;
    return h;
}

} // namespace

// Builds the system dialog for a panel and reads its answer back.
struct PanelRunner {
    // The first pop-up button of the accessory view, if any.
    static PopUpButton* format_button(const SavePanel& panel) {
        // Only direct subviews are searched; the accessory view itself and anything nested deeper
        // are not looked at.
        if (!panel.m_accessory)
            return nullptr;
        for (const auto& view : panel.m_accessory->subviews())
            if (auto* button = dynamic_cast<PopUpButton*>(view.get()))
                return button;
        return nullptr;
    }

    // The button's items become name filters ("Markdown (.md)" filters
    // "*.md"); choosing one runs the item and takes the panel's new name.
    static void offer_format_menu(SavePanel& panel, QFileDialog* dialog) {
        PopUpButton* button = format_button(panel);
        if (!button || button->numberOfItems() == 0)
            return;
        // Matches a bracketed extension at the very end of a title: "Markdown (.md)" gives the
        // filter "Markdown (*.md)" and the extension "md". A title such as "Text" stays as it is
        // and adds no extension.
        static const QRegularExpression extension(QStringLiteral("\\(\\.([^()]+)\\)$"));
        QStringList filters;
        QStringList extensions;
        for (const QString& title : button->itemTitles()) {
            QString filter = title;
            filters << filter.replace(extension, QStringLiteral("(*.\\1)"));
            if (const auto match = extension.match(title); match.hasMatch())
                extensions << match.captured(1);
        }
        dialog->setNameFilters(filters);
        if (button->indexOfSelectedItem() >= 0)
            dialog->selectNameFilter(filters.value(button->indexOfSelectedItem()));
        QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                         [&panel, dialog, filters, extensions](const QString& f) {
                             PopUpButton* chosen = format_button(panel);
                             // The filters were built in item order, so a filter's index is also
                             // its item's index. Of two equal titles the first is taken.
                             const auto index = filters.indexOf(f);
                             if (!chosen || index < 0)
                                 return;
                             // The typed name without a format's extension; other dots are
                             // part of the name ("Release 1.5 notes").
                             const QFileInfo file(dialog->selectedFiles().value(0));
                             // With "md" on offer, "notes.md" is cut to "notes". The suffix of
                             // "Release 1.5 notes" is "5 notes", which no format offers, so that
                             // name is kept whole.
                             const QString typed = extensions.contains(file.suffix(), Qt::CaseInsensitive)
                                                       ? file.completeBaseName()
                                                       : file.fileName();
                             if (!typed.isEmpty())
                                 panel.m_name = typed;
                             // As a click on the item would: its action, then the button's.
                             const auto item = chosen->itemAtIndex(int(index));
                             if (item && !item->action().isEmpty())
                                 chosen->menu()->performActionForItemAtIndex(int(index));
                             chosen->itemChosen(item.get());
                             // Read only now, because the actions just run may have set another
                             // type or name on the panel.
                             if (!panel.m_types.isEmpty())
                                 dialog->setDefaultSuffix(panel.m_types.first());
                             dialog->selectFile(panel.m_name);
                         });
    }

    // With a null parent the caller owns the dialog; otherwise Qt's parent deletes it unless it
    // goes earlier.
    static QFileDialog* make(SavePanel& panel, QWidget* parent) {
        auto* dialog = new QFileDialog(parent, panel.m_title, panel.m_directory);
        auto* open = dynamic_cast<OpenPanel*>(&panel);
        dialog->setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        if (open) {
            // Folder mode is used only when files are switched off. With both allowed, one of the
            // file modes applies.
            if (open->m_directories && !open->m_files)
                dialog->setFileMode(QFileDialog::Directory);
            else
                dialog->setFileMode(open->m_multiple ? QFileDialog::ExistingFiles
                                                     : QFileDialog::ExistingFile);
        } else {
            dialog->setFileMode(QFileDialog::AnyFile);
            if (!panel.m_name.isEmpty())
                dialog->selectFile(panel.m_name);
            if (!panel.m_types.isEmpty())
                dialog->setDefaultSuffix(panel.m_types.first());
        }
        // All types go into a single filter: "md" and "txt" become "*.md *.txt".
        if (!panel.m_types.isEmpty()) {
            QStringList patterns;
            for (const auto& t : panel.m_types)
                patterns << QStringLiteral("*.") + t;
            dialog->setNameFilter(patterns.join(u' '));
        }
        // Has to follow setNameFilter() above, since a format menu replaces the plain type filter
        // with its own list.
        offer_format_menu(panel, dialog);
        if (!panel.m_prompt.isEmpty())
            dialog->setLabelText(QFileDialog::Accept, panel.m_prompt);
        dialog->setOption(QFileDialog::ReadOnly, !panel.m_can_create);
        if (panel.m_hidden)
            dialog->setFilter(dialog->filter() | QDir::Hidden);
        if (!panel.m_accessory_choices.isEmpty()) {
            // The dialog's own widgets take the extra row.
            dialog->setOption(QFileDialog::DontUseNativeDialog, true);
            if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
                auto* combo = new QComboBox(dialog);
                combo->setObjectName(QStringLiteral("accessory_choice"));
                combo->addItems(panel.m_accessory_choices);
                combo->setCurrentIndex(panel.m_accessory_choice);
                // Rows count from 0, so the row count is the index of the first free row: below
                // four rows, the label and the combo box go into row 4.
                const int row = grid->rowCount();
                grid->addWidget(new QLabel(panel.m_accessory_label, dialog), row, 0);
                grid->addWidget(combo, row, 1);
            }
        }
        return dialog;
    }
    // The accessory's choice as the dialog ends.
    static void read_choice(SavePanel& panel, QFileDialog& dialog) {
        // The combo box is found by the object name make() gave it. Without one, the index set on
        // the panel stays.
        if (const auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("accessory_choice")))
            panel.m_accessory_choice = combo->currentIndex();
    }
};

SavePanel::SavePanel() = default;
SavePanel::~SavePanel() = default;

void SavePanel::setModalHandler(Handler h) {
    handler() = std::move(h);
}

void SavePanel::accept(QStringList chosen) {
    m_paths.clear();
    for (QString path : chosen) {
        // For a save panel with "txt" as its first type, "report" becomes "report.txt", "a.TXT"
        // stays, and "Release 1.5" becomes "Release 1.5.txt" because "5" is not an allowed suffix.
        // Paths to open are kept unchanged.
        if (!isOpenPanel() && !m_types.isEmpty() &&
            !m_types.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive))
            path += QLatin1Char('.') + m_types.first();
        m_paths.append(path);
    }
}

int SavePanel::runModal() {
    if (handler()) {
        const int answer = handler()(*this);
        // The handler has left its choice in m_paths through setPaths(). accept() takes its list
        // by value, so it can clear m_paths and refill it from the copy.
        if (answer == ModalResponse::OK)
            accept(m_paths);
        else
            m_paths.clear();
        return answer;
    }
    if (!qt_gui_available())
        return ModalResponse::Abort;
    std::unique_ptr<QFileDialog> dialog(PanelRunner::make(*this, nullptr));
    if (dialog->exec() != QDialog::Accepted) {
        m_paths.clear();
        return ModalResponse::Cancel;
    }
    PanelRunner::read_choice(*this, *dialog);
    accept(dialog->selectedFiles());
    return ModalResponse::OK;
}

void SavePanel::beginSheetModalForWindow(Window* window, std::function<void(int)> completion) {
    // Without a sheet to show, the panel runs to its end here and the completion is called before
    // this method returns. Callers must cope with both orders.
    if (handler() || !qt_gui_available() || !window) {
        const int answer = runModal();
        if (completion)
            completion(answer);
        return;
    }
    QFileDialog* dialog = PanelRunner::make(*this, host_widget(*window));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The captured `this` is not kept alive by the connection: the panel must exist until the
    // sheet has finished. Choice and paths are stored before the completion runs, so it can read
    // them from the panel.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [this, dialog, completion](int result) {
        if (result == QDialog::Accepted) {
            PanelRunner::read_choice(*this, *dialog);
            accept(dialog->selectedFiles());
        } else
            m_paths.clear();
        if (completion)
            completion(result == QDialog::Accepted ? ModalResponse::OK : ModalResponse::Cancel);
    });
    // Returns at once; the answer arrives through the finished signal.
    dialog->open();
}

} // namespace plat
