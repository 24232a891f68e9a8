#include "Orvane/Orvane.h"
#include "Platform/UI/Application.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Larkspan %s (Orvane %s)\n", LARKSPAN_VERSION, orvane::version());
            return 0;
        }
    }

    plat::Application app(argc, argv, QStringLiteral("Larkspan"), QStringLiteral(LARKSPAN_VERSION));
    plat::Window window(QStringLiteral("Larkspan"), 800, 600);
    window.show();
    return app.run();
}
