#pragma once

#include "Platform/UI/TextContainer.h"

// The text container class of the editor's text views. It adds nothing to
// the platform's container; the editor names it so that a container of its
// own can be told apart.
class KLPTextContainer : public plat::TextContainer {
public:
    using plat::TextContainer::TextContainer;
    ~KLPTextContainer();
};
