/*
 * Drives an on-screen editor with synthetic mouse input, host parameter writes and accessibility
 * calls, and checks both directions of the link between controls and parameters. The fixture
 * attaches its observer to the processor before the editor opens, so editor activity is recorded
 * from the start. The mouse tests act, run the message loop until a gesture end arrives, then read
 * the recorded events as a string of B, V and E. The automation test writes parameters and waits
 * for the controls to follow.
 */
#include "EditorTestSupport.h"

using namespace editor_tests;
using testing_support::HostObserver;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
/** An editor on screen, its processor inside a (VST3) wrapper as a host has it, and a listener
    on the processor recording what the host sees. */
struct EditorGestures : EditorFixture
{
    EditorGestures() : EditorFixture(juce::AudioProcessor::wrapperType_VST3) {}

    void SetUp() override
    {
        host = std::make_unique<HostObserver>(*processor);
        openEditor();
        // JUCE hands out accessibility handlers only to components inside a native window, so
        // without this the accessibility test would get null handlers.
        editor->addToDesktop(0);
        editor->setVisible(true);
    }

    void TearDown() override
    {
        // The observer was built on the processor, so it has to go first, while the processor
        // still exists.
        host.reset();
        EditorFixture::TearDown();
    }

    AudioValueTreeState::Parameter* param(const char* id) { return processor->findParameter(id); }

    /** The kinds of the host events per parameter, e.g. "B V V E", ignoring nothing. */
    std::string seen(const char* id) { return HostObserver::describe(host->eventsFor(param(id)->getParameterIndex())); }
    // Counting letters is enough because values print as digits: "B V0.000 E" holds one B, one V
    // and one E.
    static int count(const std::string& s, char kind) { return (int)std::count(s.begin(), s.end(), kind); }

    void drag(juce::Point<int> from, juce::Point<int> to)
    {
        mouseAt(*editor, from, false);
        mouseAt(*editor, from, true);
        // Multiplying before dividing keeps the end point exact in integers. For dacL, 47 pixels
        // up, the first step is -47 * 1 / 8 = -5 and the last is -47 * 8 / 8 = -47.
        for (int i = 1; i <= 8; ++i)
            mouseAt(*editor, from + (to - from) * i / 8, true);
        mouseAt(*editor, to, false);
    }

    std::unique_ptr<HostObserver> host;
};
} // namespace

TEST_F(EditorGestures, AFaderDragIsOneGestureOnItsParameter)
{
    struct Case
    {
        const char* id;
        juce::Point<int> from, to;
    };
    // Fader centres: 12 + 37, 112 + 37, 293 + 37, 393 + 37; the cap rests at the middle.
    for (const auto& c : {Case{"dacL", {49, 262}, {49, 215}}, Case{"adcR", {430, 262}, {430, 300}}})
    {
        SCOPED_TRACE(c.id);
        // One observer serves both cases; events left over from dacL would upset the total
        // compared at the end of the adcR case.
        host->clear();
        const auto before = param(c.id)->getIntValue();
        drag(c.from, c.to);
        ASSERT_TRUE(runMessageLoopUntil([&] { return count(seen(c.id), 'E') > 0; }, 2000)) << seen(c.id);
        // The wait above ends at the first E, so this gives a wrongly sent second gesture time to
        // show up.
        runMessageLoopFor(150);

        const auto events = seen(c.id);
        EXPECT_EQ(count(events, 'B'), 1) << events;
        EXPECT_EQ(count(events, 'E'), 1) << events;
        EXPECT_EQ(events.front(), 'B');
        EXPECT_EQ(events.back(), 'E');
        EXPECT_GE(count(events, 'V'), 1) << events;
        EXPECT_NE(param(c.id)->getIntValue(), before);
        EXPECT_EQ(host->events().size(), host->eventsFor(param(c.id)->getParameterIndex()).size())
            << "no other parameter moved";
    }
}

