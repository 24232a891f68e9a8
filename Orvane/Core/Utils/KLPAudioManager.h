#pragma once

// The failure sound played when a command is refused.
class KLPAudioManager {
public:
    // Plays the desktop's alert sound once, without waiting.
    static void util_failed_sound();
};
