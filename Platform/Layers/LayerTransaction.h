#pragma once

#include "Platform/Layers/TimingFunction.h"

#include <functional>
#include <optional>

namespace plat {

// Groups changes of layers. Main thread only.
//
// Transactions nest. A value set on one (disabled actions, duration, timing
// function) holds for it and for the transactions opened inside it, until
// one of those sets its own. When a layer changes outside every explicit
// transaction, an implicit one is opened and committed on the next turn of
// the main loop (or by flush()).
//
// The completion block of a transaction runs on the main loop after every
// animation added while the transaction was open has ended or was removed,
// those added inside nested transactions included; when no animation was
// added, on the next turn of the main loop after the commit. It never runs
// inside commit().
//
// Layers made in a transaction do not animate until its outermost
// transaction has committed: a new layer appears with the values it was
// given, without sliding or fading in from its defaults.
class LayerTransaction {
public:
    static void begin();
    // Ends the innermost explicit transaction; a commit without a begin is
    // ignored.
    static void commit();
    // Commits the implicit transaction now, when no explicit one is open.
    static void flush();

    // While true, property changes do not animate (explicit animations still
    // run). False by default.
    static bool disableActions();
    static void setDisableActions(bool disable);
    // The duration of implicit animations, in seconds: 0.25 by default. With
    // 0, changes appear at once.
    static double animationDuration();
    static void setAnimationDuration(double seconds);
    // The pace of implicit animations: unset gives the default curve.
    static std::optional<TimingFunction> animationTimingFunction();
    static void setAnimationTimingFunction(std::optional<TimingFunction> timing);
    static void setCompletionBlock(std::function<void()> block);
};

} // namespace plat
