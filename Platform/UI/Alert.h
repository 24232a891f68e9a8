#pragma once

#include "Platform/Text/Image.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace plat {

class Button;
class Window;

// Answers of modal runs: a panel's OK and Cancel, an alert's buttons
// (first 1000, second 1001, ...), and the ends of a modal session.
namespace ModalResponse {
inline constexpr int Cancel = 0;
inline constexpr int OK = 1;
inline constexpr int Stop = -1000;
inline constexpr int Abort = -1001;
inline constexpr int Continue = -1002;
inline constexpr int FirstButton = 1000;
inline constexpr int SecondButton = 1001;
inline constexpr int ThirdButton = 1002;
} // namespace ModalResponse

// A message with buttons, run modally or as a sheet of a window. The answer
// is the tag of the button pressed: 1000 for the first button added, 1001
// for the second, ..., unless the caller gave a button another tag.
class Alert {
public:
    enum class Style { Warning, Informational, Critical };

    Alert();
    ~Alert();

    QString messageText() const { return m_message; }
    void setMessageText(const QString& text) { m_message = text; }
    QString informativeText() const { return m_informative; }
    void setInformativeText(const QString& text) { m_informative = text; }
    Style alertStyle() const { return m_style; }
    void setAlertStyle(Style style) { m_style = style; }
    const Image& icon() const { return m_icon; }
    void setIcon(const Image& icon) { m_icon = icon; }

    // The first button answers Return; one titled "Cancel" answers Escape.
    std::shared_ptr<Button> addButtonWithTitle(const QString& title);
    const std::vector<std::shared_ptr<Button>>& buttons() const { return m_buttons; }

    // Runs until a button is pressed; answers its tag. Without a user to ask
    // (no system windows and no handler) answers ModalResponse::Abort.
    int runModal();
    // Shows the alert over `window` and returns; `completion` gets the
    // answer later (at once when a handler answers).
    void beginSheetModalForWindow(Window* window, std::function<void(int)> completion);

    // Replaces the user (tests, scripted runs): answers for each alert shown.
    using Handler = std::function<int(const Alert&)>;
    static void setModalHandler(Handler handler);
    // While set, nobody is there to answer (a program ending on a signal or
    // with the desktop session): alerts show nothing, go to no handler and
    // answer ModalResponse::Abort at once, so that nothing waits for a click.
    static void setNobodyToAsk(bool nobody);
    static bool nobodyToAsk();

private:
    QString m_message;
    QString m_informative;
    Style m_style = Style::Warning;
    Image m_icon;
    std::vector<std::shared_ptr<Button>> m_buttons;
};

} // namespace plat
