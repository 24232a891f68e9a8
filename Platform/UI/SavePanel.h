#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace plat {

class View;
class Window;

// Choosing a file to save to.
class SavePanel {
public:
    SavePanel();
    virtual ~SavePanel();

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }
    // The text of the confirming button.
    QString prompt() const { return m_prompt; }
    void setPrompt(const QString& prompt) { m_prompt = prompt; }
    QString message() const { return m_message; }
    void setMessage(const QString& message) { m_message = message; }
    QString nameFieldStringValue() const { return m_name; }
    void setNameFieldStringValue(const QString& name) { m_name = name; }
    // The folder shown first (a path).
    QString directory() const { return m_directory; }
    void setDirectory(const QString& path) { m_directory = path; }
    // Extensions without the dot; the first is added to a name without one.
    QStringList allowedFileTypes() const { return m_types; }
    void setAllowedFileTypes(const QStringList& types) { m_types = types; }
    bool canCreateDirectories() const { return m_can_create; }
    void setCanCreateDirectories(bool on) { m_can_create = on; }
    // A view shown with the panel's controls. A pop-up button in it (a
    // format menu) is offered as the dialog's file types: choosing one
    // chooses that item of the button (sending its actions), and the name
    // and allowed type the actions set on this panel are taken over.
    std::shared_ptr<View> accessoryView() const { return m_accessory; }
    void setAccessoryView(const std::shared_ptr<View>& view) { m_accessory = view; }
    bool showsHiddenFiles() const { return m_hidden; }
    void setShowsHiddenFiles(bool on) { m_hidden = on; }
    // A labelled pop-up menu shown with the panel ("Mode:" and its items);
    // none while `choices` is empty. The selected index is read after the
    // panel ends (a handler standing in for the user may set it).
    void setAccessoryChoices(const QString& label, const QStringList& choices) {
        m_accessory_label = label;
        m_accessory_choices = choices;
    }
    QStringList accessoryChoices() const { return m_accessory_choices; }
    int accessoryChoice() const { return m_accessory_choice; }
    void setAccessoryChoice(int index) { m_accessory_choice = index; }

    // The chosen path after OK (the first of several for open panels).
    QString path() const { return m_paths.isEmpty() ? QString() : m_paths.first(); }
    QStringList paths() const { return m_paths; }
    // Sets the choice (a handler standing in for the user does).
    void setPaths(const QStringList& paths) { m_paths = paths; }

    // ModalResponse::OK or ::Cancel (::Abort without a user to ask).
    int runModal();
    void beginSheetModalForWindow(Window* window, std::function<void(int)> completion);

    using Handler = std::function<int(SavePanel&)>;
    static void setModalHandler(Handler handler);

protected:
    virtual bool isOpenPanel() const { return false; }
    // The choice made, cleaned: the allowed extension added to a saved name.
    void accept(QStringList chosen);

    friend struct PanelRunner;
    QString m_title;
    QString m_prompt;
    QString m_message;
    QString m_name;
    QString m_directory;
    QStringList m_types;
    bool m_can_create = true;
    bool m_hidden = false;
    QStringList m_paths;
    std::shared_ptr<View> m_accessory;
    QString m_accessory_label;
    QStringList m_accessory_choices;
    int m_accessory_choice = 0;
};

// Choosing files or folders to open.
class OpenPanel : public SavePanel {
public:
    bool canChooseFiles() const { return m_files; }
    void setCanChooseFiles(bool on) { m_files = on; }
    bool canChooseDirectories() const { return m_directories; }
    void setCanChooseDirectories(bool on) { m_directories = on; }
    bool allowsMultipleSelection() const { return m_multiple; }
    void setAllowsMultipleSelection(bool on) { m_multiple = on; }

protected:
    bool isOpenPanel() const override { return true; }

private:
    friend struct PanelRunner;
    bool m_files = true;
    bool m_directories = false;
    bool m_multiple = false;
};

} // namespace plat
