#include "PluginProcessor.h"
#include "Utilities/UntrustedText.h"
#include "support/DeadObjectWatch.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <cstring>
#include <thread>

using namespace testing_support;

namespace
{
/** A state block in the host format: magic, length, text, zero byte. */
juce::MemoryBlock makeBlock(const juce::String& text, juce::uint32 magic = 0x21324356, int lengthAdjust = 0)
{
    // Eight bytes come before the text and one after it, so a block is nine bytes longer than its
    // text.
    juce::MemoryOutputStream out;
    out.writeInt((int)magic);
    // lengthAdjust changes the length field and not the bytes that follow: minus the text length
    // gives a field of 0, and 100000 claims more than there is.
    out.writeInt((int)(text.getNumBytesAsUTF8() + (size_t)lengthAdjust));
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte(0);
    return out.getMemoryBlock();
}

/** A state block whose text is given as raw bytes (which need not be UTF-8). */
juce::MemoryBlock makeRawBlock(const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt((int)text.size());
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Spacing and attribute order matter here: one test compares this text with a saved block byte for
// byte.
juce::String stateText(const juce::String& paramValues, const juce::String& preset,
                       const juce::String& root = "Vellicor")
{
    return header + " <" + root + " version=\"0.3.73\">" + paramValues + preset + "</" + root + ">";
}

juce::String params(int adcLink, int adcL, int adcR, int dacLink, int dacL, int dacR, int mixWet, int bypass,
                    int preset)
{
    juce::String text;
    // ids and values are parallel arrays in the order in which the processor saves its parameters;
    // an entry moved in one must move in the other.
    const char* ids[] = {"adcLink", "adcL", "adcR", "dacLink", "dacL", "dacR", "mixWet", "bypass", "preset"};
    const int values[] = {adcLink, adcL, adcR, dacLink, dacL, dacR, mixWet, bypass, preset};
    for (int i = 0; i < 9; ++i)
        text << "<PARAM id=\"" << ids[i] << "\" value=\"" << values[i] << "\"/>";
    return text;
}

struct Values
{
    int adcLink, adcL, adcR, dacLink, dacL, dacR, mixWet, bypass;
    bool operator==(const Values& o) const
    {
        return std::tie(adcLink, adcL, adcR, dacLink, dacL, dacR, mixWet, bypass) ==
               std::tie(o.adcLink, o.adcL, o.adcR, o.dacLink, o.dacL, o.dacR, o.mixWet, o.bypass);
    }
};

std::ostream& operator<<(std::ostream& os, const Values& v)
{
    return os << v.adcLink << " " << v.adcL << " " << v.adcR << " " << v.dacLink << " " << v.dacL << " " << v.dacR
              << " " << v.mixWet << " " << v.bypass;
}

Values valuesOf(ThornvaleAudioProcessor& p)
{
    auto v = [&](const char* id) { return p.findParameter(id)->getIntValue(); };
    return {v("adcLink"), v("adcL"), v("adcR"), v("dacLink"), v("dacL"), v("dacR"), v("mixWet"), v("bypass")};
}

void restore(ThornvaleAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int)block.getSize());
}

/** A clock the test moves by hand, for the arbiter's window. */
struct ManualClock
{
    std::shared_ptr<juce::uint32> now = std::make_shared<juce::uint32>(0xFFFFFF00u); // wraps in the window

    void attachTo(ThornvaleAudioProcessor& p) const
    {
        // The lambda takes its own shared_ptr, so the arbiter can keep reading the time after the
        // ManualClock is gone, as happens in settledProcessor.
        p.getStateArbiter().setClock([now = now] { return *now; });
    }
    // From 0xFFFFFF00 the counter reaches 0 after 256 ms, so elapsed time has to come from an
    // unsigned subtraction: 44 - 0xFFFFFF00 is 300.
    void advance(juce::uint32 ms) const { *now += ms; }
};

