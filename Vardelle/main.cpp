#include "Orvane/Orvane.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/EventLoop.h"
#include "Platform/UI/Window.h"

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Larkspan %s (Orvane %s)\n", LARKSPAN_VERSION, orvane::version());
            return 0;
        }
    }

    plat::EventLoop loop(argc, argv, QStringLiteral("Larkspan"), QStringLiteral(LARKSPAN_VERSION));
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 800, 600});
    window->setTitle(QStringLiteral("Larkspan"));
    window->center();
    window->makeKeyAndOrderFront();
    const int status = loop.run();
    window->close();
    return status;
}
