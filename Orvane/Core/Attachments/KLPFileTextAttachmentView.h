#pragma once

#include "Platform/Text/Image.h"
#include "Platform/UI/View.h"

#include <memory>

namespace plat {
class FileWrapper;
}

// The card that shows a file attachment: icon, name and size on a rounded
// white card. The texts are worked out at the first drawing.
class KLPFileTextAttachmentView : public plat::View {
public:
    using plat::View::View;
    QString class_name() const override { return QStringLiteral("KLPFileTextAttachmentView"); }

    void assign_file_wrapper(std::shared_ptr<plat::FileWrapper> wrapper);
    void drawRect(plat::GraphicsContext& context, const plat::Rect& dirty) override;
    // Asks for a drawing when the size changed since the last one.
    void render();

    // The file's name (preferred, else its own, else "Unknown").
    QString name() const { return m_name; }
    // The contents' length as a byte count; empty for a folder.
    QString size_text() const { return m_size; }
    plat::Size last_bounds() const { return m_last_bounds; }
    // The file's icon from the desktop's icon theme, else "docicon".
    const plat::Image& icon() const { return m_icon; }

private:
    void fill_texts();

    std::weak_ptr<plat::FileWrapper> m_fw;
    QString m_name;
    QString m_size;
    plat::Image m_icon;
    bool m_filled = false;
    plat::Size m_last_bounds;
};
