/*
 * Checks the starting values of the shared engine's switches, then that another thread's writes
 * show through a reference taken earlier.
 */
#include "Orvane/Core/Themes/KLPOrvaneEngine.h"

#include <gtest/gtest.h>

#include <thread>

TEST(KLPOrvaneEngineTest, SwitchesStartOnWithImagesUpTo500Points) {
    KLPOrvaneEngine& engine = KLPOrvaneEngine::shared();
    EXPECT_TRUE(engine.use_headings());
    EXPECT_TRUE(engine.use_tags());
    EXPECT_TRUE(engine.automatic_link_detection());
    EXPECT_EQ(engine.image_height(), 500.0);

    // One engine for every reader, whichever thread sets it.
    std::thread([] {
        KLPOrvaneEngine::shared().setUse_tags(false);
        KLPOrvaneEngine::shared().setImage_height(320);
    }).join();
    EXPECT_FALSE(engine.use_tags());
    EXPECT_EQ(engine.image_height(), 320.0);
    // The engine outlives this test, so the starting values are put back for later readers.
    engine.setUse_tags(true);
    engine.setImage_height(500);
}
