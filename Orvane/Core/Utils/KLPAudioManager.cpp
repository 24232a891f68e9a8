/*
 * Sounds the refusal alert through the shared application object's beep.
 */
#include "Orvane/Core/Utils/KLPAudioManager.h"

#include "Platform/UI/Application.h"

void KLPAudioManager::util_failed_sound() {
    plat::Application::shared().beep();
}