/** A processor whose arbiter window has passed, so every restore is applied. */
std::unique_ptr<ThornvaleAudioProcessor> settledProcessor()
{
    auto p = std::make_unique<ThornvaleAudioProcessor>();
    const ManualClock clock;
    clock.attachTo(*p);
    // Exactly armedMs is enough: the window is open up to armedMs - 1, as the first test shows.
    clock.advance(StateArbiter::armedMs);
    return p;
}

// In the order of the members, from adcLink to bypass; the final 1 means that the effect is on.
const Values defaults{0, 63, 63, 0, 63, 63, 63, 1};
} // namespace

TEST(SavedState, ARestoreOfTheFreshStateWithinTheFirst300MsIsIgnoredOnce)
{
    // Hosts hand a new instance its own default state right after creating it; that must not
    // count as a host state (the instance then adopts the pedal's settings). Anything else, later
    // or a second time, is a real restore.
    struct Case
    {
        const char* what;
        juce::uint32 elapsedMs;
        bool sameAsFresh;
        bool firstIgnored;
    };
    const Case cases[] = {
        {"at once", 0, true, true},
        {"just inside the window", StateArbiter::armedMs - 1, true, true},
        {"when the window has closed", StateArbiter::armedMs, true, false},
        {"long after", 100000, true, false},
        {"another state at once", 0, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ThornvaleAudioProcessor p;
        const ManualClock clock;
        clock.attachTo(p);

        juce::MemoryBlock block;
        // The block is made to differ by saving while mixWet is 3; the parameter then goes back to
        // 63, so a restore that is applied shows as a change to 3.
        if (!c.sameAsFresh)
            p.findParameter("mixWet")->node.setProperty("value", 3, nullptr);
        p.getStateInformation(block);
        if (!c.sameAsFresh)
            p.findParameter("mixWet")->node.setProperty("value", 63, nullptr);

        clock.advance(c.elapsedMs);
        restore(p, block);
        EXPECT_EQ(p.hasNoHostState(), c.firstIgnored);
        if (!c.sameAsFresh)
        {
            EXPECT_EQ(p.findParameter("mixWet")->getIntValue(), 3);
        }

        // The same block again at the same clock time: even inside the window the exception holds
        // for one restore only.
        restore(p, block);
        EXPECT_FALSE(p.hasNoHostState()) << "a second restore is applied";
    }
}

TEST(SavedState, TheFreshStateHandedBackAfterTheHostMovedAParameterIsARealRestore)
{
    // A host (or a validator) saves the fresh state, moves parameters and restores what it saved,
    // all within the first 300 ms: the instance no longer holds the fresh state, so the restore
    // brings the values back.
    ThornvaleAudioProcessor p;
    const ManualClock clock;
    clock.attachTo(p);

    juce::MemoryBlock fresh;
    p.getStateInformation(fresh);
    auto* level = p.findParameter("adcL");
    level->setValueNotifyingHost(level->convertTo0to1(126.0f));
    clock.advance(StateArbiter::armedMs / 2);

    restore(p, fresh);
    EXPECT_EQ(level->getIntValue(), 63);
    EXPECT_FALSE(p.hasNoHostState());
}

TEST(SavedState, FreshInstanceWritesTheExpectedBlockByteForByte)
{
    ScopedTemporaryHome home;
    ThornvaleAudioProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation(block);

    const auto text =
        stateText(params(0, 63, 63, 0, 63, 63, 63, 1, 0), "<PRESET name=\"Default\" program=\"0\" modified=\"0\"/>");
    const auto expected = makeBlock(text);
    EXPECT_EQ(block.getSize(), text.getNumBytesAsUTF8() + 9);
    // Skips the 8 leading bytes and the closing zero, 9 in all, to compare the text by itself, so
    // a failure prints readable XML.
    EXPECT_EQ(juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8, (int)block.getSize() - 9), text);
    EXPECT_TRUE(block == expected);
}

