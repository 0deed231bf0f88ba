// The scheduler of the plan's downloads and the update hosts on their own, against scripted
// jobs: which entry starts when, and which host a download uses.
#include "update/download_scheduler.h"
#include "update/update_hosts.h"

#include "net/download_result.h"
#include "tests/update/task_stand_ins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Starts every entry the scheduler allows now; answers them in order.
std::vector<size_t> StartAllowed(cDownloadScheduler& scheduler)
{
    // Each entry handed out is added before the scheduler is asked again, so it takes up its slot.
    // With three slots and five entries the loop ends after entries 0, 1 and 2.
    std::vector<size_t> started;
    size_t entry = 0;
    while (scheduler.NextToStart(entry))
    {
        started.push_back(entry);
        scheduler.Add(entry, "h", NewDownloadJob(cDownloadRequest{}));
    }
    return started;
}

cScriptedJob& JobOf(cDownloadScheduler& scheduler, size_t entry)
{
    // The downcast holds only because NewDownloadJob makes scripted jobs in these tests. The
    // reference belongs to the scheduler's job, so it must not be used once that job has been
    // taken and dropped.
    for (const cRunningDownload& running : scheduler.Running())
        if (running.entry == entry)
            return static_cast<cScriptedJob&>(*running.job);
    ADD_FAILURE() << "entry " << entry << " is not running";
    // ADD_FAILURE does not leave the function, so something must still be returned. The job is
    // static to outlive the call, and it is shared by later failed lookups.
    static cScriptedJob none{cDownloadRequest{}};
    return none;
}

class cDownloadSchedulerTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetSurroundings(); }
    void TearDown() override { ResetSurroundings(); }
};

TEST_F(cDownloadSchedulerTest, StartsInPlanOrderWithinTheSlots)
{
    cDownloadScheduler scheduler(3);
    // Five entries, with false meaning that the first need not finish before the others start.
    scheduler.Begin(5, false);
    EXPECT_EQ(StartAllowed(scheduler), (std::vector<size_t>{0, 1, 2}));
    JobOf(scheduler, 1).Complete(10);
    cRunningDownload ended;
    ASSERT_TRUE(scheduler.TakeEnded(ended));
    EXPECT_EQ(ended.entry, 1u);
    // Entries 0 and 2 still run, so a second call has nothing to hand over.
    EXPECT_FALSE(scheduler.TakeEnded(ended));
    // Taking entry 1 freed a single slot, so entry 3 starts and entry 4 waits.
    EXPECT_EQ(StartAllowed(scheduler), (std::vector<size_t>{3}));
    // A retried entry comes before the plan's next.
    JobOf(scheduler, 0).m_error = SF_ERROR_CONNECT;
    // An error code alone ends a scripted job, just as a completion does.
    ASSERT_TRUE(scheduler.TakeEnded(ended));
    scheduler.Retry(ended.entry);
    EXPECT_EQ(StartAllowed(scheduler), (std::vector<size_t>{0}));
    EXPECT_FALSE(scheduler.Done());
}

// The plan's last entry, given back for another host, is still to be fetched: with nothing
// running and every entry started once, the scheduler is not done until it has run again.
TEST_F(cDownloadSchedulerTest, NotDoneWhileARetryIsPending)
{
    cDownloadScheduler scheduler(2);
    scheduler.Begin(2, false);
    EXPECT_EQ(StartAllowed(scheduler), (std::vector<size_t>{0, 1}));
    JobOf(scheduler, 0).Complete(10);
    JobOf(scheduler, 1).m_error = SF_ERROR_NOT_FOUND;
    cRunningDownload ended;
    ASSERT_TRUE(scheduler.TakeEnded(ended));
    // Both jobs have ended, but the failed one comes out first although entry 0 stands before it
    // in the plan.
    EXPECT_EQ(ended.entry, 1u);
    scheduler.Retry(ended.entry);
    ended.job.reset();
    ASSERT_TRUE(scheduler.TakeEnded(ended));
    EXPECT_EQ(ended.entry, 0u);
    ended.job.reset();
    // Both slots are empty and each entry has been started once. A check of just these two things
    // would report the work as done and lose entry 1.
    EXPECT_EQ(scheduler.RunningCount(), 0u);
    EXPECT_FALSE(scheduler.Done()) << "done with entry 1 still to fetch";
    EXPECT_EQ(StartAllowed(scheduler), (std::vector<size_t>{1}));
    EXPECT_FALSE(scheduler.Done());
    JobOf(scheduler, 1).Complete(10);
    ASSERT_TRUE(scheduler.TakeEnded(ended));
    EXPECT_TRUE(scheduler.Done());
}

TEST_F(cDownloadSchedulerTest, FailuresAreHandedBackBeforeCompletions)
{
    cDownloadScheduler scheduler(2);
    scheduler.Begin(2, false);
    StartAllowed(scheduler);
    JobOf(scheduler, 0).Complete(10);
    // Errors outside the SF_ERROR names count as failures here too.
    JobOf(scheduler, 1).m_error = 10054;
    cRunningDownload ended;
    ASSERT_TRUE(scheduler.TakeEnded(ended));
    EXPECT_EQ(ended.entry, 1u);
}

