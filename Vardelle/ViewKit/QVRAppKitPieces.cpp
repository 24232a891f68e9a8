/*
 * Makes a plain display label and a toggle button whose image follows its state.
 */
#include "Vardelle/ViewKit/QVRAppKitPieces.h"

#include "Platform/UI/Menu.h"
#include "Platform/UI/TextField.h"

std::shared_ptr<plat::TextField> make_label() {
    auto label = std::make_shared<plat::TextField>();
    label->setLineBreakMode(plat::LineBreakMode::TruncatingTail);
    label->setDrawsBackground(false);
    label->setBordered(false);
    label->setEditable(false);
    label->setSelectable(false);
    return label;
}

QVRToggleButton::QVRToggleButton(plat::Rect frame) : plat::Button(frame) {}

void QVRToggleButton::setState(plat::ControlStateValue value) {
    plat::Button::setState(value);
    // The state is read back from the base class instead of taken from `value`, so the image
    // matches what the button really holds, even if the base settled on another state.
    switch (state()) {
    case plat::ControlStateValue::Mixed:
        setImage(mixed_image);
        break;
    case plat::ControlStateValue::Off:
        setImage(off_image);
        break;
    case plat::ControlStateValue::On:
        setImage(on_image);
        break;
    }
}