TEST(SavedState, RoundTripOfValuesProgramNameAndModifiedFlag)
{
    ScopedTemporaryHome home;
    const auto preset = home.getSettingsDirectory().getChildFile("User/Warm.zyl");
    ASSERT_TRUE(preset.getParentDirectory().createDirectory());
    ASSERT_TRUE(preset.replaceWithText(R"({"adcL": 10})"));

    juce::MemoryBlock saved;
    {
        ThornvaleAudioProcessor source;
        source.setCurrentProgram(1);
        // dacLink is switched on before dacR is set, so the 30 reaches dacL too, which gives the
        // pair of 30s expected below. These edits after the preset was loaded also set the
        // modified flag.
        auto set = [&](const char* id, int v)
        { source.findParameter(id)->setValueNotifyingHost(source.findParameter(id)->convertTo0to1((float)v)); };
        set("dacLink", 1);
        set("adcR", 20);
        set("dacR", 30);
        set("mixWet", 120);
        set("bypass", 0);
        source.getStateInformation(saved);
    }

    // The preset file is still there, so the new instance finds Warm as program 1.
    auto target = settledProcessor();
    restore(*target, saved);
    EXPECT_EQ(valuesOf(*target), (Values{0, 10, 20, 1, 30, 30, 120, 0}));
    EXPECT_EQ(target->getCurrentProgram(), 1);
    EXPECT_EQ(target->getCurrentPresetName(), "Warm");
    EXPECT_TRUE(target->isModified());
    EXPECT_FALSE(target->hasNoHostState());

    juce::MemoryBlock again;
    target->getStateInformation(again);
    EXPECT_TRUE(again == saved) << again.toString() << "\n" << saved.toString();
}

TEST(SavedState, ProgramIsResolvedByNameAndValuesComeFromTheBlock)
{
    struct Case
    {
        std::vector<const char*> files;
        int savedProgram;
        int expectedProgram;
    };
    const Case cases[] = {
        {{"Bright", "Warm"}, 2, 2}, {{"Bright"}, 2, 1},          {{"Warm", "Bright"}, 1, 2}, // sorted: Bright, Warm
        {{"Bright", "Warm"}, 0, 0}, {{"Bright", "Warm"}, -7, 0},
    };

    for (const auto& c : cases)
    {
        ScopedTemporaryHome home;
        for (auto* name : c.files)
        {
            const auto file =
                home.getSettingsDirectory().getChildFile("User").getChildFile(juce::String(name) + ".zyl");
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            ASSERT_TRUE(file.replaceWithText(R"({"adcL": 1, "adcR": 2})"));
        }

        // Restored on the message thread and, as hosts also do, from a thread of the host's own:
        // the program resolved there must not be loaded from the list afterwards.
        for (const bool fromHostThread : {false, true})
        {
            auto processor = settledProcessor();
            const auto block = makeBlock(
                stateText(params(0, 50, 51, 0, 52, 53, 54, 1, 9),
                          "<PRESET name=\"Warm\" program=\"" + juce::String(c.savedProgram) + "\" modified=\"0\"/>"));
            if (fromHostThread)
                std::thread([&] { restore(*processor, block); }).join();
            else
                restore(*processor, block);
            runMessageLoopFor(fromHostThread ? 600 : 0);

            const auto where = juce::String(c.savedProgram) + (fromHostThread ? " host thread" : " message thread");
            EXPECT_EQ(processor->getCurrentProgram(), c.expectedProgram) << where;
            EXPECT_EQ(processor->getAppliedProgram(), c.expectedProgram) << where;
            EXPECT_EQ(processor->getCurrentPresetName(), "Warm") << where;
            EXPECT_FALSE(processor->isModified()) << where;
            EXPECT_EQ(valuesOf(*processor), (Values{0, 50, 51, 0, 52, 53, 54, 1}))
                << "values come from the block, " << where;
            EXPECT_EQ(processor->findParameter("preset")->getIntValue(), c.expectedProgram != 0 ? 1 : 0) << where;
        }
    }
}

