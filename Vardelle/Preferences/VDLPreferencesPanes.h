#pragma once

#include "Platform/Foundation/Value.h"
#include "Vardelle/Preferences/VDLChangeSignal.h"
#include "Vardelle/Preferences/VDLPreferencesForm.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VDLPreferencesModel;

// A pane that edits values of the window's VDLPreferencesModel: its switches
// show the model's values and follow every change of them.
class VDLModelPane : public VDLPreferencesForm {
public:
    const std::shared_ptr<VDLPreferencesModel>& model() const { return m_model; }

protected:
    explicit VDLModelPane(std::shared_ptr<VDLPreferencesModel> model);
    // A switch bound to one value of the model.
    std::shared_ptr<plat::Button> bind_switch(const QString& title, bool (VDLPreferencesModel::*get)() const,
                                              void (VDLPreferencesModel::*set)(bool));
    // Runs now and after every change of the model.
    void follow(std::function<void()> refresh);

private:
    void refresh_all();

    std::shared_ptr<VDLPreferencesModel> m_model;
    VDLChangeSignal::Subscription m_subscription;
    std::vector<std::function<void()>> m_refreshers;
};

// Links: open links in the background.
class VDLGeneralPane final : public VDLModelPane {
public:
    static std::shared_ptr<VDLGeneralPane> make(std::shared_ptr<VDLPreferencesModel> model);
    QString class_name() const override { return QStringLiteral("VDLGeneralPane"); }

private:
    using VDLModelPane::VDLModelPane;
};

// The find bar's three options.
class VDLEditorPane final : public VDLModelPane {
public:
    static std::shared_ptr<VDLEditorPane> make(std::shared_ptr<VDLPreferencesModel> model);
    QString class_name() const override { return QStringLiteral("VDLEditorPane"); }

private:
    using VDLModelPane::VDLModelPane;
};

// The main window's sidebar (shown, extended) and "Reset Pane Widths".
class VDLSidebarPane final : public VDLModelPane {
public:
    static std::shared_ptr<VDLSidebarPane> make(std::shared_ptr<VDLPreferencesModel> model);
    QString class_name() const override { return QStringLiteral("VDLSidebarPane"); }

private:
    using VDLModelPane::VDLModelPane;
};

// Shows a file or folder in the file manager: the item itself when it
// exists, else its parent folder; nothing without a URL.
void reveal_in_finder(const std::optional<QUrl>& url);

// The version, feedback (the feedback window, the diagnostics switch) and
// the log folder.
class VDLSupportPane final : public VDLModelPane {
public:
    static std::shared_ptr<VDLSupportPane> make(std::shared_ptr<VDLPreferencesModel> model);
    QString class_name() const override { return QStringLiteral("VDLSupportPane"); }

    // Under the diagnostics switch: what an error or crash report carries.
    static inline const QString DiagnosticsSentWithText = QStringLiteral(
        "Error and crash reports carry the problem’s message and stack, the program’s and system’s "
        "versions, this computer’s name and a device id that stays the same.");

    // "2.1 (345)" from the short version and the build of the information
    // dictionary; the short version alone when the build is empty.
    static QString version_text(const plat::ValueMap& info);
    static QString version_text();
    // Brings the feedback window forward through the application's
    // "show_feedback:" action.
    static void show_feedback();

private:
    using VDLModelPane::VDLModelPane;
};

// External control, and the data and log folders.
class VDLAdvancedPane final : public VDLModelPane {
public:
    static std::shared_ptr<VDLAdvancedPane> make(std::shared_ptr<VDLPreferencesModel> model);
    QString class_name() const override { return QStringLiteral("VDLAdvancedPane"); }
    // The application's data folder; none before the folders were made.
    static std::optional<QUrl> data_folder_url();

private:
    using VDLModelPane::VDLModelPane;
};
