// The main queue inside a running Qt event loop, as in the application.
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/MainQueue.h"

#include "tests/Platform/Dispatch/DispatchTestSupport.h"

#include <QCoreApplication>

#include <thread>
#include <vector>

namespace {

class MainQueueEventLoop : public dispatch_test::ManualTime {
protected:
    int argc = 1;
    char arg0[8] = "test";
    char* argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
};

TEST_F(MainQueueEventLoop, WorkFromOtherThreadsAndDueWorkRunInsideTheLoop) {
    auto& main = plat::MainQueue::shared();
    std::vector<int> ran;
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i)
            main.async([&, i] { ran.push_back(i); });
    });
    poster.join();
    main.after_seconds(2.0, [&] {
        ran.push_back(-1);
        QCoreApplication::quit();
    });
    // The delayed item falls due while the loop runs.
    main.async([this] { advance(2.0); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    ASSERT_EQ(ran.size(), 51u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ran[i], i);
    EXPECT_EQ(ran.back(), -1);
}

} // namespace
