#include "DeviceMenuRules.h"
#include "StreamTestSupport.h"

#include <functional>
#include <set>

using namespace stream_tests;
using namespace testing_support;
using namespace SysexProtocol;

// Faults in sharing one pedal among instances, each reproduced from the joins, leaves, role
// changes and restores the device menu and the host offer, and the table of all of them.
namespace
{
constexpr int measuredExtraLatency = 256 - 32;

struct PedalSharingFixture : PedalFixture
{
    UsbDeviceController& controller() { return device().getController(); }

    /** left joins the pedal in Audio as Mono-L, connecting it; right then joins as Mono-R, after
        beforeRightJoins has run. Use with ASSERT_NO_FATAL_FAILURE. */
    void attachMonoPair(ThornvaleAudioProcessor& left, ThornvaleAudioProcessor& right,
                        const std::function<void()>& beforeRightJoins = {})
    {
        left.setUsbDevice(pedalName, modeAudio, channelMonoLeft, -1);
        ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeAudio; }));
        settle(300);
        if (beforeRightJoins)
            beforeRightJoins();
        right.setUsbDevice(pedalName, modeAudio, channelMonoRight, -1);
        ASSERT_NE(right.getClient(), nullptr);
        settle(400);
    }

    /** The two ways an instance writes its whole state to the pedal: a program change, and a
        host restore of the state given. */
    static std::vector<std::pair<const char*, std::function<void()>>> wholeStateWritesOf(ThornvaleAudioProcessor& p,
                                                                                         const juce::MemoryBlock& state)
    {
        return {{"a program change", [&p] { p.setProgram(0); }},
                {"a host restore", [&p, &state] { p.setStateInformation(state.getData(), (int)state.getSize()); }}};
    }

    const UsbDeviceController::Entry* entryOf(ThornvaleAudioProcessor& p)
    {
        auto* c = p.getClient();
        return c != nullptr ? controller().findEntry(c) : nullptr;
    }

    /** The device channels the pedal's device thread calls this instance's stream with
        (a ChannelSetting, or channelNone). */
    int routeOf(ThornvaleAudioProcessor& p)
    {
        const UsbDeviceController::AudioReader reader(controller());
        const auto& routing = reader.get();
        for (int i = 0; i < routing.count; ++i)
            if (routing.clients[(size_t)i] == p.getClient())
                return UsbDeviceController::routeOf(routing, device().getDriver().getStatus(), i);
        return channelNone;
    }

    /** The rows of the device menu that are ticked for this instance. */
    std::vector<DeviceMenuRules::Row> tickedRows(ThornvaleAudioProcessor& p)
    {
        auto& c = controller();
        const DeviceMenuRules::PedalView pedalView{device().getNumClients(), device().getDriver().getStatus(),
                                                   c.getSplitFlag() == 1, c.getInMask(), c.getOutMask()};
        const DeviceMenuRules::InstanceView instanceView{p.getDevice() == &device(), p.getChannelSetting(),
                                                         p.getClient() != nullptr ? p.getClient()->getPedalMode() : -1,
                                                         2, 2};
        std::vector<DeviceMenuRules::Row> rows;
        for (int r = 0; r <= (int)DeviceMenuRules::Row::outMonoR; ++r)
            if (DeviceMenuRules::isTicked((DeviceMenuRules::Row)r, pedalView, instanceView))
                rows.push_back((DeviceMenuRules::Row)r);
        return rows;
    }

    /** Lets the pedal hear what was sent and answer. */
    void settle(int ms = 150)
    {
        pedal->waitUntilIdle();
        runMessageLoopFor(ms);
        pedal->waitUntilIdle();
    }

    /** Everything that must hold among the attached instances after any step: masks derived from
        the entries, no channel held twice on a side, each instance's audio routed to the
        channels of the one menu row ticked for it, and the pedal's effect on exactly when one of
        them has it on. */
    void expectConsistent(const std::vector<ThornvaleAudioProcessor*>& all)
    {
        juce::uint8 in = 0, out = 0;
        bool anyOn = false;
        int attached = 0;
        for (auto* p : all)
        {
            const auto* entry = entryOf(*p);
            if (entry == nullptr)
            {
                EXPECT_EQ(routeOf(*p), channelNone);
                continue;
            }
            ++attached;
            const auto bits = (juce::uint8)(entry->channel + 1);
            if (entry->pedalMode != 1)
            {
                EXPECT_EQ(in & bits, 0) << "an input channel held twice";
                in |= bits;
            }
            if (entry->pedalMode != 0)
            {
                EXPECT_EQ(out & bits, 0) << "an output channel held twice";
                out |= bits;
            }
            anyOn = anyOn || p->getParameterState().getParameter("bypass")->getIntValue() != 0;

            EXPECT_EQ(entry->channel, p->getChannelSetting());
            EXPECT_EQ(entry->pedalMode, p->getClient()->getPedalMode());
            const auto rows = tickedRows(*p);
            ASSERT_EQ(rows.size(), 1u) << "menu rows ticked for one instance";
            const auto row = DeviceMenuRules::describe(rows.front());
            EXPECT_EQ(row.channel, p->getChannelSetting());
            EXPECT_EQ(routeOf(*p), row.channel) << "its audio goes elsewhere than its menu row says";
        }
        EXPECT_EQ(controller().getNumClients(), attached);
        EXPECT_EQ(controller().getInMask(), in);
        EXPECT_EQ(controller().getOutMask(), out);
        if (attached > 0)
        {
            EXPECT_EQ(pedal->getState().effectOn, anyOn) << "the pedal's effect";
        }
    }
};

