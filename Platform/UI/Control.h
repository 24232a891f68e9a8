#pragma once

#include "Platform/Text/Font.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/Menu.h"
#include "Platform/UI/View.h"

#include <QString>

#include <any>
#include <memory>

namespace plat {

enum class ControlSize { Regular, Small, Mini, Large };

// A view that sends an action to a target (or along the responder chain)
// when the user works it, and holds a value.
class Control : public View, public UserInterfaceItem {
public:
    explicit Control(Rect frame = {});
    QString class_name() const override { return QStringLiteral("Control"); }

    QString action() const override { return m_action; }
    void setAction(const QString& action) { m_action = normalized_action(action); }
    // Held weakly; null sends along the responder chain.
    Responder* target() const { return m_target.lock().get(); }
    void setTarget(const std::shared_ptr<Responder>& target) { m_target = target; }
    // Sends the action (or `action` when given) to the target; false when
    // nobody handled it.
    bool sendAction(const QString& action = {}, Responder* target = nullptr);

    int tag() const override { return View::tag(); }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    QString stringValue() const { return m_string; }
    virtual void setStringValue(const QString& value);
    int intValue() const;
    double doubleValue() const { return m_double; }
    void setDoubleValue(double value);
    const std::any& representedObject() const { return m_represented; }
    void setRepresentedObject(std::any object) { m_represented = std::move(object); }

    Font font() const;
    void setFont(const Font& font);
    TextAlignment alignment() const { return m_alignment; }
    void setAlignment(TextAlignment alignment);
    ControlSize controlSize() const { return m_control_size; }
    void setControlSize(ControlSize size);
    // Refuses to become first responder even when it could.
    bool refusesFirstResponder() const { return m_refuses_first_responder; }
    void setRefusesFirstResponder(bool refuses) { m_refuses_first_responder = refuses; }

protected:
    // The font when none was set: the system font of the control size.
    virtual Font defaultFont() const;
    // Called after the string value changed.
    virtual void stringValueDidChange() {}

private:
    QString m_action;
    std::weak_ptr<Responder> m_target;
    bool m_enabled = true;
    QString m_string;
    double m_double = 0;
    std::any m_represented;
    std::optional<Font> m_font;
    TextAlignment m_alignment = TextAlignment::Left;
    ControlSize m_control_size = ControlSize::Regular;
    bool m_refuses_first_responder = false;
};

} // namespace plat