TEST_F(EditorGestures, AFootswitchClickIsOneGesture)
{
    const auto before = param("bypass")->getIntValue();
    // Half the footswitch's 108 by 84 size added to its top left corner, which gives (241, 498).
    const juce::Point<int> centre{187 + 54, 456 + 42};
    mouseAt(*editor, centre, false);
    mouseAt(*editor, centre, true);
    mouseAt(*editor, centre, false);
    ASSERT_TRUE(runMessageLoopUntil([&] { return count(seen("bypass"), 'E') > 0; }, 2000)) << seen("bypass");
    runMessageLoopFor(150);

    // Comparing the whole string demands exactly one value between begin and end: a start at 1
    // must report 0, any other start must report 1.
    EXPECT_EQ(seen("bypass"), before == 1 ? "B V0.000 E" : "B V1.000 E");
    EXPECT_NE(param("bypass")->getIntValue(), before);
}

TEST_F(EditorGestures, HostAutomationMovesTheControls)
{
    auto& panel = editor->getPedal();
    struct Case
    {
        const char* id;
        int value;
        std::function<double()> control;
    };
    const Case cases[]{
        {"dacL", 100, [&] { return panel.outputLeft.component->getValue(); }},
        {"adcR", 20, [&] { return panel.inputRight.component->getValue(); }},
        {"mixWet", 127, [&] { return panel.mixKnob.component->getValue(); }},
        {"bypass", 0, [&] { return panel.footswitch.component->getToggleState() ? 1.0 : 0.0; }},
        {"bypass", 0, [&] { return (double)panel.statusLed.component->index; }},
    };
    for (const auto& c : cases)
    {
        auto* p = param(c.id);
        // setValue takes a normalised 0 to 1 value, hence the conversion. Unlike
        // setValueNotifyingHost it does not report back to the host, and it is called through the
        // base class, where it is public.
        static_cast<juce::AudioProcessorParameter*>(p)->setValue(
            p->convertTo0to1((float)c.value)); // as a host writes automation
        EXPECT_TRUE(runMessageLoopUntil([&] { return c.control() == c.value; }, 2000)) << c.id;
    }
}

TEST_F(EditorGestures, EveryControlHasAnAccessibleTitleAndValue)
{
    auto& p = editor->getPedal();
    struct Case
    {
        juce::Component* component;
        const char* title;
        juce::String value;
    };
    const Case cases[]{
        {p.outputLeft.component.get(), "Output level left", "63"},
        {p.outputRight.component.get(), "Output level right", "63"},
        {p.inputLeft.component.get(), "Input level left", "63"},
        {p.inputRight.component.get(), "Input level right", "63"},
        {p.mixKnob.component.get(), "Dry/wet mix", "63"},
        {p.outputLink.component.get(), "Output link", "Off"},
        {p.inputLink.component.get(), "Input link", "Off"},
        {p.footswitch.component.get(), "Footswitch", "On"},
        {p.usbLed.component.get(), "USB", "Off"},
        {p.powerLed.component.get(), "Power", "Off"},
        {p.statusLed.component.get(), "Status", "On"},
        {p.leftMeter.component.get(), "Left meter", "0 of 10"},
        {p.meterWindow.component.get(), "Peak",
         juce::String("-") + juce::String(juce::CharPointer_UTF8("\xe2\x88\x9e")) + " dB"},
    };
    for (const auto& c : cases)
    {
        auto* handler = c.component->getAccessibilityHandler();
        ASSERT_NE(handler, nullptr) << c.title;
        EXPECT_EQ(handler->getTitle(), c.title);
        ASSERT_NE(handler->getValueInterface(), nullptr) << c.title;
        EXPECT_EQ(handler->getValueInterface()->getCurrentValueAsString(), c.value) << c.title;
    }

    // A screen reader sets a fader through its value interface like a drag does.
    p.inputLeft.component->getAccessibilityHandler()->getValueInterface()->setValueAsString("90");
    EXPECT_TRUE(runMessageLoopUntil([&] { return param("adcL")->getIntValue() == 90; }, 2000));
    EXPECT_EQ(editor->getMenuButton().getAccessibilityHandler()->getTitle(), "Menu");
}