/** The state block of an instance attached in a role, taken and then let go. */
juce::MemoryBlock stateSavedIn(ThornvaleAudioProcessor& p, int mode, int channels, int side)
{
    p.setUsbDevice(pedalName, mode, channels, side);
    EXPECT_NE(p.getClient(), nullptr);
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    p.disconnectUsbClient();
    return saved;
}
} // namespace

TEST_F(PedalSharingFixture, AnOutStereoInstanceLosesItsAudioWhenAMonoInInstanceJoinsAfterIt)
{
    auto& inRight = makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& out = makeInstance();
    auto& inLeft = makeInstance();
    RealtimeHost host(out, 44100.0, 256, 1.0, RealtimeHost::Signal::sines);
    host.alsoProcess(inRight);
    host.alsoProcess(inLeft);
    host.start();

    inRight.setUsbDevice(pedalName, modePedalboard, channelMonoRight, 0);
    out.setUsbDevice(pedalName, modePedalboard, channelStereo, 1);
    inLeft.setUsbDevice(pedalName, modePedalboard, channelMonoLeft, 0);
    for (auto* p : {&inRight, &out, &inLeft})
        ASSERT_NE(p->getClient(), nullptr);

    EXPECT_EQ(routeOf(out), channelStereo);
    EXPECT_TRUE(runMessageLoopUntil(
        [&] {
            return allStreaming({&inRight, &out, &inLeft});
        },
        8000))
        << "OUT " << stateOf(out) << ", IN right " << stateOf(inRight) << ", IN left " << stateOf(inLeft);
    host.stop();
}

TEST_F(PedalSharingFixture, ARoleChangeOnItsOwnPedalKeepsItsEntryOnTheOldSide)
{
    makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& first = makeInstance();
    auto& second = makeInstance();
    auto& third = makeInstance();

    // Audio Stereo holds both sides; as Pedalboard IN Stereo it holds the input side only, so an
    // OUT Stereo instance fits beside it.
    first.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    ASSERT_NE(first.getClient(), nullptr);
    first.setUsbDevice(pedalName, modePedalboard, channelStereo, 0);
    EXPECT_EQ(controller().getInMask(), 3);
    EXPECT_EQ(controller().getOutMask(), 0);
    second.setUsbDevice(pedalName, modePedalboard, channelStereo, 1);
    EXPECT_NE(second.getClient(), nullptr) << "OUT Stereo refused beside an IN Stereo instance";
    second.disconnectUsbClient();
    first.disconnectUsbClient();

    // Audio Mono-L to IN Mono-L, an OUT instance on the left beside it; the IN one leaves and
    // the OUT channel stays taken for a third instance.
    first.setUsbDevice(pedalName, modeAudio, channelMonoLeft, -1);
    first.setUsbDevice(pedalName, modePedalboard, channelMonoLeft, 0);
    second.setUsbDevice(pedalName, modePedalboard, channelMonoLeft, 1);
    ASSERT_NE(second.getClient(), nullptr);
    first.disconnectUsbClient();
    EXPECT_EQ(controller().getOutMask(), 1);
    third.setUsbDevice(pedalName, modePedalboard, channelMonoLeft, 1);
    EXPECT_EQ(third.getClient(), nullptr) << "two clients on one OUT channel";
}

