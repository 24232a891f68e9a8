#include "Orvane/Orvane.h"
#include "Platform/UI/EventLoop.h"
#include "Vardelle/App/AppDelegate.h"
#include "Vardelle/App/AppInterface.h"

#include <QStringList>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Larkspan %s (Orvane %s)\n", LARKSPAN_VERSION, orvane::version());
            return 0;
        }
    }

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

    const int status = loop.run();
    delegate->applicationWillTerminate();
    return exit_code != 0 ? exit_code : status;
}
