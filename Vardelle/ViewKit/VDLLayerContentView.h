#pragma once

#include <memory>
#include <vector>

namespace plat {
class Layer;
}

// A view whose content lives in layers: the layers, in order, from which the
// view is drawn when the main window is rendered into an image.
class VDLLayerContentView {
public:
    virtual ~VDLLayerContentView() = default;
    virtual std::vector<std::shared_ptr<plat::Layer>> content_layers() const = 0;
};