TEST_F(PedalSharingFixture, AStateRestoredWhileAttachedLeavesTheProcessorOnAnotherChannelThanTheController)
{
    auto& p = makeInstance();
    configure(0, measuredExtraLatency, false);
    const auto savedRight = stateSavedIn(p, modeAudio, channelMonoRight, -1);

    p.setUsbDevice(pedalName, modeAudio, channelMonoLeft, -1);
    ASSERT_NE(p.getClient(), nullptr);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeAudio; }));
    settle(400); // the state exchange, and past the arbiter's first 300 ms

    p.setStateInformation(savedRight.getData(), (int)savedRight.getSize());
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return entryOf(p) != nullptr && entryOf(p)->channel == channelMonoRight; }, 3000))
        << "the controller keeps the instance on channel " << (entryOf(p) ? entryOf(p)->channel : -1);
    EXPECT_EQ(p.getChannelSetting(), channelMonoRight);
    EXPECT_EQ(routeOf(p), channelMonoRight);
    ASSERT_EQ(tickedRows(p).size(), 1u);
    EXPECT_EQ(tickedRows(p).front(), DeviceMenuRules::Row::audioMonoR);

    // Its own input fader reaches the pedal.
    settle();
    const auto before = framesReceived(*pedal, paramChangeCommand, ParamChange).size();
    setParameter(p, "adcR", 20);
    settle();
    const auto frames = framesReceived(*pedal, paramChangeCommand, ParamChange);
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back(), (std::vector<juce::uint8>{107, 20}));
}

TEST_F(PedalSharingFixture, TheBypassArbitrationCountsAJoiningInstanceAsOnWhateverItsParameterSays)
{
    makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& left = makeInstance();
    auto& right = makeInstance();
    left.setUsbDevice(pedalName, modeControl, channelMonoLeft, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeControl; }));
    settle(300);
    ASSERT_TRUE(pedal->getState().effectOn);

    setParameter(right, "bypass", 0);
    right.setUsbDevice(pedalName, modeControl, channelMonoRight, -1);
    ASSERT_NE(right.getClient(), nullptr);
    settle();
    EXPECT_TRUE(pedal->getState().effectOn); // the left one still has it on

    setParameter(left, "bypass", 0);
    settle();
    EXPECT_FALSE(pedal->getState().effectOn) << "every instance shows the effect off";
}

TEST_F(PedalSharingFixture, AWholeStateSentByOneSharingInstanceCarriesOnlyItsOwnEffectSwitch)
{
    // A program change and a host restore send the instance's whole state; on a shared pedal its
    // effect switch must be the one the sharing instances want together, as for a ParamChange.
    makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& left = makeInstance();
    auto& right = makeInstance();
    ASSERT_NO_FATAL_FAILURE(attachMonoPair(left, right, [&] { setParameter(right, "bypass", 0); }));
    ASSERT_TRUE(pedal->getState().effectOn);
    juce::MemoryBlock rightState;
    right.getStateInformation(rightState);

    for (const auto& [what, write] : wholeStateWritesOf(right, rightState))
    {
        const auto writes = framesReceived(*pedal, presetCommand, PresetWriteCurrent).size();
        write();
        settle(400); // past a restore's reconnect timer
        ASSERT_GT(framesReceived(*pedal, presetCommand, PresetWriteCurrent).size(), writes) << what;
        EXPECT_EQ(right.getParameterState().getParameter("bypass")->getIntValue(), 0) << what;
        EXPECT_TRUE(pedal->getState().effectOn) << what << " of the instance with its effect off turned it off "
                                                << "while the other one has it on";
        expectConsistent({&left, &right});
    }

    // The controller knows what the pedal has: the last one on switching off turns it off.
    setParameter(left, "bypass", 0);
    settle();
    EXPECT_FALSE(pedal->getState().effectOn);
    expectConsistent({&left, &right});
}

TEST_F(PedalSharingFixture, AMonoInstancesWholeStateOverwroteTheOtherChannelsLevels)
{
    // Two mono instances share the pedal. A whole state one of them writes (a program change, a
    // host restore) carries both channels' levels; the other channel's must stay what its
    // instance set, not this instance's old copy of them.
    makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& left = makeInstance();
    auto& right = makeInstance();
    ASSERT_NO_FATAL_FAILURE(attachMonoPair(left, right));
    juce::MemoryBlock leftState;
    left.getStateInformation(leftState);

    setParameter(right, "adcR", 20);
    setParameter(right, "dacR", 100);
    setParameter(left, "dacL", 90);
    settle();
    ASSERT_EQ(pedal->getState().adcR, 20);
    ASSERT_EQ(pedal->getState().dacR, 100);

    for (const auto& [what, write] : wholeStateWritesOf(left, leftState))
    {
        const auto writes = framesReceived(*pedal, presetCommand, PresetWriteCurrent).size();
        write();
        settle(400); // past a restore's reconnect timer
        ASSERT_GT(framesReceived(*pedal, presetCommand, PresetWriteCurrent).size(), writes) << what;
        EXPECT_EQ(pedal->getState().adcR, 20) << what << " of the left instance moved the right input level";
        EXPECT_EQ(pedal->getState().dacR, 100) << what << " of the left instance moved the right output level";
        EXPECT_EQ(right.getParameterState().getParameter("dacR")->getIntValue(), 100) << what;
    }
}

