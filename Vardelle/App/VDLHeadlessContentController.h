#pragma once

#include "Orvane/Core/TextView/KLPWindowlessContentController.h"

// The content controller with which the application builds note documents
// off screen (the welcome and sample notes): documents built without a
// window are always light, decline every event and have no text view; the
// framework's engine runs against it as it does against the editor.
class VDLHeadlessContentController final : public KLPWindowlessContentController {};
