// A job waiting on a server that stalls must still stop within its stop timeout when asked, and
// destroying it must stop it; these run under ThreadSanitizer in CI, with the worker blocked in
// libcurl while another thread asks it to exit.

#include "JobRecorder.h"
#include "TlsTestServer.h"

#include "Online/OnlineUpdater.h"

#include <gtest/gtest.h>

using namespace testing_online;

namespace
{
struct StallCase
{
    const char* name;
    bool download;
    const char* path;
    bool handshake; // the server accepts the connection but never starts TLS
};

const StallCase stallCases[] = {
    {"query, no answer", false, "/stall", false},       {"query, no handshake", false, "/KVO/latest.json", true},
    {"query, body stops", false, "/stall-body", false}, {"download, no answer", true, "/stall", false},
    {"download, no handshake", true, "/fw.zip", true},  {"download, body stops", true, "/stall-body", false},
};

std::unique_ptr<ThreadWithProgress> makeJob(const StallCase& c, const juce::String& address)
{
    if (c.download)
        return std::make_unique<FirmwareDownloadController>(juce::URL(address));
    return std::make_unique<VersionQueryController>(juce::URL(address));
}

// Names the case in test output instead of its bytes.
void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.name;
}

class StalledServer : public testing::TestWithParam<StallCase>
{
protected:
    /** Starts the job against the stalling server and lets it get stuck there. */
    std::unique_ptr<ThreadWithProgress> startStalledJob()
    {
        const auto& c = GetParam();
        juce::String address;
        if (c.handshake)
        {
            silent = std::make_unique<TlsTestServer>(TlsTestServer::Kind::tcpStall);
            if (!silent->isRunning())
                return nullptr;
            address = silent->address(c.path);
        }
        else
        {
            auto* server = sharedServer();
            if (server == nullptr)
                return nullptr;
            address = server->address(c.path);
        }

        auto job = makeJob(c, address);
        job->addListener(&recorder);
        job->launchThread(0);
        // Long enough to be connected and waiting; nothing below depends on the exact moment.
        testing_support::runMessageLoopFor(1500);
        return job;
    }

    JobRecorder recorder;
    std::unique_ptr<TlsTestServer> silent;
};

std::string caseName(const testing::TestParamInfo<StallCase>& info)
{
    return juce::String(info.param.name)
        .retainCharacters("abcdefghijklmnopqrstuvwxyz ")
        .replaceCharacter(' ', '_')
        .toStdString();
}
} // namespace

TEST_P(StalledServer, AskedToExitTheJobStopsWithinItsStopTimeout)
{
    auto job = startStalledJob();
    ASSERT_NE(job, nullptr) << "the loopback server did not start";
    ASSERT_TRUE(job->isThreadRunning()) << "the job ended before the stall";

    job->signalThreadShouldExit();
    EXPECT_TRUE(job->waitForThreadToExit(job->getStopTimeout()));

    // The end still reaches the listeners, as any end does.
    EXPECT_TRUE(testing_support::runMessageLoopUntil([&] { return recorder.completions == 1; }, 10000));
    EXPECT_FALSE(recorder.offMessageThread);

    if (auto* download = dynamic_cast<FirmwareDownloadController*>(job.get()))
    {
        EXPECT_EQ(download->result.load(), -1);
        EXPECT_EQ(download->getFailureReason(), "Aborted");
        EXPECT_EQ(recorder.statuses[recorder.statuses.size() - 1], "Download failed");
    }
    else
    {
        EXPECT_EQ(static_cast<VersionQueryController*>(job.get())->getResult(0).result, VersionQuery::noInformation);
    }
}

TEST_P(StalledServer, DestroyingTheRunningJobStopsIt)
{
    auto job = startStalledJob();
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->isThreadRunning());

    // With a stop timeout longer than the test's own limit, JUCE never falls back to killing the
    // worker: the destructor returns only if the exit request really ends the stalled transfer.
    const auto ownTimeout = job->getStopTimeout();
    job->setStopTimeout(30 * 60 * 1000);
    const auto before = juce::Time::getMillisecondCounterHiRes();
    job.reset();
    // It ended because the transfer was cancelled, as fast as with its own stop timeout.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - before, (double)ownTimeout + 2000.0);
    EXPECT_EQ(recorder.completions, 0); // destroyed jobs tell nobody
    // ...not even later: nothing it posted runs after it has gone.
    testing_support::runMessageLoopFor(300);
    EXPECT_EQ(recorder.completions, 0);
}

INSTANTIATE_TEST_SUITE_P(Jobs, StalledServer, testing::ValuesIn(stallCases), caseName);
