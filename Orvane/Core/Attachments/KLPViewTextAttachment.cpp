#include "Orvane/Core/Attachments/KLPViewTextAttachment.h"

namespace {

const plat::ClassRegistration<KLPViewTextAttachment> kView(QStringLiteral("KLPViewTextAttachment"));

} // namespace
