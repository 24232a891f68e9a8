#pragma once

#include "Platform/Documents/DocumentController.h"

// The application's document controller: note files ("com.morvell.kelpin.docz")
// open as KLPDocument. Nothing is reopened at launch and no recent documents
// are kept.
class VDLGlobalDocumentController : public plat::DocumentController {
public:
    VDLGlobalDocumentController();
};
