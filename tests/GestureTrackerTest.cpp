/*
 * Drives the gesture tracker of a real processor and checks which begin, value and end events the
 * host receives, and when. A press is getOrCreateGestureState, a change is applyValue and a
 * release is endGesture, each made as the editor or the device; a direct write to a parameter's
 * node stands for a change from inside the plug-in. Held values and delayed ends depend on timers,
 * so the tests run the message loop before they read what HostObserver recorded.
 */
#include "PluginProcessor.h"
#include "support/HostObserver.h"
#include "support/MessageLoop.h"
#include "Components/ControlAttachments.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
/** A processor created as inside a plug-in wrapper, so gestures have their 80 ms begin delay. */
struct Gestures : ::testing::Test
{
    explicit Gestures(juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
        : wrapper(type), processor(std::make_unique<ThornvaleAudioProcessor>()), host(*processor)
    {
    }

    AudioValueTreeState::Parameter* param(const char* id) { return processor->findParameter(id); }
    GestureTracker& tracker() { return processor->getParameterState().gestureTracker; }
    // The tracker takes normalised values: on the 0 to 127 range, 72 becomes 72 / 127 = 0.567.
    float norm(const char* id, int v) { return param(id)->convertTo0to1((float)v); }
    // Gives the parameter's events as one line: B for begin, V with the normalised value to three
    // decimals, E for end. Comparing whole lines checks order and absence of extra events
    // together.
    std::string seen(const char* id) { return HostObserver::describe(host.eventsFor(param(id)->getParameterIndex())); }

    // Members are built in this order. The temporary home and the wrapper type have to be in place
    // when the processor is constructed, and the observer needs a living processor, so it comes
    // last and is destroyed first.
    ScopedTemporaryHome home;
    ScopedWrapperType wrapper;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    HostObserver host;
};

struct GesturesWithoutWrapper : Gestures
{
    GesturesWithoutWrapper() : Gestures(juce::AudioProcessor::wrapperType_Undefined) {}
};
} // namespace

TEST_F(Gestures, DraggingHoldsBackTheFirst80MsThenAppliesAtOnce)
{
    auto* mix = param("mixWet");
    // Taken before the press, so the time spent in the press call cannot make the measured delay
    // look too short.
    const auto start = juce::Time::getMillisecondCounterHiRes();

    tracker().getOrCreateGestureState(mix, GestureTracker::editor); // mouse down
    tracker().applyValue(mix, GestureTracker::editor, norm("mixWet", 70));
    tracker().applyValue(mix, GestureTracker::editor, norm("mixWet", 71));
    tracker().applyValue(mix, GestureTracker::editor, norm("mixWet", 72));
    EXPECT_EQ(mix->getIntValue(), 63) << "held back during the begin delay";

    ASSERT_TRUE(runMessageLoopUntil([&] { return mix->getIntValue() == 72; }, 2000));
    const auto events = host.eventsFor(mix->getParameterIndex());
    // One begin and one value: each newer value replaces the held one, so 70 and 71 never reach
    // the host.
    ASSERT_EQ(events.size(), 2u);
    // The held value goes out when the 80 ms delay ends: not before (JUCE's timer may fire early,
    // the tracker waits out the rest), and within a few timer-thread ticks after.
    const auto heldFor = events[1].timeMs - start;
    EXPECT_GE(heldFor, 79.0);
    EXPECT_LE(heldFor, 150.0);

    tracker().applyValue(mix, GestureTracker::editor, norm("mixWet", 90));
    EXPECT_EQ(mix->getIntValue(), 90) << "after the delay values apply at once";

    tracker().endGesture(mix, GestureTracker::editor, false); // mouse up
    EXPECT_EQ(seen("mixWet"), "B V0.567 V0.709 E");
}

