#pragma once

// A kit table filling a host controller's layer, as the benches of the
// layer lists set one up: frame set and attached without animation, then
// loaded.

#include "Platform/Layers/LayerTransaction.h"
#include "Vardelle/ViewKit/TNDNSViewController.h"
#include "Vardelle/ViewKit/TNDTableView.h"

#include <memory>

namespace bench_support {

inline void attach_and_load(TNDNSViewController& controller, const std::shared_ptr<TNDTableView>& table,
                            plat::Rect frame) {
    plat::LayerTransaction::begin();
    plat::LayerTransaction::setDisableActions(true);
    table->setFrame(frame);
    controller.my_host_layer->attach_kit_layer(table);
    plat::LayerTransaction::commit();
    table->reload_data();
}

} // namespace bench_support
