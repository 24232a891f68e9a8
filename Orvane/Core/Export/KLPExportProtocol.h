#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Value.h"
#include "Platform/Text/Color.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace plat {
class AttributedString;
class FileWrapper;
} // namespace plat

// What one export road hands back: data written as a file, or a package
// (RTFD, TextBundle) written as a folder; neither with an error.
struct KLPExportResult {
    QByteArray data;
    std::shared_ptr<plat::FileWrapper> file_wrapper;
};

// The object an export road reports to: the note's export controller, or a
// test. The roads read the note through it and end with export_interface.
class KLPExportProtocol {
public:
    virtual ~KLPExportProtocol() = default;

    virtual QString title() const = 0;
    virtual std::optional<plat::Color> color() const = 0;
    virtual plat::ValueMap typing_attributes() const = 0;
    virtual void begin_export() {}
    virtual void end_export() {}
    // The result of the road, or its error.
    virtual void export_interface(const std::optional<KLPExportResult>& result,
                                  const std::optional<plat::Error>& error) = 0;
};
