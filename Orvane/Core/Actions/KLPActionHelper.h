#pragma once

#include "Orvane/Core/Utils/KLPActionType.h"

#include <memory>

namespace plat {
class UserInterfaceItem;
}

class KLPActionObject;
class KLPTextViewProtocol;

// Runs one command of the catalogue on one text view. The command's action
// type alone decides what runs: a formatting helper, a plain-text
// transformation, an attachment insertion, or a request to the view's content
// controller for what needs the application's interface. Commands that send
// a selector of their own (lock, import and export, publishing, outline, the
// table panel) are performed by that selector's target and do nothing here.
// Main thread only.
class KLPActionHelper {
public:
    // `sender` is the menu item or control of the command, or nullptr. After
    // a command that changes whole lines, those lines and two more on each
    // side are restyled.
    static void util_action_obj(plat::UserInterfaceItem* sender,
                                const std::shared_ptr<KLPActionObject>& action,
                                KLPTextViewProtocol& text_view);
    // True for the headings and paragraph (10 to 16) and the lists, quote and
    // code block (30 to 34).
    static bool util_action_restyles(KLPActionType action_type);
};
