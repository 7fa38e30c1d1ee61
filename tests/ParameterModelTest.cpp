/*
 * Checks how a parameter change travels between the host, the parameter's tree node and the
 * state's listeners. A change on the message thread is published before the call returns; one from
 * another thread waits for a timer poll, whose period grows while nothing changes. The fixture
 * attaches a recording listener and a host observer to one processor, so a test can compare both
 * sides of the same change. Set-up writes are recorded too, which is why tests clear the
 * recordings before the step they measure.
 */
#include "PluginProcessor.h"
#include "support/HostObserver.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <thread>

using namespace testing_support;

namespace
{
struct Publication
{
    juce::String id;
    int value, number;
    bool operator==(const Publication& o) const { return id == o.id && value == o.value && number == o.number; }
};

// GoogleTest uses this operator to print the entries when a comparison of publications fails.
std::ostream& operator<<(std::ostream& os, const Publication& p)
{
    return os << p.id << "=" << p.value << " #" << p.number;
}

struct RecordingListener : AudioValueTreeState::Listener
{
    void parameterChanged(AudioValueTreeState::Parameter* p, int value, int number) override
    {
        published.push_back({p->paramID, value, number});
    }

    // Called on each poll tick, which makes it a probe for the period in force. It returns false
    // throughout, and the period still backs off to its maximum.
    bool updateExtraParameters() override
    {
        ticks.push_back(state->getPollingPeriod());
        return false;
    }

    AudioValueTreeState* state = nullptr;
    std::vector<Publication> published;
    std::vector<int> ticks;
};

struct ParameterModel : ::testing::Test
{
    ParameterModel()
    {
        // Set before registering, because a tick dereferences this pointer.
        listener.state = &state();
        state().addListener(&listener);
    }
    // The listener is the last member and so is destroyed first; it has to be unregistered here,
    // while it and the processor both exist.
    ~ParameterModel() override { state().removeListener(&listener); }

    AudioValueTreeState& state() { return processor.getParameterState(); }
    AudioValueTreeState::Parameter* param(const char* id) { return processor.findParameter(id); }
    int hostIndex(const char* id) { return param(id)->getParameterIndex(); }

    void setFromHostThread(const char* id, int value)
    {
        auto* p = param(id);
        // join() waits for the write to finish and blocks the message thread meanwhile, so no poll
        // can run before this returns and a check right after it sees the state before
        // publication.
        std::thread([p, value] { p->setValueNotifyingHost(p->convertTo0to1((float)value)); }).join();
    }

    // Comes before the processor, which creates its settings folder while it is being constructed.
    ScopedTemporaryHome home;
    ThornvaleAudioProcessor processor;
    HostObserver host{processor};
    RecordingListener listener;
};
} // namespace

TEST_F(ParameterModel, TheHostSeesSixParametersInOrderWithTheirRanges)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ(params.size(), 6);

    struct Expected
    {
        const char *id, *name;
        int steps;
        bool boolean;
    };
    const Expected expected[] = {{"adcL", "Input Level Left", 128, false},  {"adcR", "Input Level Right", 128, false},
                                 {"dacL", "Output Level Left", 128, false}, {"dacR", "Output Level Right", 128, false},
                                 {"mixWet", "Dry/wet balance", 128, false}, {"bypass", "Effect On", 2, true}};

    for (int i = 0; i < 6; ++i)
    {
        auto* p = dynamic_cast<AudioValueTreeState::Parameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->paramID, expected[i].id);
        EXPECT_EQ(p->getName(100), expected[i].name);
        EXPECT_EQ(p->getNumSteps(), expected[i].steps);
        EXPECT_EQ(p->isBoolean(), expected[i].boolean);
        EXPECT_TRUE(p->isMetaParameter());
    }

    // Three more than the host is shown: the link switches adcLink and dacLink and the preset
    // parameter are kept from it.
    EXPECT_EQ(state().getParameters().size(), 9);
    EXPECT_EQ(state().state.getType().toString(), "Vellicor");
    EXPECT_EQ(state().state.getProperty("version").toString(), "0.3.73");
}

TEST_F(ParameterModel, HostThreadWritesArePublishedOnceByThePoll)
{
    // Lets a first tick pass, so that publications left over from start-up are not counted below.
    runMessageLoopUntil([&] { return !listener.ticks.empty(); });
    listener.published.clear();

    setFromHostThread("dacL", 63); // the value it already has
    runMessageLoopFor(150);
    EXPECT_TRUE(listener.published.empty());

    setFromHostThread("dacL", 90);
    EXPECT_TRUE(listener.published.empty()) << "not on the message thread: nothing at once";
    ASSERT_TRUE(runMessageLoopUntil([&] { return !listener.published.empty(); }, 1000));
    // Leaves time for further ticks, which would show a second publication of the same change.
    runMessageLoopFor(100);
    EXPECT_EQ(listener.published, (std::vector<Publication>{{"dacL", 90, 113}}));
    EXPECT_EQ((int)param("dacL")->node.getProperty("value"), 90);
}