TEST(SavedState, WholeCharacterReferencesAreRead)
{
    ScopedTemporaryHome home;
    auto processor = settledProcessor();
    restore(*processor,
            makeBlock(stateText(params(0, 5, 6, 0, 7, 8, 9, 1, 0),
                                "<PRESET name=\"&#x57;ar&#109;&#10;&amp;\" program=\"0\" modified=\"0\"/>")));
    // Hexadecimal 57 is W, decimal 109 is m and decimal 10 is a line break, which stays in the
    // name as it is.
    EXPECT_EQ(processor->getCurrentPresetName(), "Warm\n&");
    EXPECT_EQ(valuesOf(*processor), (Values{0, 5, 6, 0, 7, 8, 9, 1}));
}

TEST(SavedState, LowerCaseRootAndMissingValuesAreHandledAsDefaults)
{
    ScopedTemporaryHome home;
    auto processor = settledProcessor();
    restore(
        *processor,
        makeBlock(
            header +
            "<vellicor><PARAM id=\"adcL\" value=\"12\"/><PRESET name=\"X\" program=\"0\" modified=\"1\"/></vellicor>"));
    // Only adcL is in the block. The others fall back to their defaults, with bypass as the
    // exception: a fresh instance has 1, but here it ends at 0.
    EXPECT_EQ(valuesOf(*processor), (Values{0, 12, 63, 0, 63, 63, 63, 0}))
        << "a missing bypass switches the effect off";
    EXPECT_EQ(processor->getCurrentPresetName(), "X");
    EXPECT_TRUE(processor->isModified());
}

TEST(SavedState, BadBlocksChangeNothing)
{
    // Each value differs from its default, so a block applied even in part shows up in valuesOf.
    const auto good = stateText(params(1, 1, 1, 1, 1, 1, 1, 0, 0), "<PRESET name=\"Z\" program=\"0\" modified=\"0\"/>");
    auto shortBlock = makeBlock(good);
    // Eight bytes are just the magic and the length, with no text.
    shortBlock.setSize(8);
    // A cut multi-byte sequence at the end of the text: the decoder must not run past the block.
    auto badUtf8 = makeBlock(good);
    // Drops the closing zero; the last text byte then becomes 0xe2, which starts a three-byte
    // sequence that has no continuation.
    badUtf8.setSize(badUtf8.getSize() - 1);
    static_cast<char*>(badUtf8.getData())[badUtf8.getSize() - 1] = (char)0xe2;
    auto zeroText = makeBlock(good);
    // Byte 8 is the first of the text, so the text is empty when read as a C string.
    static_cast<char*>(zeroText.getData())[8] = 0;

    struct Case
    {
        const char* description;
        juce::MemoryBlock block;
        bool countsAsHostState;
    };
    // Among these cases only the well-formed XML with another root counts as host state, although
    // it applies no values; the blocks that are rejected earlier leave the flag alone.
    const Case cases[] = {
        {"empty", juce::MemoryBlock(), false},
        {"shorter than 9 bytes", shortBlock, false},
        {"another magic", makeBlock(good, 0x12345678), false},
        {"length of 0", makeBlock(good, 0x21324356, -(int)good.getNumBytesAsUTF8()), false},
        {"not XML", makeBlock("this is not xml"), false},
        {"XML with another root",
         makeBlock(header +
                   "<Other><PARAM id=\"adcL\" value=\"1\"/><PRESET name=\"Z\" program=\"0\" modified=\"0\"/></Other>"),
         true},
        {"text starting with a zero byte", zeroText, false},
        {"text that is not UTF-8", badUtf8, false},
        // JUCE's own check lets an overlong form through; copying the text after the header then
        // wrote past the end of the copy.
        {"text with an overlong UTF-8 form",
         makeRawBlock(header.toStdString() +
                      " <Vellicor a=\"\xf0\x8a\x9a\x86\"><PARAM id=\"adcL\" value=\"1\"/></Vellicor>"),
         false},
        // JUCE's parser read past the end of the text after a hexadecimal character reference
        // that the text ends in, and takes references without digits or ';' as characters.
        {"text ending in a character reference", makeBlock(header + "<Vellicor>&&&#xd"), false},
        {"character reference without ';'",
         makeBlock(header + "<Vellicor a=\"&#x41\"><PARAM id=\"adcL\" value=\"1\"/></Vellicor>"), false},
        {"character reference without digits",
         makeBlock(header + "<Vellicor><PARAM id=\"adcL\" value=\"1&#;\"/></Vellicor>"), false},
        // JUCE's parser would loop for ever on these two.
        {"processing instruction inside", makeBlock(header + "<Vellicor><?pi x?> text</Vellicor>"), false},
        {"comment inside", makeBlock(header + "<Vellicor><!-- c --> text<PARAM id=\"adcL\" value=\"1\"/></Vellicor>"),
         false},
    };

    for (const auto& c : cases)
    {
        ScopedTemporaryHome home;
        auto processor = settledProcessor();
        restore(*processor, c.block);
        EXPECT_EQ(valuesOf(*processor), defaults) << c.description;
        EXPECT_EQ(processor->getCurrentPresetName(), "Default") << c.description;
        EXPECT_EQ(processor->hasNoHostState(), !c.countsAsHostState) << c.description;
    }
}