TEST_F(PedalSharingFixture, ASecondInstanceJoiningInControlModeRepeatsTheConnectHandshake)
{
    makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& first = makeInstance();
    auto& second = makeInstance();
    first.setUsbDevice(pedalName, modeControl, channelMonoLeft, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeControl; }));
    settle(300);

    const auto connects = framesReceived(*pedal, connectionCommand, ConnectControl).size();
    const auto stateReads = framesReceived(*pedal, presetCommand, PresetReadCurrent).size();
    const auto opened = pedal->getGeneration();

    setParameter(second, "bypass", 0);
    setParameter(second, "adcR", 11);
    second.setUsbDevice(pedalName, modeControl, channelMonoRight, -1);
    ASSERT_NE(second.getClient(), nullptr);
    settle(300);

    EXPECT_EQ(framesReceived(*pedal, connectionCommand, ConnectControl).size(), connects);
    EXPECT_EQ(framesReceived(*pedal, presetCommand, PresetReadCurrent).size(), stateReads);
    EXPECT_EQ(pedal->getGeneration(), opened);
    // The joiner keeps its own values.
    EXPECT_EQ(second.getParameterState().getParameter("bypass")->getIntValue(), 0);
    EXPECT_EQ(second.getParameterState().getParameter("adcR")->getIntValue(), 11);
    EXPECT_EQ(first.getDevice(), second.getDevice());
}

TEST_F(PedalSharingFixture, FourInstancesJoinLeaveChangeRolesAndRestoreWithEveryInstanceRoutedWhereItsMenuRowSays)
{
    auto& a = makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& b = makeInstance();
    auto& c = makeInstance();
    auto& d = makeInstance();
    const std::vector<ThornvaleAudioProcessor*> all{&a, &b, &c, &d};
    const auto savedInLeft = stateSavedIn(b, modePedalboard, channelMonoLeft, 0);
    settle();

    enum class Act
    {
        join,    // setUsbDevice from the menu (a role change when it is attached)
        leave,   // "Disconnect"
        restore, // the host restores the state saved as IN Mono-L
        bypass,  // the instance switches its effect
        replug   // the pedal is unplugged and plugged in again within 150 ms
    };
    struct Step
    {
        ThornvaleAudioProcessor* p;
        Act act;
        int channels = channelStereo, side = -1;
        bool granted = true; // for join: whether it ends up in the asked role
    };
    const int L = channelMonoLeft, R = channelMonoRight, S = channelStereo, IN = 0, OUT = 1;
    const Step steps[] = {
        {&c, Act::join, R, IN},
        {&a, Act::join, S, OUT},
        {&b, Act::join, L, IN}, // after the OUT Stereo one
        {&d, Act::join, L, OUT, false},
        {&d, Act::join, R, IN, false},
        {&c, Act::leave},
        {&a, Act::leave},
        {&a, Act::join, S, OUT},
        {&c, Act::join, R, IN},
        {&b, Act::join, S, IN, false}, // in place, onto C's channel: refused
        {&b, Act::bypass, 0},
        {&c, Act::bypass, 0},
        {&a, Act::bypass, 0}, // all off
        {&a, Act::bypass, 1},
        {&b, Act::leave},
        {&c, Act::join, L, IN}, // in place, to the channel B left
        {&b, Act::bypass, 1},
        {&b, Act::join, R, IN},
        {&c, Act::leave},
        {&b, Act::restore},      // saved as IN Mono-L
        {&a, Act::join, L, OUT}, // in place: OUT Stereo to OUT Mono-L
        {&d, Act::bypass, 0},
        {&d, Act::join, R, OUT},
        {&c, Act::join, R, IN},
        {&a, Act::replug},
        {&a, Act::bypass, 0},
        {&c, Act::bypass, 0},
        {&b, Act::bypass, 0},
        {&d, Act::leave}, // the last one with the effect on goes
        {&b, Act::leave},
        {&c, Act::leave},
        {&a, Act::leave},
    };

    int index = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE("step " + std::to_string(index++));
        const auto channelBefore = step.p->getChannelSetting();
        const auto attachedBefore = step.p->getClient() != nullptr;
        switch (step.act)
        {
            case Act::join:
                step.p->setUsbDevice(pedalName, modePedalboard, step.channels, step.side);
                if (step.granted)
                {
                    ASSERT_NE(step.p->getClient(), nullptr);
                    EXPECT_EQ(step.p->getChannelSetting(), step.channels);
                    EXPECT_EQ(step.p->getClient()->getPedalMode(), step.side);
                }
                else if (attachedBefore)
                {
                    EXPECT_EQ(step.p->getChannelSetting(), channelBefore);
                }
                else
                {
                    EXPECT_EQ(step.p->getClient(), nullptr);
                }
                break;
            case Act::leave:
                step.p->disconnectUsbClient();
                break;
            case Act::restore:
                step.p->setStateInformation(savedInLeft.getData(), (int)savedInLeft.getSize());
                EXPECT_TRUE(runMessageLoopUntil(
                    [&] { return entryOf(*step.p) != nullptr && entryOf(*step.p)->channel == channelMonoLeft; }, 3000));
                break;
            case Act::bypass:
                setParameter(*step.p, "bypass", step.channels);
                break;
            case Act::replug:
            {
                const auto before = device().getDriver().getMidiDevice().getInputInfo().identifier;
                pedal->unplug();
                juce::Thread::sleep(100);
                pedal->plug();
                // The next scan (within a second) finds the pedal's new ports and reconnects.
                EXPECT_TRUE(runMessageLoopUntil(
                    [&]
                    {
                        return device().getDriver().getMidiDevice().getInputInfo().identifier != before &&
                               pedal->getState().mode == modePedalboard;
                    },
                    5000));
                break;
            }
        }
        if (device().getNumClients() > 0)
        {
            EXPECT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modePedalboard; }))
                << "pedal in mode " << pedal->getState().mode << ", driver in " << device().getDriver().getStatus();
        }
        settle();
        expectConsistent(all);
    }
    EXPECT_EQ(device().getDriver().getStatus(), modeNone);
}

