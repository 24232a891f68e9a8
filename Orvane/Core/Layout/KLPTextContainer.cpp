/*
 * Defines the container's destructor out of line; it releases nothing itself.
 */
#include "Orvane/Core/Layout/KLPTextContainer.h"

KLPTextContainer::~KLPTextContainer() = default;