TEST(SavedState, LengthFieldLargerThanTheDataUsesWhatIsThere)
{
    ScopedTemporaryHome home;
    auto processor = settledProcessor();
    const auto text =
        stateText(params(0, 5, 6, 0, 7, 8, 9, 1, 0), "<PRESET name=\"Long\" program=\"0\" modified=\"0\"/>");
    // The field claims 100000 bytes more than the text has; reading must stop at the end of the
    // data and still apply the values.
    restore(*processor, makeBlock(text, 0x21324356, 100000));
    EXPECT_EQ(valuesOf(*processor), (Values{0, 5, 6, 0, 7, 8, 9, 1}));
}

TEST(SavedState, ParamValuesThatAreHugeNegativeNonNumericOrMissingAreClamped)
{
    ScopedTemporaryHome home;
    auto processor = settledProcessor();
    // adcL ends at 127 and adcR at 0, the two ends of the range; bypass 7 becomes 1, and the PARAM
    // without an id is passed over.
    const juce::String odd = "<PARAM id=\"adcL\" value=\"99999999999999999999\"/><PARAM id=\"adcR\" value=\"-40\"/>"
                             "<PARAM id=\"dacL\" value=\"loud\"/><PARAM id=\"dacR\"/><PARAM value=\"3\"/>"
                             "<PARAM id=\"mixWet\" value=\"1e300\"/><PARAM id=\"bypass\" value=\"7\"/>";
    restore(*processor, makeBlock(stateText(odd, "<PRESET name=\"Odd\" program=\"0\" modified=\"0\"/>")));
    // Saved values are text: each is read as the integer it starts with ("1e300" is 1), saturating,
    // then clamped to the parameter's range; a PARAM without a value leaves the default.
    EXPECT_EQ(valuesOf(*processor), (Values{0, 127, 0, 0, 0, 63, 1, 1}));
}

// A host that restores from its own thread reads the parameters back as soon as the call returns;
// they used to change only later, on the message thread.
TEST(SavedState, RestoreFromAHostThreadLeftTheOldValuesUntilTheMessageThreadRan)
{
    ScopedTemporaryHome home;
    auto processor = settledProcessor();
    const auto block =
        makeBlock(stateText(params(0, 1, 2, 0, 3, 4, 5, 0, 0), "<PRESET name=\"Late\" program=\"0\" modified=\"1\"/>"));

    Values readAtOnce{};
    std::thread(
        [&]
        {
            restore(*processor, block);
            readAtOnce = valuesOf(*processor);
        })
        .join();
    EXPECT_EQ(readAtOnce, (Values{0, 1, 2, 0, 3, 4, 5, 0}));

    // The preset's name and flag follow on the message thread; nothing there moves the values.
    ASSERT_TRUE(runMessageLoopUntil([&] { return processor->getCurrentPresetName() == "Late"; }, 2000));
    EXPECT_TRUE(processor->isModified());
    EXPECT_FALSE(processor->hasNoHostState());
    runMessageLoopFor(600);
    EXPECT_EQ(valuesOf(*processor), (Values{0, 1, 2, 0, 3, 4, 5, 0}));

    // Not a state, or another plug-in's: nothing changes, from any thread.
    auto other = settledProcessor();
    std::thread(
        [&]
        {
            restore(*other, makeBlock("not xml"));
            restore(*other, makeBlock(stateText(params(0, 1, 2, 0, 3, 4, 5, 0, 0),
                                                "<PRESET name=\"X\" program=\"0\" modified=\"0\"/>", "Other")));
        })
        .join();
    EXPECT_EQ(valuesOf(*other), defaults);
    runMessageLoopFor(100);
    EXPECT_EQ(valuesOf(*other), defaults);
    EXPECT_FALSE(other->hasNoHostState()) << "another plug-in's state still counts as a host state";
}

