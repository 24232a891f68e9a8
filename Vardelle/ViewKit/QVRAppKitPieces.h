#pragma once

#include "Platform/Text/Image.h"
#include "Platform/UI/Button.h"

#include <memory>

namespace plat {
class TextField;
}

// A read-only label: no background, no border, not editable or selectable,
// its text cut at the end.
std::shared_ptr<plat::TextField> make_label();

// A button that shows one of three images by its state. Set the state through
// this class (not through plat::Button) for the image to follow.
class QVRToggleButton : public plat::Button {
public:
    explicit QVRToggleButton(plat::Rect frame = {});
    QString class_name() const override { return QStringLiteral("QVRToggleButton"); }

    plat::Image on_image;
    plat::Image off_image;
    plat::Image mixed_image;

    // Sets the state, then shows that state's image (a missing one clears it).
    void setState(plat::ControlStateValue state);
    using plat::Button::state;
};
