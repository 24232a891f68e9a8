#pragma once

#include "Platform/Text/Image.h"

#include <QString>

#include <memory>
#include <optional>

// The framework's own images ("1x1trasp", "black-note", "docicon", the
// command catalogue's button images), found by name in the "images" folder
// of the framework's resources and kept once loaded. Thread-safe.
class KLPImageManager {
public:
    static KLPImageManager& shared();

    // The image of that name, or nothing when the framework has none. Names
    // are plain file names; anything that reads as a path finds nothing.
    std::optional<plat::Image> image_named(const QString& name);

    ~KLPImageManager();
    KLPImageManager(const KLPImageManager&) = delete;
    KLPImageManager& operator=(const KLPImageManager&) = delete;

private:
    KLPImageManager();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