// Two restores before the message thread has taken the first over: the first's name and program
// must not land on the second's values.
TEST(SavedState, AnEarlierHostThreadRestoreDoesNotFinishOverALaterOne)
{
    const auto first = makeBlock(
        stateText(params(0, 1, 2, 0, 3, 4, 5, 1, 0), "<PRESET name=\"First\" program=\"0\" modified=\"1\"/>"));
    const auto second = makeBlock(
        stateText(params(0, 10, 20, 0, 30, 40, 50, 0, 0), "<PRESET name=\"Second\" program=\"0\" modified=\"0\"/>"));
    for (const bool secondFromHostThread : {true, false})
    {
        ScopedTemporaryHome home;
        auto processor = settledProcessor();
        std::thread([&] { restore(*processor, first); }).join();
        if (secondFromHostThread)
            std::thread([&] { restore(*processor, second); }).join();
        else
            restore(*processor, second);
        runMessageLoopFor(600);

        const auto where = secondFromHostThread ? "host thread" : "message thread";
        EXPECT_EQ(processor->getCurrentPresetName(), "Second") << where;
        EXPECT_FALSE(processor->isModified()) << where;
        EXPECT_EQ(valuesOf(*processor), (Values{0, 10, 20, 0, 30, 40, 50, 0})) << where;
    }
}

TEST(SavedState, PostedRestoreNeverTouchesADestroyedProcessor)
{
    ScopedTemporaryHome home;
    testing_support::DeadObjectWatch<ThornvaleAudioProcessor> processor;
    const ManualClock clock;
    clock.attachTo(processor.get());
    clock.advance(StateArbiter::armedMs);
    const auto block =
        makeBlock(stateText(params(0, 1, 2, 0, 3, 4, 5, 1, 0), "<PRESET name=\"Gone\" program=\"0\" modified=\"0\"/>"));
    std::thread([&] { restore(processor.get(), block); }).join();
    processor.destroy();
    runMessageLoopFor(100); // the posted call runs now and must find nobody
    EXPECT_EQ(processor.touchedBytes(), 0) << "the posted restore wrote to the destroyed processor";
}

TEST(SavedState, SavedPedalIsRememberedAndItsReconnectFindsNothing)
{
    ScopedTemporaryHome home;
    auto processor = settledProcessor();
    restore(*processor,
            makeBlock(stateText(params(0, 1, 2, 0, 3, 4, 5, 1, 0),
                                "<PRESET name=\"P\" program=\"0\" modified=\"0\"/>"
                                "<DEVICE name=\"KVO-00A0\" mode=\"2\" channelSetting=\"1\" pedalboardMode=\"-1\"/>")));
    EXPECT_EQ(processor->getChannelSetting(), 1);
    EXPECT_EQ(processor->getSavedDeviceName(), "KVO-00A0");
    EXPECT_TRUE(processor->isTimerRunning(ThornvaleAudioProcessor::reconnectTimer));
    // With no pedal connected the search ends by itself, but the loop has to run for the timer to
    // tick.
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return !processor->isTimerRunning(ThornvaleAudioProcessor::reconnectTimer); }, 2000));
    EXPECT_EQ(processor->getDevice(), nullptr);

    // A pedal entry no pedal could have is not remembered.
    auto other = settledProcessor();
    // With mode 9 and channelSetting 7 the entry is dropped: the channel setting stays at -1 and
    // no reconnect timer starts.
    restore(*other, makeBlock(stateText(params(0, 1, 2, 0, 3, 4, 5, 1, 0),
                                        "<PRESET name=\"P\" program=\"0\" modified=\"0\"/>"
                                        "<DEVICE name=\"KVO-00A0\" mode=\"9\" channelSetting=\"7\"/>")));
    EXPECT_EQ(other->getChannelSetting(), -1);
    EXPECT_FALSE(other->isTimerRunning(ThornvaleAudioProcessor::reconnectTimer));
}

