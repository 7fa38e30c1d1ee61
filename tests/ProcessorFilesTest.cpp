#include "PluginProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
// A failed ASSERT here returns from the helper only; the calling test records the failure and goes
// on. The age is set explicitly because files written in quick succession can share a timestamp.
void writeFile(const juce::File& file, const juce::String& text, int ageSeconds = 0)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(text));
    if (ageSeconds != 0)
        file.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::seconds(ageSeconds));
}
} // namespace

TEST(ProcessorFiles, ConstructionCreatesTheFoldersAndTheGlobalSettings)
{
    ScopedTemporaryHome home;
    {
        // The inner scope ends the processor while home still exists, so that the file it saves on
        // destruction can be parsed below.
        ThornvaleAudioProcessor processor;
        EXPECT_TRUE(home.getSettingsDirectory().isDirectory());
        EXPECT_TRUE(home.getSettingsDirectory().getChildFile("User").isDirectory());
        // The fallback is the opposite of the expected value, so the check passes only if the
        // setting is really stored.
        EXPECT_TRUE(processor.getGlobalSettings()->getBoolValue("checkForUpdates", false));
        EXPECT_TRUE(processor.isTimerRunning(ThornvaleAudioProcessor::onlineCheckTimer));
    }
    // Saved when the instance goes away.
    const auto saved = juce::parseXML(home.getSettingsDirectory().getChildFile("settings.xml"));
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->toString().contains("checkForUpdates"));
}

TEST(ProcessorFiles, TheUsersChoiceNotToCheckForUpdatesIsKept)
{
    ScopedTemporaryHome home;
    writeFile(home.getSettingsDirectory().getChildFile("settings.xml"),
              R"(<?xml version="1.0"?><PROPERTIES><VALUE name="checkForUpdates" val="0"/></PROPERTIES>)");
    ThornvaleAudioProcessor processor;
    EXPECT_FALSE(processor.getGlobalSettings()->getBoolValue("checkForUpdates", true));
    EXPECT_FALSE(processor.isTimerRunning(ThornvaleAudioProcessor::onlineCheckTimer));
}

TEST(ProcessorFiles, TheNewestDeviceSettingsFileFeedsTheEstimate)
{
    struct Case
    {
        const char* description;
        std::vector<std::pair<juce::String, juce::String>> files; // oldest first
        int expectedLatency;
    };

    // Each estimate includes the default band-limited kernel's 2 x 30 samples.
    const int hq = AudioIODeviceSource::getKernelLatency(1);
    const Case cases[] = {
        {"no file", {}, 78 + hq},
        {"newest wins",
         {{"KVO-0001-settings.xml", R"(<DEVICE blockSize="256" outAdjust="0" inAdjust="0"/>)"},
          {"KVO-00A2-settings.xml", R"(<DEVICE blockSize="32" outAdjust="2" inAdjust="1" extraLatency="10"/>)"}},
         // B 32, H -1: A 31, M 32 -> (64 + 31) + (32 + 31) + 10 + 56
         95 + 63 + 10 + 56 + hq},
        {"not XML", {{"KVO-0003-settings.xml", "this is not xml <"}}, 78 + hq},
        {"another root", {{"KVO-0004-settings.xml", R"(<SETTINGS blockSize="256"/>)"}}, 78 + hq},
        {"empty", {{"KVO-0005-settings.xml", ""}}, 78 + hq},
        {"values out of range",
         {{"KVO-0006-settings.xml", R"(<DEVICE blockSize="100" outAdjust="9" extraLatency="-4"/>)"}},
         // blockSize 0 follows the host (-1), outAdjust 0: -2 + -2 + 0 + 56
         52 + hq},
        {"name that does not match", {{"KVO-settings.xml", R"(<DEVICE extraLatency="500"/>)"}}, 78 + hq},
        {"comment inside",
         {{"KVO-0007-settings.xml", R"(<DEVICE extraLatency="500"><!-- c --> text</DEVICE>)"}},
         78 + hq},
    };

    for (const auto& c : cases)
    {
        ScopedTemporaryHome home;
        int age = 100;
        for (const auto& [name, text] : c.files)
            writeFile(home.getSettingsDirectory().getChildFile(name), text, age -= 10);

        ThornvaleAudioProcessor processor;
        processor.prepareToPlay(44100.0, 512);
        EXPECT_EQ(processor.getLatencySamples(), c.expectedLatency) << c.description;
    }
}

TEST(ProcessorFiles, AnUnwritableSettingsFolderLeavesAWorkingInstance)
{
    ScopedTemporaryHome home;
    // A plain file where the folder should be: nothing below it can be created, even by root.
    writeFile(home.getHome().getChildFile(".config/Audio"), "in the way");

    {
        ThornvaleAudioProcessor processor;
        EXPECT_FALSE(home.getSettingsDirectory().exists());
        processor.getGlobalSettings()->setValue("checkForUpdates", false);
        processor.prepareToPlay(44100.0, 256);
        EXPECT_EQ(processor.getLatencySamples(), 78 + AudioIODeviceSource::getKernelLatency(1));

        juce::AudioBuffer<float> buffer(2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }

    EXPECT_TRUE(home.getHome().getChildFile(".config/Audio").existsAsFile());
}

// Regression: each instance opened its own "settings.xml", written 3 s after a change: a switch
// set in one instance was not seen by another open one, and a crash within those 3 s lost it.
TEST(ProcessorFiles, EachInstanceHadItsOwnDelayedGlobalSettings)
{
    ScopedTemporaryHome home;
    auto first = std::make_unique<ThornvaleAudioProcessor>();
    auto second = std::make_unique<ThornvaleAudioProcessor>();
    ASSERT_EQ(first->getGlobalSettings(), second->getGlobalSettings()) << "one object per process";

    const auto file = home.getSettingsDirectory().getChildFile("settings.xml");
    for (const bool check : {false, true, false})
    {
        SCOPED_TRACE(check);
        first->getGlobalSettings()->setValue("checkForUpdates", check);
        EXPECT_EQ(second->getGlobalSettings()->getBoolValue("checkForUpdates", !check), check);
        // On disk before anything else runs (a crash now keeps it), and never half written.
        const auto saved = juce::parseXML(file);
        ASSERT_NE(saved, nullptr);
        auto* value = saved->getChildByAttribute("name", "checkForUpdates");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->getBoolAttribute("val", !check), check);
    }

    // An instance made later reads what the others set; the last one gone leaves the file.
    first.reset();
    ThornvaleAudioProcessor third;
    EXPECT_FALSE(third.getGlobalSettings()->getBoolValue("checkForUpdates", true));
    EXPECT_FALSE(third.isTimerRunning(ThornvaleAudioProcessor::onlineCheckTimer));
}
