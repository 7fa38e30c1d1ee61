/*
 * Runs the pedal command-line tool inside the test process, against two virtual pedals and a
 * temporary home folder, and checks exit codes, text, JSON and side effects. A command line goes
 * through run(), which collects both output streams, and the tests compare the result with the
 * pedals' own state, the settings file or a plug-in instance. Each test gets a fresh fixture, so
 * settings and firmware start over, while commands within one test build on each other. Processors
 * and leases hold a pedal for as long as they live, so their scopes decide which commands find it
 * busy.
 */
#include "Devices/FirmwareImage.h"
#include "Devices/PedalLease.h"
#include "PedalTool.h"
#include "Platform/Virtual/VirtualBootloader.h"
#include "PluginProcessor.h"
#include "devices/DeviceTestSupport.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using testing_support::runMessageLoopUntil;

namespace
{
const juce::String carried = versionToString(FirmwareImage::getFirmwareVersion());
// One byte per part, highest first: 18, 3 and 4 pack to 0x120304 and print as 18.3.4, the text the
// plain list output is checked for.
const juce::String shipped = versionToString((18 << 16) | (3 << 8) | 4); // a virtual pedal's own

/** One run of the tool, as `vellicor-pedal ARGS` would be. */
struct ToolRun
{
    // No test expects -1, so a result that was never filled in cannot pass for a real exit status.
    int exitCode = -1;
    std::string out, err;
    // Parses all of standard output, so extra text around the object breaks the parse. Output that
    // is not JSON gives a void value, which fails isObject().
    juce::var json() const { return juce::JSON::parse(juce::String(out)); }
};

// Members are built in the order written and destroyed in reverse: HOME must be redirected before
// the platform starts, and the platform must exist before add() is called for the two pedals.
struct PedalCommandLine : ::testing::Test
{
    testing_support::ScopedTemporaryHome home;
    device_tests::ScopedVirtualPlatform virtualPlatform;
    std::shared_ptr<VirtualPedal> first = add("KVO-0001"), second = add("KVO-0002");

    std::shared_ptr<VirtualPedal> add(const juce::String& identity)
    {
        VirtualPedalConfig config;
        config.identity = identity;
        config.bootloaderDelayMs = 100;
        return virtualPlatform.platform->addPedal(config);
    }

