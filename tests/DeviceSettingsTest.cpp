/*
 * Checks the typed view that DeviceSettings puts over a ValueTree: absent properties read as
 * defaults, written and stored values are constrained, and listeners hear when a setting changes.
 * Each test builds its own tree, in code or from XML, and compares what the view returns with the
 * tree's content or a count of callbacks. The tree is the state that views share, so a change made
 * directly in it reaches them too.
 */
#include "Settings/DeviceSettings.h"

#include <gtest/gtest.h>

namespace
{
struct CountingListener : DeviceSettings::Listener
{
    void settingsChanged() override { ++count; }
    int count = 0;
};
} // namespace

TEST(DeviceSettings, FreshTreeYieldsDefaultsAndWritesNothing)
{
    juce::ValueTree tree("DEVICE");
    DeviceSettings settings(tree);

    EXPECT_EQ(settings.blockSize.get(), 8) << "the default is used as it stands, outside the table";
    EXPECT_EQ(settings.outAdjust.get(), 1);
    EXPECT_EQ(settings.inAdjust.get(), 0);
    EXPECT_EQ(settings.extraLatency.get(), 0);
    EXPECT_EQ(settings.ascEnabled.get(), 1);
    EXPECT_EQ(settings.resampleQuality.get(), 1) << "the band-limited kernel";
    // Defaults are supplied on reading and not stored. An absent property therefore stays distinct
    // from one set to its default, which decides whether a later write notifies.
    EXPECT_EQ(tree.getNumProperties(), 0);
}

TEST(DeviceSettings, WritesAreConstrainedToTheAllowedSets)
{
    struct Case
    {
        const char* key;
        int written, stored;
    };
    // Values outside a fixed set fall back to one entry, not to the nearest: blockSize 100 gives
    // 0, not 128, and outAdjust 4 gives 0, not 3. extraLatency is a range and clamps instead, so
    // 12000 becomes 9999.
    const Case cases[] = {
        {"blockSize", 100, 0},
        {"blockSize", 256, 256},
        {"blockSize", -32, 0},
        {"outAdjust", 3, 3}, // "Minimal"
        {"inAdjust", 3, 3},
        {"outAdjust", 4, 0},
        {"inAdjust", -1, 0},
        {"inAdjust", 2, 2},
        {"extraLatency", 12000, 9999},
        {"extraLatency", -5, 0},
        {"extraLatency", 480, 480},
        {"ascEnabled", 2, 0},
        // the kernel: anything but 0 ("Standard") reads as 1 ("High Quality")
        {"resampleQuality", 0, 0},
        {"resampleQuality", 1, 1},
        {"resampleQuality", 2, 1},
        {"resampleQuality", -1, 1},
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree("DEVICE");
        DeviceSettings settings(tree);
        const juce::String key(c.key);
        // The last branch takes each key not matched before it, so a row with a new key needs its
        // own branch here.
        auto& value = key == "blockSize"      ? settings.blockSize
                      : key == "outAdjust"    ? settings.outAdjust
                      : key == "inAdjust"     ? settings.inAdjust
                      : key == "extraLatency" ? settings.extraLatency
                      : key == "ascEnabled"   ? settings.ascEnabled
                                              : settings.resampleQuality;
        value.setValue(c.written, nullptr);
        EXPECT_EQ(value.get(), c.stored) << c.key << " = " << c.written;
        EXPECT_EQ((int)tree.getProperty(c.key), c.stored) << c.key << " = " << c.written;
    }
}

// The running total tells the cases apart: it must go 1, 1, 2, 3. If the second registration
// counted, the first write would already give 2.
TEST(DeviceSettings, NotificationCountsFollowWhetherThePropertyExists)
{
    juce::ValueTree tree("DEVICE");
    DeviceSettings settings(tree);
    CountingListener listener;
    settings.addListener(&listener);
    settings.addListener(&listener); // a second registration is ignored

    settings.inAdjust.setValue(0, nullptr); // same as the default, but absent: written, one notification
    EXPECT_TRUE(tree.hasProperty("inAdjust"));
    EXPECT_EQ(listener.count, 1);

    settings.inAdjust.setValue(0, nullptr); // present and unchanged: nothing
    EXPECT_EQ(listener.count, 1);

    settings.inAdjust.setValue(2, nullptr);
    EXPECT_EQ(listener.count, 2);

    settings.outAdjust.setValue(7, nullptr); // constrained to 0, differs from default 1
    EXPECT_EQ(listener.count, 3);

    settings.removeListener(&listener);
}

TEST(DeviceSettings, StoredStringsAreConvertedAndConstrainedAndRemovalRestoresDefaults)
{
    // fromXml stores attributes as strings, and they are in the tree before the view exists, so no
    // setter has constrained them. Reading has to do both steps: "100" becomes 100 and then 0.
    auto xml = juce::parseXML(
        R"(<DEVICE blockSize="100" extraLatency="123" outAdjust="abc" ascEnabled="0" resampleQuality="7"/>)");
    ASSERT_NE(xml, nullptr);
    auto tree = juce::ValueTree::fromXml(*xml);
    DeviceSettings settings(tree);

    EXPECT_EQ(settings.blockSize.get(), 0);
    EXPECT_EQ(settings.extraLatency.get(), 123);
    EXPECT_EQ(settings.outAdjust.get(), 0) << "non-numeric text reads as 0";
    EXPECT_EQ(settings.ascEnabled.get(), 0);
    EXPECT_EQ(settings.resampleQuality.get(), 1) << "a kernel that does not exist reads as the band-limited one";

    CountingListener listener;
    settings.addListener(&listener);
    tree.removeProperty("ascEnabled", nullptr); // back to default 1: notifies
    EXPECT_EQ(settings.ascEnabled.get(), 1);
    EXPECT_EQ(listener.count, 1);
    tree.removeProperty("blockSize", nullptr); // default 8 differs from 0: notifies
    EXPECT_EQ(settings.blockSize.get(), 8);
    EXPECT_EQ(listener.count, 2);
    settings.removeListener(&listener);
}

TEST(DeviceSettings, TwoViewsOverOneTreeSeeEachOtherAndEachNotifiesOnce)
{
    // A juce::ValueTree is a handle to shared data, so both views watch the same properties. The
    // view that writes notifies its own listener too.
    juce::ValueTree tree("DEVICE");
    DeviceSettings first(tree), second(tree);
    CountingListener a, b;
    first.addListener(&a);
    second.addListener(&b);

    first.extraLatency.setValue(300, nullptr);
    EXPECT_EQ(second.extraLatency.get(), 300);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(b.count, 1);

    first.removeListener(&a);
    second.removeListener(&b);
}

TEST(DeviceSettings, LabelsOfTheOptions)
{
    EXPECT_EQ(DeviceSettings::blockSizeLabel(0), "Same As Host");
    EXPECT_EQ(DeviceSettings::blockSizeLabel(128), "128 samples");
    // The position in this list is the stored number, so reordering it would change the meaning of
    // saved settings: 3 is "Minimal", the highest value the outAdjust and inAdjust rows accept.
    EXPECT_EQ(AllowedValueConstrainer<BufferSizeConstrainer>::options(),
              juce::StringArray({"Small", "Medium", "Large", "Minimal"}));
    EXPECT_EQ(DeviceSettings::ascLabel(1), "Enabled");
    EXPECT_EQ(DeviceSettings::ascLabel(0), "Disabled");
    EXPECT_EQ(DeviceSettings::resampleQualityLabel(0), "Standard");
    EXPECT_EQ(DeviceSettings::resampleQualityLabel(1), "High Quality");
}
