/*
 * Keeps the single set of interface hooks, created on first use and shared by its installers and
 * the note documents.
 */
#include "Vardelle/Documents/KLPDocumentInterfaceHooks.h"

KLPDocumentInterfaceHooks& KLPDocumentInterfaceHooks::shared() {
    static KLPDocumentInterfaceHooks hooks;
    return hooks;
}
