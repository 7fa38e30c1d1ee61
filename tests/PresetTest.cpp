/*
 * Follows presets from raw record bytes and JSON text to the processor's program list and the
 * loaded parameter values. The format tests use PresetFormat directly; the others write .zyl files
 * into a temporary home folder and create the processor afterwards, so that it finds them. Program
 * 0 is the built-in default and the sorted files follow from 1. Loading a program is then checked
 * through parameter values, the preset name, the modified flag and the stored copy of program 0,
 * on the message thread and from another one.
 */
#include "PluginProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <thread>

using namespace testing_support;

namespace
{
juce::File userFolder(const ScopedTemporaryHome& home)
{
    return home.getSettingsDirectory().getChildFile("User");
}

// The ASSERT macros need a function returning void, and a failure leaves just this helper, so the
// calling test carries on.
void writePreset(const ScopedTemporaryHome& home, const juce::String& fileName, const juce::String& text)
{
    const auto file = userFolder(home).getChildFile(fileName);
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(text));
}

// Returns standard strings so that GoogleTest can compare and print the whole list.
std::vector<std::string> programNames(ThornvaleAudioProcessor& processor)
{
    std::vector<std::string> names;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        names.push_back(processor.getProgramName(i).toStdString());
    return names;
}

int value(ThornvaleAudioProcessor& processor, const char* id)
{
    return processor.findParameter(id)->getIntValue();
}

void setValue(ThornvaleAudioProcessor& processor, const char* id, int v)
{
    auto* p = processor.findParameter(id);
    // The host interface takes a normalised value, so the integer is converted first. On the
    // message thread the change has taken effect when this returns.
    p->setValueNotifyingHost(p->convertTo0to1((float)v));
}
} // namespace

