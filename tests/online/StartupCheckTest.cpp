/*
 * Builds a whole audio processor and checks whether it starts an update query on its own. Each
 * test writes a settings file into a temporary home, constructs the processor, then pumps the
 * message loop while watching getVersionQuery() and the request log of the shared loopback server.
 * The settings are in place before the processor exists, so its start-up sees them. The tests
 * share one server and one log, and keep apart by giving each its own path prefix.
 */
#include "TlsTestServer.h"

#include "PluginProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace testing_online;
using testing_support::ScopedTemporaryHome;

namespace
{
void writeGlobalSettings(const ScopedTemporaryHome& home, bool checkForUpdates, const juce::String& server)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    (void)home.getSettingsDirectory().createDirectory();
    juce::PropertiesFile settings(home.getSettingsDirectory().getChildFile("settings.xml"), options);
    settings.setValue("checkForUpdates", checkForUpdates);
    settings.setValue(UpdateServer::baseAddressKey, server);
    // A failed ASSERT returns from this helper only, which is why the helper returns void.
    ASSERT_TRUE(settings.save());
}
} // namespace

TEST(StartupCheck, TheProcessorChecksTheConfiguredServerAfterItStarts)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);
    // The settings hold just the base address ending in /startup; the query appends
    // /KVO/latest.json itself, so the file has to sit under both.
    server->serve("/startup/KVO/latest.json", R"({"pluginVersion":"0.3.74"})");

    ScopedTemporaryHome home;
    writeGlobalSettings(home, true, server->address("/startup"));

    ThornvaleAudioProcessor processor;
    EXPECT_EQ(processor.getVersionQuery(), nullptr); // not before timer 2
    ASSERT_TRUE(testing_support::runMessageLoopUntil(
        [&]
        {
            const auto* query = processor.getVersionQuery();
            return query != nullptr && query->getResult(0).result == VersionQuery::pluginUpdate;
        },
        60000));
    EXPECT_TRUE(server->requests().contains("/startup/KVO/latest.json\tzyl-plugin"));
}

TEST(StartupCheck, NoCheckWhenTheUserTurnedChecksOff)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);

    ScopedTemporaryHome home;
    writeGlobalSettings(home, false, server->address("/off"));

    ThornvaleAudioProcessor processor;
    // Well past the 3000 ms at which the check would start.
    testing_support::runMessageLoopFor(6000);
    EXPECT_EQ(processor.getVersionQuery(), nullptr);
    // Other tests may have added lines to the same log, so only requests under this test's prefix
    // count.
    for (const auto& line : server->requests())
        EXPECT_FALSE(line.startsWith("/off/")) << line;
}

TEST(StartupCheck, DestroyingTheProcessorStopsACheckInFlight)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);

    ScopedTemporaryHome home;
    writeGlobalSettings(home, true, server->address("/stall/startup"));

    auto processor = std::make_unique<ThornvaleAudioProcessor>();
    // Waiting for the logged request, not for a fixed time, proves the transfer has reached the
    // server before the processor is destroyed.
    ASSERT_TRUE(testing_support::runMessageLoopUntil(
        [&] { return server->requests().contains("/stall/startup/KVO/latest.json\tzyl-plugin"); }, 60000));
    ASSERT_NE(processor->getVersionQuery(), nullptr);
    EXPECT_TRUE(processor->getVersionQuery()->isThreadRunning());
    // Nothing is checked afterwards: the test passes when the destructor returns with the transfer
    // still unanswered.
    processor.reset();
}
