#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

#include <memory>

namespace plat {
class ObjectContext;
class Transaction;
} // namespace plat

class KLPColorName;
class VDLColor;

// Colour labels: one VDLColor record per note colour, found by the colour's
// code. Record changes happen inside the caller's transaction.
class VDLColorUtility {
public:
    VDLColorUtility() = delete;

    // The first colour label whose code equals `code` exactly.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLColor>>
    fetch_color_label(const QString& code, plat::ObjectContext& context);
    // The colour label of a note colour, inserted when there is none yet;
    // nothing without a colour name. The lookup compares the code exactly,
    // while the unique name keeps it lower-cased.
    [[nodiscard]] static plat::Result<std::shared_ptr<VDLColor>>
    color_label(const std::shared_ptr<const KLPColorName>& color_name, plat::Transaction& transaction);
    // The note colour of a label: its code and the colour read back from its
    // text, without a display name. A missing or unreadable colour text gives
    // the clear colour, the framework's colour names having no "no colour".
    static std::shared_ptr<KLPColorName> color_name(const VDLColor& label);

    // Inserts a colour label: kind 1, unique name "#color#_" + the code
    // lower-cased.
    static std::shared_ptr<VDLColor> insert_color_label(const QString& code, const QString& name,
                                                        const QString& color_text,
                                                        plat::Transaction& transaction);
};