TEST_F(PedalSharingFixture, AReplugWithinOneScanPeriodKeepsThePedalsRecordAndItsDeadPorts)
{
    auto& p = makeInstance();
    configure(0, measuredExtraLatency, false);
    RealtimeHost host(p, 44100.0, 256, 1.0, RealtimeHost::Signal::sines);
    host.start();
    p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    ASSERT_TRUE(waitForStreaming(p));
    settle(300);
    auto* record = findPedal();

    pedal->unplug();
    juce::Thread::sleep(100);
    pedal->plug();

    // Within the next scan the instance streams again on the same record, and the pedal's knob
    // reaches it.
    EXPECT_TRUE(runMessageLoopUntil(
        [&] { return pedal->getState().mode == modeAudio && stateOf(p) == AudioIODeviceSource::streaming; }, 8000))
        << "stream state " << stateOf(p) << ", pedal in mode " << pedal->getState().mode;
    EXPECT_EQ(findPedal(), record);
    EXPECT_EQ(p.getDevice(), record);
    settle(300);
    pedal->turnKnob(106, 21);
    EXPECT_TRUE(
        runMessageLoopUntil([&] { return p.getParameterState().getParameter("adcL")->getIntValue() == 21; }, 2000));
    host.stop();
}

TEST_F(PedalSharingFixture, TheLastInstanceLeavingAPedalThatReportedDisconnectedSendsNoDisconnect)
{
    // Every instance lets go of a pedal that reported Disconnected; the last one still sends
    // Disconnect, so a pedal that connected again on its own meanwhile is not left connected.
    makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& left = makeInstance();
    auto& right = makeInstance();
    left.setUsbDevice(pedalName, modeControl, channelMonoLeft, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeControl; }));
    right.setUsbDevice(pedalName, modeControl, channelMonoRight, -1);
    ASSERT_NE(right.getClient(), nullptr);
    settle(300);
    const auto disconnects = framesReceived(*pedal, connectionCommand, Disconnect).size();

    pedal->reportDisconnected();
    ASSERT_TRUE(runMessageLoopUntil([&] { return left.getClient() == nullptr && right.getClient() == nullptr; }));
    settle();
    EXPECT_EQ(framesReceived(*pedal, connectionCommand, Disconnect).size(), disconnects + 1);
    EXPECT_EQ(controller().getNumClients(), 0);
    expectConsistent({&left, &right});
}
