#pragma once

// Private helpers of the table's source files.

#include "Platform/Layers/LayerTransaction.h"

namespace tnd_table_detail {

// A transaction whose changes appear at once.
struct ImmediateTransaction {
    ImmediateTransaction() {
        plat::LayerTransaction::begin();
        plat::LayerTransaction::setDisableActions(true);
    }
    ~ImmediateTransaction() { plat::LayerTransaction::commit(); }
    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
};

// A transaction whose changes animate.
struct AnimatedTransaction {
    AnimatedTransaction() {
        plat::LayerTransaction::begin();
        plat::LayerTransaction::setDisableActions(false);
    }
    ~AnimatedTransaction() { plat::LayerTransaction::commit(); }
    AnimatedTransaction(const AnimatedTransaction&) = delete;
    AnimatedTransaction& operator=(const AnimatedTransaction&) = delete;
};

} // namespace tnd_table_detail
