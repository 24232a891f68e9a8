#include "Orvane/Orvane.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Scripting/ScriptService.h"
#include "Platform/UI/EventLoop.h"
#include "Platform/Web/WebView.h"
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/App/AppInterface.h"
#include "Vardelle/ExternalControl/VDLCommandDispatcher.h"
#include "Vardelle/ExternalControl/VDLDoScriptCommand.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

// `vardelle --script '<json>'` (or the JSON on standard input): sends one
// command to the running program and prints its answer. Exits 0 when the
// answer says "ok": true, 1 when it says otherwise, when no program answers
// or when the call fails, so that shell scripts can test the outcome.
int run_script_client(int argc, char** argv, int at) {
    QCoreApplication application(argc, argv);
    QByteArray text;
    if (at + 1 < argc) {
        text = QByteArray(argv[at + 1]);
    } else {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly)) {
            std::fprintf(stderr, "vardelle --script: standard input cannot be read\n");
            return 1;
        }
        text = input.readAll();
    }
    const plat::Result<QByteArray> answer = plat::call_script(text);
    if (!answer) {
        std::fprintf(stderr, "vardelle --script: %s\n", qPrintable(answer.error().description));
        return 1;
    }
    std::fwrite(answer.value().constData(), 1, std::size_t(answer.value().size()), stdout);
    std::fputc('\n', stdout);
    const QJsonValue ok = QJsonDocument::fromJson(answer.value()).object().value(QLatin1String("ok"));
    return ok.isBool() && ok.toBool() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Larkspan %s (Orvane %s)\n", LARKSPAN_VERSION, orvane::version());
            return 0;
        }
        if (std::strcmp(argv[i], "--script") == 0)
            return run_script_client(argc, argv, i);
    }

    // Before the application object: how the attachments' web pages run.
    plat::prepare_web_views();
    plat::EventLoop loop(argc, argv, QStringLiteral("Larkspan"), QStringLiteral(LARKSPAN_VERSION));
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    static int exit_code = 0;
    AppDelegate::Environment environment;
    environment.interface = installed_interface();
    environment.quit = [](int code) {
        exit_code = code;
        plat::EventLoop::quit();
    };
    const auto delegate = AppDelegate::create(std::move(environment));
    if (const std::optional<int> code = delegate->launch(arguments))
        return *code;

    // The command channel: scripts reach the program through the session bus.
    const std::weak_ptr<AppDelegate> weak_delegate = delegate;
    VDLCommandDispatcher::shared()->set_environment({
        .data_loaded =
            [weak_delegate] {
                const auto app = weak_delegate.lock();
                return app && app->data_loaded();
            },
        .control_allowed =
            [] {
                return plat::UserDefaults::standard().boolean(QStringLiteral("LarkspanAllowExternalControl"));
            },
    });
    const std::unique_ptr<plat::ScriptService> script_channel = VDLDoScriptCommand::start();

    const int status = loop.run();
    delegate->applicationWillTerminate();
    return exit_code != 0 ? exit_code : status;
}
