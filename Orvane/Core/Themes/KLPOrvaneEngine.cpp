/*
 * Makes the one engine object on first use and returns it.
 */
#include "Orvane/Core/Themes/KLPOrvaneEngine.h"

KLPOrvaneEngine& KLPOrvaneEngine::shared() {
    static KLPOrvaneEngine engine;
    return engine;
}
