#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Text/AttributedString.h"
#include "Platform/Text/Color.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace plat {
class FileWrapper;
class TextStorage;
} // namespace plat
class KLPActionObject;
class KLPBaseDocumentInfoProtocol;
class KLPTextViewProtocol;

// What an export made: bytes of a file, or a package (RTFD, TextBundle).
struct KLPExportResult {
    std::optional<QByteArray> data;
    std::shared_ptr<plat::FileWrapper> wrapper;
};

// The object an export road works for (the note's export controller): the
// note's name, colour, text and body attributes, the target of the running
// export, and where the result goes. Main thread only.
class KLPExportProtocol {
public:
    virtual ~KLPExportProtocol() = default;
    // Where the running export writes.
    virtual QUrl export_url() const = 0;
    // The export command that is running.
    virtual std::shared_ptr<KLPActionObject> export_action() const = 0;
    // The end of every road: a result and no error, or no result and the
    // error.
    virtual void export_interface(const KLPExportResult& result, const std::optional<plat::Error>& error) = 0;
    virtual QString title() const = 0;
    virtual std::optional<plat::Color> color() const = 0;
    virtual std::shared_ptr<KLPTextViewProtocol> text_view() const = 0;
    virtual std::shared_ptr<plat::TextStorage> text_storage() const = 0;
    // The note's body text attributes; empty without an editor.
    virtual plat::AttributeDictionary typing_attributes() const = 0;
    virtual void end_export() = 0;
    virtual void begin_export() = 0;
    virtual std::shared_ptr<KLPBaseDocumentInfoProtocol> document_info() const = 0;
    virtual void setDocument_info(const std::weak_ptr<KLPBaseDocumentInfoProtocol>& info) = 0;
};