TEST(OutsideText, OnlyWellFormedUtf8CountsAsUtf8)
{
    struct Case
    {
        const char* bytes;
        bool wellFormed;
    };
    // strlen gives the length, so no entry may contain a zero byte. In the overlong four-byte
    // form, 0x8a, 0x9a and 0x86 carry 0x0a, 0x1a and 0x06, together U+A686, which fits in three
    // bytes.
    const Case cases[] = {
        {"plain ASCII", true},
        {"\xc3\xa9 \xe2\x88\x9e \xf0\x9f\x8e\xb8 \xf4\x8f\xbf\xbf", true}, // 2, 3 and 4 bytes, U+10FFFF
        {"\xef\xbb\xbf", true},                                            // a byte-order mark is a character
        {"\xc0\xaf", false},                                               // overlong '/'
        {"\xc1\xbf", false},                                               // overlong
        {"\xe0\x80\xaf", false},                                           // overlong '/' in three bytes
        {"\xf0\x8a\x9a\x86", false},                                       // overlong U+A686 in four bytes
        {"\xed\xa0\x80", false},                                           // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", false},                                       // above U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},                                   // five-byte form
        {"\x80", false},                                                   // continuation without a start
        {"\xe2\x88", false},                                               // cut short at the end
        {"\xe2\x28\xa1", false},                                           // bad continuation byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWellFormedUtf8(c.bytes, std::strlen(c.bytes)), c.wellFormed)
            << juce::String::toHexString(c.bytes, (int)std::strlen(c.bytes));
}

TEST(OutsideText, BytesAreReadAsUtf8OnlyWhenWellFormedElseAsTheWindowsCodePage)
{
    const auto utf32 = [](std::initializer_list<juce::juce_wchar> chars)
    {
        // Built from code points, so the expected text does not pass through the decoder being
        // tested; CharPointer_UTF32 needs the closing 0.
        std::vector<juce::juce_wchar> text(chars);
        text.push_back(0);
        return juce::String(juce::CharPointer_UTF32(text.data()));
    };
    struct Case
    {
        std::string bytes;
        juce::String text;
    };
    // Byte 0x80 is the euro sign in Windows-1252, hence 0x20ac. The literal with the byte-order
    // mark is split because the B of BOM would otherwise be read as part of the hex escape. Text
    // ends at the first zero byte, except in UTF-16, where zero bytes belong to the characters.
    const Case cases[] = {
        {"caf\xc3\xa9", utf32({'c', 'a', 'f', 0xe9})},
        {"\xef\xbb\xbf"
         "BOM",
         "BOM"},
        {"caf\xe9 \x80", utf32({'c', 'a', 'f', 0xe9, ' ', 0x20ac})},
        // The overlong form is four characters of the code page, so the string agrees with
        // itself about its length and a copy of part of it stays inside the copy.
        {"<\xf0\x8a\x9a\x86>", utf32({'<', 0xf0, 0x160, 0x161, 0x2020, '>'})},
        {std::string("ends\0hidden", 11), "ends"},
        {std::string("\xff\xfeh\0i\0", 6), "hi"}, // UTF-16 with its byte-order mark
        {"", ""},
    };
    for (const auto& c : cases)
    {
        const auto text = textFromUntrustedBytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(text, c.text) << c.bytes;
        // Skipping one character and comparing the rest shows whether the string steps through its
        // characters as the expected one does.
        EXPECT_EQ(text.substring(1), c.text.substring(1)) << c.bytes;
    }
}