    // Splits the line at spaces, so an empty line gives no arguments at all and a file path
    // appended to a command must contain no spaces. The terminal flag tells the tool which
    // progress style to use; by default it writes as to a pipe or file.
    ToolRun run(const juce::String& commandLine, bool terminal = false)
    {
        std::ostringstream out, err;
        ToolRun r;
        r.exitCode = PedalTool::run(juce::StringArray::fromTokens(commandLine, " ", "\""), {out, err, terminal});
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    /** A plug-in instance of this process attached to a pedal in a role, as a host's would be. */
    bool attach(ThornvaleAudioProcessor& processor, const juce::String& identity, int mode)
    {
        // The registry is shared by the whole process. The pedal must show up in it before the
        // processor is told to use it, and the message loop has to run meanwhile for discovery to
        // get anywhere.
        juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>> registry;
        if (!runMessageLoopUntil([&] { return registry->findDevice(identity) != nullptr; }, 10000))
            return false;
        processor.setUsbDevice(identity, mode, channelStereo, -1);
        // Connecting finishes later on the message loop, so success means that the driver's status
        // has reached the requested mode. The device may still be null during the wait and is
        // tested first.
        return runMessageLoopUntil(
            [&] { return processor.getDevice() != nullptr && processor.getDevice()->getDriver().getStatus() == mode; },
            10000);
    }

    juce::File settingsFile(const juce::String& identity) const
    {
        return home.getSettingsDirectory().getChildFile(identity + "-settings.xml");
    }
    juce::File writeFile(const juce::String& name, const juce::MemoryBlock& content) const
    {
        // Goes beside the settings directory, not into it, so test input does not mix with the
        // settings files the tool writes.
        auto file = home.getSettingsDirectory().getParentDirectory().getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(content.getData(), content.getSize()));
        return file;
    }
};

// Finds the first entry whose identity and bootloader flag both match; a missing flag reads as
// false. Without a match, or without a pedals array, the result is void, so callers test
// isObject() to tell present from absent.
juce::var pedalEntry(const juce::var& listing, const juce::String& identity, bool bootloader = false)
{
    if (auto* pedals = listing["pedals"].getArray())
        for (const auto& entry : *pedals)
            if (entry["identity"].toString() == identity && (bool)entry["bootloader"] == bootloader)
                return entry;
    return {};
}

// Every verb's answers to good and bad words, its exit status and what it writes where.
TEST_F(PedalCommandLine, VerbsAndTheirErrors)
{
    struct Case
    {
        const char* command;
        int exitCode;
        const char* outHas; // in standard output ("" no check)
        const char* errHas; // in standard error ("" must be empty)
    };
    // Exit status 2 means that the words of the command are wrong, 1 that they are fine but the
    // pedal cannot serve them. So kvo-0001 gives 2, being no identity at all, and KVO-0009 gives
    // 1, being well formed but not present. The rows run in order on the same pedals, and just one
    // set among them is accepted, which the check of the settings file after the loop relies on.
    const Case cases[] = {
        {"--help", 0, "usage: vellicor-pedal VERB", ""},
        {"update --help", 0, "usage: vellicor-pedal update ID [FILE.syx]", ""},
        {"set --help", 0, "nothing is written", ""},
        {"", 2, "", "usage: vellicor-pedal VERB"},
        {"frobnicate", 2, "", "unknown verb frobnicate"},
        {"list --bogus", 2, "", "unknown option --bogus"},
        {"info", 2, "", "usage: vellicor-pedal info ID"},
        {"get KVO-0001", 2, "", "usage: vellicor-pedal get ID KEY"},
        {"info kvo-0001", 2, "", "not a pedal identity: kvo-0001"},
        {"info KVO-0009", 1, "", "no pedal KVO-0009 present"},
        {"list", 0, "KVO-0002  firmware 18.3.4", ""},
        {"info KVO-0001", 0, "blockSize", ""},
        {"get KVO-0001 blockSize", 0, "8", ""},
        {"get KVO-0001 colour", 2, "", "unknown setting colour; keys: blockSize, outAdjust"},
        {"set KVO-0001 blockSize 65", 2, "", "allowed values: 0 (Same As Host), 32 (32 samples), 64 (64 samples)"},
        {"set KVO-0001 blockSize 6x4", 2, "", "blockSize cannot be 6x4"},
        {"set KVO-0001 extraLatency 10000", 2, "", "allowed values: 0 to 9999"},
        {"set KVO-0001 ascEnabled -1", 2, "", "allowed values: 0 (Disabled), 1 (Enabled)"},
        {"set KVO-0001 resampleQuality 2", 2, "", "allowed values: 1 (High Quality), 0 (Standard)"},
        {"set KVO-0009 blockSize 64", 1, "", "no pedal KVO-0009 present"},
        {"set KVO-0001 inAdjust 2", 0, "KVO-0001 inAdjust = 2 (Large)", ""},
        {"get KVO-0001 inAdjust --json", 0, "inAdjust", ""},
        {"update KVO-0001 no-such-file.syx", 2, "", "Failed to load update file"},
        {"recover", 1, "", "no pedal waits in its bootloader"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        const auto r = run(c.command);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Searching for an empty string finds it at position 0, so rows with no expected output
        // pass here without a special case.
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
        if (juce::String(c.errHas).isEmpty())
        {
            EXPECT_EQ(r.err, "");
        }
        else
        {
            EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        }
    }
    // Refused values wrote nothing: only the accepted inAdjust is in the file.
    const auto xml = juce::parseXML(settingsFile("KVO-0001"));
    // A fatal check, because the lines below dereference the pointer.
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumAttributes(), 1);
    EXPECT_EQ(xml->getIntAttribute("inAdjust", -1), 2);
    // The update rows ended at the help text or at the unreadable file, before the pedal was asked
    // to do anything.
    EXPECT_EQ(first->getState().firmwareUpdateRequests, 0);
}

TEST_F(PedalCommandLine, JsonOfEveryVerbIsOneObject)
{
    struct Case
    {
        const char* command;
        int exitCode;
        const char* member; // present in the object
    };
    // Failures must answer in JSON too, so the rows mix all three exit statuses. The refused value
    // 3, for instance, still yields an object, with the permitted values under "allowed".
    const Case cases[] = {
        {"list --json", 0, "pedals"},
        {"info KVO-0001 --json", 0, "settings"},
        {"get KVO-0001 ascEnabled --json", 0, "setting"},
        {"set KVO-0001 ascEnabled 0 --json", 0, "setting"},
        {"set KVO-0001 ascEnabled 3 --json", 2, "allowed"},
        {"info KVO-0009 --json", 1, "error"},
        {"recover --json", 1, "error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        const auto r = run(c.command);
        EXPECT_EQ(r.exitCode, c.exitCode);
        const auto json = r.json();
        ASSERT_TRUE(json.isObject()) << r.out;
        // The ok member has to agree with the exit status: true for 0, false for 1 and 2.
        EXPECT_EQ((bool)json["ok"], c.exitCode == 0);
        EXPECT_TRUE(json.hasProperty(c.member)) << r.out;
        // Exactly one line break, so a script can read the answer as a single line.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line: " << r.out;
    }
}

TEST_F(PedalCommandLine, ListNamesBothPedalsWithTheirVersionsAndInfoTheirSettings)
{
    const auto listing = run("list --json").json();
    for (const auto* identity : {"KVO-0001", "KVO-0002"})
    {
        const auto entry = pedalEntry(listing, identity);
        ASSERT_TRUE(entry.isObject()) << identity;
        EXPECT_EQ(entry["firmwareVersion"].toString(), shipped);
        EXPECT_FALSE((bool)entry["busy"]);
        EXPECT_EQ(entry["roles"].size(), 0);
    }

    const auto info = run("info KVO-0002 --json").json();
    // The serial is the part of the identity after the dash.
    EXPECT_EQ(info["serial"].toString(), "0002");
    EXPECT_EQ(info["firmwareVersion"].toString(), shipped);
    EXPECT_TRUE(info["settingsFile"].toString().endsWith("KVO-0002-settings.xml"));
    juce::StringArray labels;
    for (const auto& row : *info["settings"].getArray())
        labels.add(row["key"].toString() + "=" + row["label"].toString());
    // The comparison is ordered, so it pins the sequence of the settings as well as their keys and
    // labels. A new setting has to be added here at its place.
    EXPECT_EQ(labels, (juce::StringArray{"blockSize=Block Size", "outAdjust=Output Buffer Size",
                                         "inAdjust=Input Buffer Size", "extraLatency=Extra System Latency",
                                         "ascEnabled=Speed Control", "resampleQuality=Resampling"}));
}

TEST_F(PedalCommandLine, SetIsReadBackByAPluginInstance)
{
    // The value is stored before any processor exists, so the instance created below can only have
    // got 64 from what the tool saved. The refused 65 in between must leave it alone.
    ASSERT_EQ(run("set KVO-0001 blockSize 64").exitCode, 0);
    const auto refused = run("set KVO-0001 blockSize 65");
    EXPECT_EQ(refused.exitCode, 2);

    ThornvaleAudioProcessor processor;
    ASSERT_TRUE(attach(processor, "KVO-0001", modeControl));
    EXPECT_EQ(processor.getDevice()->getDriver().getSettings().blockSize.get(), 64);
}

TEST_F(PedalCommandLine, APedalAHostHoldsIsBusyAndNotTaken)
{
    {
        // Held by an instance of this process: busy, and list names the role.
        ThornvaleAudioProcessor processor;
        ASSERT_TRUE(attach(processor, "KVO-0001", modeControl));
        // The same command succeeds at the end of this test, once the processor is gone, which
        // shows that the refusal came from the pedal being held and not from the command.
        const auto set = run("set KVO-0001 blockSize 64");
        EXPECT_EQ(set.exitCode, 1);
        EXPECT_NE(set.err.find("busy"), std::string::npos) << set.err;
        const auto entry = pedalEntry(run("list --json").json(), "KVO-0001");
        EXPECT_TRUE((bool)entry["busy"]);
        EXPECT_EQ(entry["roles"][0].toString(), "Control");
        EXPECT_EQ(run("update KVO-0001").exitCode, 1);
        EXPECT_EQ(processor.getDevice()->getDriver().getStatus(), 1) << "the instance keeps its pedal";
    }
    {
        // Held by another process (its lease): busy, and not even asked for its version.
        PedalLease otherProcess("KVO-0002");
        ASSERT_TRUE(otherProcess.isHeld());
        // Counts the messages the pedal has received so far. The count must be unchanged after
        // both measure and list, which proves that neither spoke to a pedal held elsewhere.
        const auto before = second->getReceivedMessages().size();
        EXPECT_EQ(run("measure KVO-0002").exitCode, 1);
        const auto entry = pedalEntry(run("list --json").json(), "KVO-0002");
        EXPECT_TRUE((bool)entry["busy"]);
        // Void, not an old or empty version: finding it out would have meant asking the pedal.
        EXPECT_TRUE(entry["firmwareVersion"].isVoid());
        EXPECT_EQ(second->getReceivedMessages().size(), before);
    }
    // The lease ended with the scope above, so the pedal is free again.
    EXPECT_FALSE(PedalLease::isHeldElsewhere("KVO-0002"));
    EXPECT_EQ(run("set KVO-0001 blockSize 64").exitCode, 0);
}

TEST_F(PedalCommandLine, UpdateReportsTheVersionThePedalCameBackWith)
{
    // With no file named, the tool sends the firmware image it carries, so the pedal moves from
    // the shipped version to the carried one.
    const auto r = run("update KVO-0002 --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = r.json();
    EXPECT_EQ(json["firmwareVersion"].toString(), carried);
    EXPECT_EQ(json["previousVersion"].toString(), shipped);
    // Asks the pedal itself, so the reported version cannot merely be the one the tool meant to
    // install.
    EXPECT_EQ(second->getState().firmwareVersion, FirmwareImage::getFirmwareVersion());
    EXPECT_EQ(pedalEntry(run("list --json").json(), "KVO-0002")["firmwareVersion"].toString(), carried);
    EXPECT_EQ(first->getState().firmwareUpdateRequests, 0);

    // From a file, with plain progress lines when not on a terminal.
    const auto file = writeFile("mine.syx", VirtualBootloader::makeStream(0x130001, juce::MemoryBlock(600, true)));
    // The stream is stamped 0x130001, which is 19, 0 and 1 in the packed form, hence the 19.0.1
    // expected below.
    const auto fromFile = run("update KVO-0001 " + file.getFullPathName());
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_NE(fromFile.out.find("Updating..."), std::string::npos) << fromFile.out;
    EXPECT_NE(fromFile.out.find("progress "), std::string::npos) << fromFile.out;
    EXPECT_NE(fromFile.out.find("KVO-0001 updated to firmware 19.0.1"), std::string::npos) << fromFile.out;

    // On a terminal the progress is one bar drawn over itself.
    const auto onTerminal = run("update KVO-0002 " + file.getFullPathName(), true);
    ASSERT_EQ(onTerminal.exitCode, 0) << onTerminal.err;
    // A carriage return with no line feed moves back to the start of the line, so each bar
    // overwrites the last one. The plain progress lines must then be absent.
    EXPECT_NE(onTerminal.out.find("\r["), std::string::npos) << onTerminal.out;
    EXPECT_EQ(onTerminal.out.find("progress "), std::string::npos) << onTerminal.out;
    EXPECT_NE(onTerminal.out.find("KVO-0002 updated to firmware 19.0.1"), std::string::npos) << onTerminal.out;
}

TEST_F(PedalCommandLine, BrokenSyxSendsNothingToThePedal)
{
    const juce::uint8 parameterFrame[] = {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x05, 0x20, 0x00, 0x10, 0x40, 0xF7};
    // A well-formed stream with one extra byte after its end, so the whole file has to be checked
    // before sending starts.
    auto stray = VirtualBootloader::makeStream(0x130001, juce::MemoryBlock(300, true));
    stray.append("\x00", 1);
    // A directory with the right extension: the name alone must not get it accepted.
    const auto folder = home.getSettingsDirectory().getParentDirectory().getChildFile("x.syx");
    ASSERT_TRUE(folder.createDirectory());
    const juce::String files[] = {
        writeFile("frame.syx", juce::MemoryBlock(parameterFrame, sizeof(parameterFrame))).getFullPathName(),
        writeFile("stray.syx", stray).getFullPathName(),
        writeFile("empty.syx", {}).getFullPathName(),
        folder.getFullPathName(),
    };
    for (const auto& file : files)
    {
        SCOPED_TRACE(file);
        // Taken anew for each file, since the count covers everything the pedal has received since
        // the test began.
        const auto before = first->getReceivedMessages().size();
        const auto r = run("update KVO-0001 " + file + " --json");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_FALSE((bool)r.json()["ok"]);
        // The explanation goes to standard error even with --json, while standard output still
        // carries the object.
        EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
        EXPECT_EQ(first->getReceivedMessages().size(), before) << "not a byte reached the pedal";
    }
    EXPECT_EQ(first->getState().firmwareUpdateRequests, 0);
    EXPECT_FALSE(first->getState().inBootloader);
}

TEST_F(PedalCommandLine, AnUpdateInterruptedByAnUnplugIsRecovered)
{
    first->unplugDuringUpdate(5);
    const auto interrupted = run("update KVO-0001");
    EXPECT_EQ(interrupted.exitCode, 1);
    // The message has to name the verb that gets the user out of this state.
    EXPECT_NE(interrupted.err.find("recover"), std::string::npos) << interrupted.err;

    // Plugged in again with half a firmware, the pedal starts in its bootloader.
    first->enterBootloader();
    const auto listing = run("list --json").json();
    // In its bootloader a pedal is listed under the bootloader's name and not under its own
    // identity, so the entry for KVO-0001 must be gone.
    EXPECT_TRUE(pedalEntry(listing, "KVO MIDI Bootloader", true).isObject()) << juce::JSON::toString(listing);
    EXPECT_FALSE(pedalEntry(listing, "KVO-0001").isObject());

    const auto recovered = run("recover --json");
    ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
    // Copied by value, because the parsed JSON is a temporary that ends with this statement.
    const auto entry = recovered.json()["recovered"][0];
    // The identity is known again only after the recovery, when the pedal has come back with
    // working firmware.
    EXPECT_EQ(entry["identity"].toString(), "KVO-0001");
    EXPECT_EQ(entry["firmwareVersion"].toString(), carried);
    EXPECT_EQ(pedalEntry(run("list --json").json(), "KVO-0001")["firmwareVersion"].toString(), carried);
}

TEST_F(PedalCommandLine, TwoPedalsInTheirBootloadersAtOnceAreBothRecovered)
{
    first->enterBootloader();
    second->enterBootloader();
    const auto listing = run("list --json").json();
    // Counts the entries instead of using pedalEntry(), which stops at its first match and could
    // not show that there are two.
    ASSERT_EQ(listing["pedals"].size(), 2) << juce::JSON::toString(listing);

    const auto recovered = run("recover --json");
    ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
    juce::StringArray identities;
    // Kept in a variable because the loop below walks an array inside it; a temporary would be
    // destroyed before the first pass.
    const auto json = recovered.json();
    ASSERT_TRUE(json["recovered"].isArray()) << recovered.out;
    for (const auto& entry : *json["recovered"].getArray())
    {
        identities.add(entry["identity"].toString());
        EXPECT_EQ(entry["firmwareVersion"].toString(), carried);
    }
    // Sorted so that the order in which the two pedals were recovered does not matter.
    identities.sort(false);
    EXPECT_EQ(identities, (juce::StringArray{"KVO-0001", "KVO-0002"}));
    // Exactly one completed update each: neither pedal was skipped or flashed twice.
    EXPECT_EQ(first->getState().firmwareUpdatesCompleted, 1);
    EXPECT_EQ(second->getState().firmwareUpdatesCompleted, 1);
}

TEST_F(PedalCommandLine, MeasureStoresTheLoopLatencyLikeTheDialog)
{
    const auto r = run("measure KVO-0001 --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = r.json();
    const int samples = json["extraLatency"];
    EXPECT_GT(samples, 0);
    // 48 samples make a millisecond at 48 kHz, so 480 samples would be reported as 10 ms. The
    // tolerance leaves room for rounding to two decimals.
    EXPECT_NEAR((double)json["ms"], samples / 48.0, 0.01);
    // Without --json, get prints the bare value and a line break, so the stored number can be
    // compared as exact text.
    EXPECT_EQ(run("get KVO-0001 extraLatency").out, juce::String(samples).toStdString() + "\n");
    EXPECT_FALSE(PedalLease::isHeldElsewhere("KVO-0001")) << "the tool let go of the pedal";
}
} // namespace
