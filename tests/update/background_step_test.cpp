// The background step on its own: the notice that tells the owner to look again, and what the
// owner may read once it looks.
#include "update/background_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

// The owner looks again at the notice, at once: the tick the notice asks for may run before
// the step's thread has returned from it, so the step must read as done, and the work's
// writes be there, by the time the notice is given.
TEST(BackgroundStep, TheNoticeComesOnceTheStepReadsAsDone)
{
    for (int round = 0; round < 200; ++round)
    {
        cBackgroundStep step;
        std::string written;
        std::atomic<int> notices{0};
        std::atomic<bool> doneAtTheNotice{false};
        std::atomic<bool> writtenAtTheNotice{false};
        step.Start([&] { written = "the end's writes"; },
                   [&]
                   {
                       // The synchronous tick: what the owner's next look would see.
                       doneAtTheNotice = step.Done();
                       writtenAtTheNotice = step.Done() && written == "the end's writes";
                       ++notices;
                   });
        step.Wait();
        ASSERT_EQ(notices.load(), 1) << "round " << round;
        ASSERT_TRUE(doneAtTheNotice.load()) << "round " << round;
        ASSERT_TRUE(writtenAtTheNotice.load()) << "round " << round;
        EXPECT_TRUE(step.Done());
    }
}

// A step started again waits for the one before, and is not done until its own work is.
TEST(BackgroundStep, AStepStartedAgainIsNotDoneBeforeItsWork)
{
    cBackgroundStep step;
    step.Start([] {}, nullptr);
    step.Wait();
    ASSERT_TRUE(step.Done());
    std::atomic<bool> release{false};
    std::atomic<bool> doneWhileHeld{true};
    step.Start(
        [&]
        {
            while (!release)
                std::this_thread::yield();
        },
        nullptr);
    doneWhileHeld = step.Done();
    release = true;
    step.Wait();
    EXPECT_FALSE(doneWhileHeld.load());
    EXPECT_TRUE(step.Done());
}