TEST_F(Gestures, QuickClickAppliesAfterTheDelayAndClosesRightAfter)
{
    auto* bypass = param("bypass");
    tracker().getOrCreateGestureState(bypass, GestureTracker::editor);
    tracker().applyValue(bypass, GestureTracker::editor, 0.0f);
    tracker().endGesture(bypass, GestureTracker::editor, false); // released within 80 ms

    // The release came while the value was still held. Sending the end now would put the value
    // outside its gesture, so both wait for the delay.
    EXPECT_EQ(seen("bypass"), "B");
    ASSERT_TRUE(runMessageLoopUntil([&] { return tracker().findState(bypass)->isIdle(); }, 2000));
    EXPECT_EQ(seen("bypass"), "B V0.000 E");
}

TEST_F(Gestures, ChangeWithoutPressStaysOpenUntilReleaseOrInternalWrite)
{
    auto* bypass = param("bypass");
    tracker().applyValue(bypass, GestureTracker::editor, 0.0f);
    // Well past the 80 ms delay, so the value has gone out. An editor change has no automatic end,
    // so the gesture stays open.
    runMessageLoopFor(200);
    EXPECT_EQ(seen("bypass"), "B V0.000");
    EXPECT_FALSE(tracker().findState(bypass)->isIdle());

    bypass->node.setProperty("value", 1, nullptr); // internal write
    // The end precedes the new value: the internal write closes the open gesture first and is
    // reported outside it.
    EXPECT_EQ(seen("bypass"), "B V0.000 E V1.000");
}

TEST_F(Gestures, PedalBurstIsOneGestureEnding300MsAfterTheLastChange)
{
    auto* dacL = param("dacL");
    double lastChange = 0;
    // Six changes about 40 ms apart, each well within the 300 ms of quiet, so each one puts the
    // end off again.
    for (int v = 64; v < 70; ++v)
    {
        tracker().applyValue(dacL, GestureTracker::device, norm("dacL", v));
        // Read after the call returns, so the quiet time measured here can be slightly shorter
        // than the tracker's own; the lower bound of 299 leaves room for that.
        lastChange = juce::Time::getMillisecondCounterHiRes();
        runMessageLoopFor(40);
    }

    ASSERT_TRUE(runMessageLoopUntil([&] { return tracker().findState(dacL)->isIdle(); }, 3000));
    const auto events = host.eventsFor(dacL->getParameterIndex());
    // The number of value events in between is left open; the single begin, the closing end and
    // the final value are what must hold.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, HostObserver::Event::begin);
    EXPECT_EQ(events.back().kind, HostObserver::Event::end);
    // 300 ms of quiet: not before (JUCE's timer may fire early, the tracker waits out the rest),
    // and within a few timer-thread ticks after.
    const auto quietFor = events.back().timeMs - lastChange;
    EXPECT_GE(quietFor, 299.0);
    EXPECT_LE(quietFor, 370.0);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.kind == HostObserver::Event::begin; }),
              1);
    EXPECT_EQ(dacL->getIntValue(), 69);
}

TEST_F(Gestures, EditorTakesOverAPedalGestureAndEndsItAtMouseUp)
{
    auto* dacR = param("dacR");
    tracker().applyValue(dacR, GestureTracker::device, norm("dacR", 30));
    tracker().getOrCreateGestureState(dacR, GestureTracker::editor); // mouse down stops the auto-end
    // Longer than the 300 ms of quiet, so an automatic end that was still pending would have
    // closed the gesture by now.
    runMessageLoopFor(450);
    EXPECT_FALSE(tracker().findState(dacR)->isIdle());

    tracker().endGesture(dacR, GestureTracker::device, false); // not the owner any more
    EXPECT_FALSE(tracker().findState(dacR)->isIdle());
    tracker().endGesture(dacR, GestureTracker::editor, false);
    EXPECT_TRUE(tracker().findState(dacR)->isIdle());
}

