// The main queue inside a running Qt event loop, as in the application.
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"

#include "tests/Platform/Dispatch/DispatchTestSupport.h"

#include <QCoreApplication>
#include <QTimer>

#include <thread>
#include <vector>

namespace {

class MainQueueEventLoop : public dispatch_test::ManualTime {
protected:
    int argc = 1;
    char arg0[8] = "test";
    char* argv[2] = {arg0, nullptr};
};

TEST_F(MainQueueEventLoop, WorkFromOtherThreadsAndDueWorkRunInsideTheLoop) {
    auto& main = plat::MainQueue::shared();
    std::vector<int> ran;
    // Work queued before the application object exists runs once its loop
    // starts; the last item ends the loop.
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            main.async([&, i] { ran.push_back(i); });
        main.async([] { QCoreApplication::quit(); });
    });
    poster.join();
    QCoreApplication app(argc, argv);
    bool gave_up = false;
    QTimer::singleShot(std::chrono::seconds(30), &app, [&] { // real time: only a broken build waits for it
        gave_up = true;
        QCoreApplication::quit();
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(gave_up);
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ran[i], i);

    // Delayed work falls due while the loop runs, the clock moved elsewhere.
    main.after_seconds(2.0, [&] {
        ran.push_back(-1);
        QCoreApplication::quit();
    });
    std::thread mover([this] { advance(2.0); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    mover.join();
    EXPECT_FALSE(gave_up);
    EXPECT_EQ(ran.back(), -1);
}

} // namespace
