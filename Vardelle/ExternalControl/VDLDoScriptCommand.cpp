/*
 * Stands between the session bus and the shared command dispatcher. Text with any content is
 * passed on together with its reply callback, so the answer comes from the dispatcher.
 */
#include "Vardelle/ExternalControl/VDLDoScriptCommand.h"

#include "Platform/Scripting/ScriptService.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"

#include <QDebug>

void VDLDoScriptCommand::perform(const std::optional<QByteArray>& text,
                                 std::function<void(QByteArray)> reply) {
    // Trimming serves this test only: the dispatcher receives the text with its surrounding
    // whitespace.
    if (!text || text->trimmed().isEmpty()) {
        reply(VDLCommandDispatcher::not_a_text_answer());
        return;
    }
    VDLCommandDispatcher::shared()->submit(*text, std::move(reply));
}

std::unique_ptr<plat::ScriptService> VDLDoScriptCommand::start(const QString& bus_address) {
    auto service = std::make_unique<plat::ScriptService>(&VDLDoScriptCommand::perform);
    const plat::Result<void> started = service->start(bus_address);
    if (!started) {
        qWarning().noquote() << "The script channel is not available:" << started.error().description;
        return nullptr;
    }
    return service;
}