TEST(PresetFormat, ConstructorsFillDefaultsAndNames)
{
    // Neither data nor a name is given, so this shows the fallbacks: each key is filled in, links
    // with 0 and the rest with 63, and the name becomes "None".
    PresetFormat empty(juce::var(), {});
    EXPECT_EQ(empty.getName(), "None");
    for (const auto& key : PresetFormat::valueKeys())
        EXPECT_EQ((int)empty.getObject().getProperty(key), key.endsWith("Link") ? 0 : 63) << key;

    auto parsed = juce::JSON::parse(R"({"name": "Inside", "adcL": 80, "extra": 5})");
    PresetFormat named(parsed, "Outside");
    // A name passed in wins over the one in the JSON, which is used when the argument is empty.
    // Keys outside the known set are dropped.
    EXPECT_EQ(named.getName(), "Outside");
    EXPECT_EQ((int)named.getObject().getProperty("adcL"), 80);
    EXPECT_FALSE(named.getObject().hasProperty("extra"));
    EXPECT_EQ(PresetFormat(parsed, {}).getName(), "Inside");

    PRESET record;
    const char name[] = "ABCDEFGHIJKLMNOP"; // all 16 bytes used: no terminating zero
    std::memcpy(record.name, name, 16);
    record.adcL = 1;
    record.adcR = 2;
    record.adcLink = 1;
    record.dacL = 4;
    record.dacR = 5;
    record.dacLink = 0;
    PresetFormat fromRecord(record, {});
    // The name fills its field completely, so the reader has to stop at 16 bytes instead of
    // looking for a zero.
    EXPECT_EQ(fromRecord.getName(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ((int)fromRecord.getObject().getProperty("mixWet"), 63) << "the record has no balance";
    EXPECT_EQ((int)fromRecord.getObject().getProperty("dacR"), 5);
    EXPECT_EQ((int)fromRecord.getObject().getProperty("adcLink"), 1);
}

TEST(PresetFormat, RecordBytesRoundTripWithBit7Cleared)
{
    juce::uint8 bytes[PRESET::size];
    // Each byte carries its own position with bit 7 set, so a field read from the wrong offset
    // gives a recognisable number.
    for (int i = 0; i < PRESET::size; ++i)
        bytes[i] = (juce::uint8)(0x80 | i);

    const auto record = PRESET::fromBytes(bytes);
    // Reading keeps bit 7. The offsets checked are 18 for adcL, 23 for dacLink and 24 for flags.
    EXPECT_EQ(record.adcL, 0x80 | 18);
    EXPECT_EQ(record.dacLink, 0x80 | 23);
    EXPECT_EQ(record.flags, 0x80 | 24);

    juce::uint8 out[PRESET::size];
    record.toBytes(out);
    // Writing clears bit 7 in the first 24 bytes: adcL holds 0x92 and goes out as 0x12, which is
    // 18.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(out[i], i) << "byte " << i;
    EXPECT_EQ(out[24], 0x80 | 24) << "the flags byte is passed as it is";
}

TEST(PresetFormat, SetPropertiesUpdatesOnlyKnownKeys)
{
    PresetFormat preset(juce::var(), "Mine");
    // Merges into the existing values: keys present in the JSON are replaced, including the name,
    // and the others stay as they were.
    preset.setProperties(juce::JSON::parse(R"({"dacL": 7, "bogus": 1, "name": "Other"})"));
    EXPECT_EQ((int)preset.getObject().getProperty("dacL"), 7);
    EXPECT_EQ(preset.getName(), "Other");
    EXPECT_FALSE(preset.getObject().hasProperty("bogus"));
    // Input that is not an object is ignored, so the earlier 7 must survive.
    preset.setProperties(juce::var("not an object"));
    EXPECT_EQ((int)preset.getObject().getProperty("dacL"), 7);
}

TEST(PresetFormat, ToIntSaturatesAndNeverMisbehaves)
{
    struct Case
    {
        juce::var in;
        int out;
    };
    // Fractions are cut towards zero, so 3.9 gives 3 and " -12.7" gives -12. Numbers beyond the
    // int range stop at its ends, while NaN, void and arrays give 0. Text is read up to the first
    // character that does not fit, so "1e3055555555555" gives 1 and its exponent is not applied.
    const Case cases[] = {
        {80, 80},
        {-5, -5},
        {3.9, 3},
        {1e30, std::numeric_limits<int>::max()},
        {-1e30, std::numeric_limits<int>::min()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {(juce::int64)1 << 40, std::numeric_limits<int>::max()},
        {"42", 42},
        {" -12.7", -12},
        {"1e3055555555555", 1},
        {"99999999999999999999999", std::numeric_limits<int>::max()},
        {"abc", 0},
        {true, 1},
        {juce::var(), 0},
        {juce::Array<juce::var>{1, 2}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresetFormat::toInt(c.in), c.out) << c.in.toString();
}

TEST(PresetFormat, ComparatorIgnoresCase)
{
    PresetFormat a(juce::var(), "alpha"), b(juce::var(), "Alpha"), c(juce::var(), "beta");
    // Names that differ just in case count as equal, which leaves their order in a sorted list to
    // the order in which they were read.
    EXPECT_EQ(PresetFormatElementComparator::compareElements(&a, &b), 0);
    EXPECT_EQ(PresetFormatElementComparator::compareElements(&a, &c), -1);
    EXPECT_EQ(PresetFormatElementComparator::compareElements(&c, &b), 1);
}

//==============================================================================
TEST(UserPresets, NoFilesGiveOnlyTheDefaultProgram)
{
    // Declared before the processor so that the temporary home is in place during its construction
    // and outlives it.
    ScopedTemporaryHome home;
    ThornvaleAudioProcessor processor;
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getProgramName(0), "Default");
    // An index past the end gives an empty name, while a negative one is treated as program 0.
    EXPECT_EQ(processor.getProgramName(1), "");
    EXPECT_EQ(processor.getProgramName(-3), "Default");
    // The folder did not exist before, so the processor has to create it.
    EXPECT_TRUE(userFolder(home).isDirectory());
}

TEST(UserPresets, FilesAreSortedCaseInsensitivelyKeepingReadOrderForEqualNames)
{
    ScopedTemporaryHome home;
    writePreset(home, "beta.zyl", "{}");
    writePreset(home, "Alpha.zyl", "{}");
    writePreset(home, "alpha.zyl", "{}");
    // Has another extension, so it must not appear in the program list.
    writePreset(home, "ignored.json", "{}");

    // The read order decides between equal names; find it as the iterator sees it.
    juce::StringArray readOrder;
    for (const auto& entry : juce::RangedDirectoryIterator(userFolder(home), false, "*.zyl"))
        if (entry.getFile().getFileNameWithoutExtension().equalsIgnoreCase("alpha"))
            readOrder.add(entry.getFile().getFileNameWithoutExtension());

    ThornvaleAudioProcessor processor;
    // "Default" stays in front and is not sorted with the files; by name alone it would come after
    // "beta".
    EXPECT_EQ(programNames(processor),
              (std::vector<std::string>{"Default", readOrder[0].toStdString(), readOrder[1].toStdString(), "beta"}));
}

TEST(UserPresets, FileContentsHaveDefinedOutcomes)
{
    // The last two fields are the parameter values expected after loading, not the numbers in the
    // file.
    struct Case
    {
        const char* fileName;
        juce::String text;
        const char* name;
        int adcL, mixWet;
    };
    // Each file yields a program even if its text cannot be used, and then the values stay at 63.
    // Names are cut to 15 characters, so "FromTheFileItself" ends as "FromTheFileItse". Values are
    // converted and then limited to 0 to 127: 1000 gives 127, -40 gives 0, "90" gives 90 and the
    // array [1] gives 0. The file of more than 3 MB is valid JSON, yet its adcL of 10 is not
    // taken.
    const Case cases[] = {
        {"TwentyThreeCharactersXX.zyl", "{}", "TwentyThreeChar", 63, 63},
        {"OnlyAdcL.zyl", R"({"adcL": 80})", "OnlyAdcL", 80, 63},
        {"Empty.zyl", "", "Empty", 63, 63},
        {"NotJson.zyl", "adcL = 80", "NotJson", 63, 63},
        {"Array.zyl", "[1, 2, 3]", "Array", 63, 63},
        {"WrongTypes.zyl", R"({"adcL": "90", "mixWet": [1], "dacL": null})", "WrongTypes", 90, 0},
        {"OutOfRange.zyl", R"({"adcL": 1000, "mixWet": -40})", "OutOfRange", 127, 0},
        {"Huge.zyl", R"({"adcL": 1e300, "mixWet": -1e300})", "Huge", 127, 0},
        {"HugeText.zyl", R"({"adcL": "1e3055555555555", "mixWet": "-77"})", "HugeText", 1, 0},
        {"LongNumber.zyl", R"({"adcL": 1222222222222222222222, "dacL": 5})", "LongNumber", 63, 63}, // not parsed at all
        {".zyl", R"({"name": "FromTheFileItself", "adcL": 5})", "FromTheFileItse", 5, 63},
        {".zyl", "[1, 2, 3]", "None", 63, 63}, // an array is not an object, even to juce::var
        {"Deep.zyl", juce::String::repeatedString("[", 100000), "Deep", 63, 63},
        {"Large.zyl", "{\"adcL\": 10, \"pad\": \"" + juce::String::repeatedString("x", 3 * 1024 * 1024) + "\"}",
         "Large", 63, 63},
    };

    for (const auto& c : cases)
    {
        // A new home for each case keeps the files apart; two cases even share the name ".zyl".
        ScopedTemporaryHome home;
        writePreset(home, c.fileName, c.text);
        ThornvaleAudioProcessor processor;
        ASSERT_EQ(processor.getNumPrograms(), 2) << c.fileName;
        EXPECT_EQ(processor.getProgramName(1), c.name) << c.fileName;

        processor.setCurrentProgram(1);
        EXPECT_EQ(value(processor, "adcL"), c.adcL) << c.fileName;
        EXPECT_EQ(value(processor, "mixWet"), c.mixWet) << c.fileName;
        // None of the texts mentions adcR, so it must keep its default whatever happens to the
        // other keys.
        EXPECT_EQ(value(processor, "adcR"), 63) << c.fileName;
    }
}

TEST(UserPresets, AnUnreadableFolderLeavesTheListEmpty)
{
    ScopedTemporaryHome home;
    // A plain file where the folder should be.
    ASSERT_TRUE(home.getSettingsDirectory().createDirectory());
    // The processor can neither create nor list the folder now, and must still start with program
    // 0 alone.
    ASSERT_TRUE(userFolder(home).replaceWithText("not a folder"));
    ThornvaleAudioProcessor processor;
    EXPECT_EQ(processor.getNumPrograms(), 1);
}

//==============================================================================
struct Programs : ::testing::Test
{
    Programs()
    {
        // Sorted: Bright (1), C3 (2), D4 (3), E5 (4), Linked (5).
        writePreset(home, "Bright.zyl", R"({"adcL": 100, "dacL": 20, "mixWet": 90})");
        // The two sides differ although the link is on, which makes it visible which of them wins
        // on loading.
        writePreset(home, "Linked.zyl", R"({"adcLink": 1, "adcL": 40, "adcR": 90})");
        for (auto* name : {"C3", "D4", "E5"})
            writePreset(home, juce::String(name) + ".zyl", "{}");
        // Created last, after the files are written, because the program list is expected to
        // contain them from the start. This is why the member is a pointer.
        processor = std::make_unique<ThornvaleAudioProcessor>();
    }

    ScopedTemporaryHome home;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
};

TEST_F(Programs, LeavingProgramZeroKeepsItsValuesForTheReturn)
{
    // These values belong to program 0, which has no file, so leaving it must store them
    // somewhere.
    setValue(*processor, "adcL", 11);
    setValue(*processor, "mixWet", 12);

    processor->setCurrentProgram(1);
    EXPECT_EQ(processor->getCurrentProgram(), 1);
    EXPECT_EQ(processor->getCurrentPresetName(), "Bright");
    EXPECT_EQ(value(*processor, "adcL"), 100);
    // The hidden preset parameter follows the program number in both directions.
    EXPECT_EQ(value(*processor, "preset"), 1);
    EXPECT_FALSE(processor->isModified());
    // The mirror holds the values program 0 had when it was left, not those of the preset just
    // loaded.
    EXPECT_EQ((int)processor->getStoredPresetMirror().getObject().getProperty("adcL"), 11);

    processor->setCurrentProgram(0);
    // Comes back from the mirror; falling back to the defaults would give 63.
    EXPECT_EQ(value(*processor, "adcL"), 11);
    EXPECT_EQ(value(*processor, "mixWet"), 12);
    EXPECT_EQ(value(*processor, "preset"), 0);
    EXPECT_EQ(processor->getCurrentPresetName(), "Default");
}

TEST_F(Programs, LinkedPresetEndsOnTheRightMembersValue)
{
    processor->setCurrentProgram(5);
    EXPECT_EQ(value(*processor, "adcLink"), 1);
    // With the link on, both sides share one value. The file gives 40 on the left and 90 on the
    // right, and 90 must stand on both.
    EXPECT_EQ(value(*processor, "adcL"), 90);
    EXPECT_EQ(value(*processor, "adcR"), 90);
}

TEST_F(Programs, AChangeAfterALoadMarksThePresetModifiedOnce)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    processor->addChangeListener(&counter);

    processor->setCurrentProgram(1);
    // The load itself changes several parameters, and these writes must not count as a
    // modification.
    EXPECT_FALSE(processor->isModified());
    setValue(*processor, "dacR", 3);
    setValue(*processor, "dacR", 4);
    EXPECT_TRUE(processor->isModified());
    setValue(*processor, "bypass", 0); // not a preset value
    // Messages sent with ChangeBroadcaster::sendChangeMessage arrive when the loop runs, and
    // pending ones merge into one callback, so the count is read after this.
    runMessageLoopFor(50);
    EXPECT_EQ(counter.count, 1);
    processor->removeChangeListener(&counter);
}

TEST_F(Programs, OutOfRangeNumbersSelectNothing)
{
    // Starting from program 1 with adcL at 100 makes an unwanted switch to program 0 visible,
    // where adcL would be 63.
    processor->setCurrentProgram(1);
    // The valid numbers are 0 to 5, so 6 is the first one past the end. Unlike in getProgramName,
    // a negative number does not stand for program 0.
    for (int program : {-1, 6, 1000})
    {
        processor->setCurrentProgram(program);
        EXPECT_EQ(processor->getCurrentProgram(), 1) << program;
        EXPECT_EQ(value(*processor, "adcL"), 100) << program;
    }
    processor->setProgram(7);
    EXPECT_EQ(processor->getAppliedProgram(), 1);

    // From a host thread too: an impossible number is not kept for the poll to retry for ever.
    std::thread([this] { processor->setCurrentProgram(6); }).join();
    // The refused request must not show up as the current program either.
    EXPECT_EQ(processor->getCurrentProgram(), 1);
}

TEST_F(Programs, ProgramSetFromAnotherThreadLoadsWithinOnePoll)
{
    std::thread([this] { processor->setCurrentProgram(5); }).join();
    // The thread has finished, but the message loop has not run since, so no poll can have loaded
    // the preset.
    EXPECT_EQ(value(*processor, "adcL"), 63) << "nothing at once off the message thread";
    // The applied program tells what has really been loaded; it stays at 0 until the poll carries
    // out the request.
    EXPECT_EQ(processor->getAppliedProgram(), 0);

    // The poll period is at most 500 ms; allow for a loaded machine.
    ASSERT_TRUE(runMessageLoopUntil([&] { return processor->getAppliedProgram() == 5; }, 1500));
    // The linked preset ends on the right side's 90 here too, so loading from the poll gives the
    // same result as a direct call.
    EXPECT_EQ(value(*processor, "adcL"), 90);
    EXPECT_EQ(processor->getCurrentPresetName(), "Linked");
}

TEST_F(Programs, InternalLoadDropsAGestureInProgress)
{
    auto& tracker = processor->getParameterState().gestureTracker;
    auto* mix = processor->findParameter("mixWet");
    // No endGesture follows, so the gesture is still open when the program is loaded.
    tracker.getOrCreateGestureState(mix, GestureTracker::editor);
    tracker.applyValue(mix, GestureTracker::editor, mix->convertTo0to1(5.0f));

    processor->setCurrentProgram(1);
    // Checked before the loop runs: the load itself has to close the gesture, not a later timer.
    EXPECT_TRUE(tracker.findState(mix)->isIdle());
    // Gives any timer left over from the gesture time to fire; a late 5 would then replace the
    // preset's 90.
    runMessageLoopFor(150);
    EXPECT_EQ(value(*processor, "mixWet"), 90) << "the preset's value stands";
}