TEST_F(ParameterModel, LinkedPairPublishesOnceWithTheLinkedNumber)
{
    param("adcLink")->setValueNotifyingHost(1.0f);
    listener.published.clear();
    host.clear();

    param("adcL")->setValueNotifyingHost(param("adcL")->convertTo0to1(80.0f));

    // A linked change goes out under the pair's number, 105, instead of adcL's own, 106, which the
    // suspended case below expects. The follower takes the value without a publication of its own.
    EXPECT_EQ(listener.published, (std::vector<Publication>{{"adcL", 80, 105}}));
    EXPECT_EQ(param("adcR")->getIntValue(), 80);
    EXPECT_EQ((int)param("adcR")->node.getProperty("value"), 80);
    EXPECT_EQ(host.eventsFor(hostIndex("adcR")).size(), 1u) << "the host hears of the follower";

    runMessageLoopFor(150);
    EXPECT_EQ(listener.published.size(), 1u) << "no second publication for the follower";

    // The other direction and the output pair behave alike.
    param("dacLink")->setValueNotifyingHost(1.0f);
    listener.published.clear();
    param("dacR")->setValueNotifyingHost(param("dacR")->convertTo0to1(12.0f));
    EXPECT_EQ(listener.published, (std::vector<Publication>{{"dacR", 12, 112}}));
    EXPECT_EQ(param("dacL")->getIntValue(), 12);
}

TEST_F(ParameterModel, SuspendedLinksPublishTheOwnNumberAndLeaveThePartner)
{
    param("adcLink")->setValueNotifyingHost(1.0f);
    listener.published.clear();

    {
        // The suspension lasts as long as this object, so the inner braces limit it to the one
        // write.
        const AdvisorySection suspend(state().linkSuspendCount);
        param("adcL")->setValueNotifyingHost(param("adcL")->convertTo0to1(80.0f));
    }

    EXPECT_EQ(listener.published, (std::vector<Publication>{{"adcL", 80, 106}}));
    EXPECT_EQ(param("adcR")->getIntValue(), 63);
}

TEST_F(ParameterModel, TreeWritesReachTheHostOnlyWhenTheValueDiffers)
{
    const auto bypassIndex = hostIndex("bypass");
    host.clear();

    param("bypass")->node.setProperty("value", 1, nullptr); // already 1
    EXPECT_TRUE(host.eventsFor(bypassIndex).empty());

    // The host event is expected without running the message loop: on the message thread a node
    // write reaches the host at once.
    param("bypass")->node.setProperty("value", 0, nullptr);
    const auto events = host.eventsFor(bypassIndex);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].normalised, 0.0f);
    EXPECT_EQ(param("bypass")->getIntValue(), 0);
}

TEST_F(ParameterModel, PollBacksOffFrom20To500InTwentyMillisecondSteps)
{
    setFromHostThread("mixWet", 10); // published by the next tick, which snaps the period to 20 ms
    ASSERT_TRUE(runMessageLoopUntil([&] { return state().getPollingPeriod() == 20; }, 2000));
    listener.ticks.clear();

    // Each entry is the period in force when the tick ran.
    std::vector<int> expected{20, 50};
    // The first idle step goes from 20 to 50, then each adds 20: 50, 70, up to 490. Capping at 480
    // before adding makes 490 step to 500, not 510.
    while (expected.back() < 500)
        expected.push_back(juce::jmin(expected.back(), 480) + 20);
    // Two more entries check that the period stays at 500 once it gets there.
    expected.push_back(500);
    expected.push_back(500);

    // The expected periods add up to about 7.7 s, so this test is slow by nature and the limit has
    // to stay well above that.
    ASSERT_TRUE(runMessageLoopUntil([&] { return listener.ticks.size() >= expected.size(); }, 20000));
    // More ticks than needed may have arrived before the loop stopped; the surplus is cut off so
    // that the vectors can be compared.
    listener.ticks.resize(expected.size());
    EXPECT_EQ(listener.ticks, expected);
    EXPECT_EQ(std::find(expected.begin(), expected.end(), 500) - expected.begin(), 24)
        << "24 idle ticks after the busy one reach 500 ms";
}

TEST(SwitchText, ValueToTextAndBack)
{
    struct Case
    {
        float value;
        int maximumLength;
        const char* text;
    };
    // The text is cut to the maximum length, so 1 leaves "O" and 2 leaves "Of"; zero and negative
    // lengths both give an empty string.
    const Case cases[] = {{0.4f, 10, "Off"}, {1.0f, 1, "O"},  {1.0f, 0, ""},
                          {0.0f, 2, "Of"},   {1.0f, 5, "On"}, {0.0f, -3, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(valueToText(c.value, c.maximumLength), c.text) << c.value << " / " << c.maximumLength;

    // Only the exact text "On" gives 1. The match is case-sensitive, and the other texts, even
    // "1", read as off.
    EXPECT_EQ(textToValue("On"), 1.0f);
    EXPECT_EQ(textToValue("on"), 0.0f);
    EXPECT_EQ(textToValue("Off"), 0.0f);
    EXPECT_EQ(textToValue("1"), 0.0f);
}