TEST_F(cDownloadSchedulerTest, TheFirstEntryAloneHoldsBackTheRest)
{
    cDownloadScheduler scheduler(4);
    // With true, entry 0 must complete before any other starts, although four slots are free.
    scheduler.Begin(3, true);
    EXPECT_EQ(StartAllowed(scheduler), (std::vector<size_t>{0}));
    EXPECT_TRUE(StartAllowed(scheduler).empty());
    // Given back for another host, it still runs alone.
    JobOf(scheduler, 0).m_error = SF_ERROR_TIMEOUT;
    cRunningDownload ended;
    ASSERT_TRUE(scheduler.TakeEnded(ended));
    scheduler.Retry(ended.entry);
    ended.job.reset();
    EXPECT_EQ(StartAllowed(scheduler), (std::vector<size_t>{0}));
    JobOf(scheduler, 0).Complete(10);
    ASSERT_TRUE(scheduler.TakeEnded(ended));
    // Completion lifts the restriction, and both remaining entries start at once. The failure
    // before it did not.
    EXPECT_EQ(StartAllowed(scheduler), (std::vector<size_t>{1, 2}));
}

TEST_F(cDownloadSchedulerTest, StoppedStartsNothingMoreAndCountsTheReceivedKiB)
{
    cDownloadScheduler scheduler(2);
    scheduler.Begin(4, false);
    StartAllowed(scheduler);
    JobOf(scheduler, 0).m_received = 2047;
    JobOf(scheduler, 1).m_received = 3072;
    // 2047 and 3072 bytes make 5119, which is 4 whole KiB with the remainder dropped.
    EXPECT_EQ(scheduler.ReceivedKiB(), 4u);
    scheduler.StopAll();
    // Stopping ends the jobs with an error but leaves them in the running list until they are
    // taken.
    EXPECT_EQ(JobOf(scheduler, 0).m_error, SF_ERROR_STOPPED);
    // The jobs have ended already, so a wait of zero must succeed at once.
    EXPECT_TRUE(scheduler.WaitEnded(0));
    cRunningDownload ended;
    ASSERT_TRUE(scheduler.TakeEnded(ended));
    // A slot is free and entries 2 and 3 have not run, so only the stop holds them back.
    EXPECT_TRUE(StartAllowed(scheduler).empty());
}

TEST(SplitHostList, TakesUpToFourNonEmptyItemsInOrder)
{
    // Empty items are dropped, as in "a;;b;", and a fifth host is ignored without making the list
    // fail.
    const struct
    {
        const char* list;
        std::vector<std::string> hosts;
    } cases[] = {
        {"127.0.0.1", {"127.0.0.1"}},
        {"cdn-a.example.com;origin.example.com", {"cdn-a.example.com", "origin.example.com"}},
        {"a;;b;", {"a", "b"}},
        {"a;b;c;d;e", {"a", "b", "c", "d"}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(SplitHostList(c.list), c.hosts);
    }
}

TEST(IsHostFailure, OnlyWhatAnotherHostMayMend)
{
    // Codes that point to the host or the way to it call for another host. A wrong digest, a short
    // file or a failed write does not. The two status codes differ: SF_ERROR_SERVER_STATUS is a
    // host failure, SF_ERROR_STATUS is not.
    const struct
    {
        int32_t code;
        bool hostFailure;
    } cases[] = {
        {SF_ERROR_RESOLVE, true},       {SF_ERROR_CONNECT, true},        {SF_ERROR_TIMEOUT, true},
        {SF_ERROR_SERVER_STATUS, true}, {SF_ERROR_NOT_FOUND, true},      {SF_ERROR_TLS, true},
        {SF_ERROR_CERTIFICATE, true},   {SF_ERROR_STATUS, false},        {SF_ERROR_DIGEST, false},
        {SF_ERROR_SHORT, false},        {SF_ERROR_WRITE, false},         {10054, false},
        {SF_ERROR_PROXY_GATEWAY, true}, {SF_ERROR_PROXY_REFUSED, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHostFailure(c.code), c.hostFailure) << c.code;
}

TEST(UpdateAddresses, GivesEachEntryAsTheStartOfItsAddresses)
{
    const struct
    {
        const char* setting;
        std::vector<std::string> addresses;
    } cases[] = {
        {"127.0.0.1", {"http://127.0.0.1"}},
        {"https://cdn.example.com/games/varnobee/;origin.example.com",
         {"https://cdn.example.com/games/varnobee", "http://origin.example.com"}},
        {"http://a:8080;https://b:443", {"http://a:8080", "https://b"}},
        {"ftp://a;b", {"http://b"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(UpdateAddresses(c.setting), c.addresses);
    }
    // The path of the address stays in front of "/WIN/". Since UpdateAddresses removes the
    // trailing slash, the join gives exactly one.
    cUpdateHosts hosts(UpdateAddresses("https://cdn.example.com:8443/games/varnobee"));
    EXPECT_EQ(hosts.Base(), "https://cdn.example.com:8443/games/varnobee/WIN/");
}

TEST(UpdateHosts, AFailedHostIsNotUsedAgain)
{
    cUpdateHosts hosts({"a", "b", "c"});
    EXPECT_EQ(hosts.Base(), "a/WIN/");
    // A host is marked by its plain address, as Current() gives it, and not by the longer text
    // from Base().
    hosts.MarkFailed("a");
    EXPECT_EQ(hosts.Current(), "b");
    // A late failure of a host given up already changes nothing.
    hosts.MarkFailed("a");
    EXPECT_EQ(hosts.Current(), "b");
    hosts.MarkFailed("b");
    hosts.MarkFailed("c");
    // With the last host failed, Current() answers an empty string, so AnyLeft() has to be asked
    // before an address is built from it.
    EXPECT_FALSE(hosts.AnyLeft());
    EXPECT_EQ(hosts.Current(), "");
}

} // namespace