TEST_F(Gestures, InternalWriteDuringADragDropsTheHeldValue)
{
    auto* mix = param("mixWet");
    tracker().getOrCreateGestureState(mix, GestureTracker::editor);
    tracker().applyValue(mix, GestureTracker::editor, norm("mixWet", 100));

    mix->node.setProperty("value", 20, nullptr); // a preset load
    EXPECT_EQ(mix->getIntValue(), 20);
    runMessageLoopFor(200);
    EXPECT_EQ(mix->getIntValue(), 20) << "the held value never arrives";
    // The write closes the gesture and then goes out as 20 / 127 = 0.157. The held 100 would have
    // shown as V0.787.
    EXPECT_EQ(seen("mixWet"), "B E V0.157");
}

TEST_F(Gestures, HiddenParametersNeverOpenGesturesAndSkipEqualValues)
{
    for (auto* id : {"adcLink", "dacLink", "preset"})
    {
        auto* p = param(id);
        // Null is the normal answer for a hidden parameter, so callers have to check for it.
        // applyValue still works on such a parameter, just without a gesture.
        EXPECT_EQ(tracker().getOrCreateGestureState(p, GestureTracker::editor), nullptr) << id;
        EXPECT_EQ(tracker().findState(p), nullptr) << id;
    }

    // Applying the value a hidden parameter already has does not reach it.
    struct Counter : AudioValueTreeState::Listener
    {
        void parameterChanged(AudioValueTreeState::Parameter*, int, int) override { ++count; }
        int count = 0;
    } counter;
    processor->getParameterState().addListener(&counter);
    tracker().applyValue(param("adcLink"), GestureTracker::editor, 0.0f);
    EXPECT_EQ(counter.count, 0);
    tracker().applyValue(param("adcLink"), GestureTracker::editor, 1.0f);
    EXPECT_EQ(counter.count, 1);
    // The counter is local to this test while the processor lives on in the fixture, so it must be
    // unregistered here.
    processor->getParameterState().removeListener(&counter);
}

TEST_F(Gestures, SliderAttachmentSpansTheFullRangeAndRespectsTheBeginDelay)
{
    juce::Slider slider;
    // Differs from the parameter's range on purpose: the attachment has to replace it with 0 to
    // 127 in steps of 1.
    slider.setRange(0.0, 10.0, 0.5);
    // Declared after the slider, so it is destroyed first, while the control it is attached to
    // still exists.
    SliderAttachment attachment(processor->getParameterState(), "mixWet", slider);

    EXPECT_EQ(slider.getMinimum(), 0.0);
    EXPECT_EQ(slider.getMaximum(), 127.0);
    EXPECT_EQ(slider.getInterval(), 1.0);
    EXPECT_EQ(slider.getValue(), 63.0);

    // The synchronous notification runs the attachment inside this call. No press came before it,
    // yet the change still opens a gesture and is held back like a drag.
    slider.setValue(100.0, juce::sendNotificationSync);
    EXPECT_EQ(param("mixWet")->getIntValue(), 63);
    ASSERT_TRUE(runMessageLoopUntil([&] { return param("mixWet")->getIntValue() == 100; }, 2000));

    param("mixWet")->node.setProperty("value", 5, nullptr);
    EXPECT_EQ(slider.getValue(), 5.0) << "the control follows its node";

    juce::ToggleButton button;
    ButtonAttachment buttonAttachment(processor->getParameterState(), "bypass", button);
    EXPECT_TRUE(button.getToggleState());
}

// No message loop runs here, so the value and the end must both arrive within the calls
// themselves.
TEST_F(GesturesWithoutWrapper, EveryValueAppliesAtOnce)
{
    auto* mix = param("mixWet");
    tracker().getOrCreateGestureState(mix, GestureTracker::editor);
    tracker().applyValue(mix, GestureTracker::editor, norm("mixWet", 10));
    EXPECT_EQ(mix->getIntValue(), 10);
    tracker().endGesture(mix, GestureTracker::editor, false);
    EXPECT_EQ(seen("mixWet"), "B V0.079 E");
}
