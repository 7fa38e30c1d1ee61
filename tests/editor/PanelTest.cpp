/*
 * Puts the pedal panel into different roles and checks what it then shows, enables and moves. Most
 * tests call updateEditor with a channel, a mode and a config and read back pictures, flags and
 * bounds; the others feed peaks to the meters or compare the opening layout with fixed numbers.
 * Rows of a table reuse one panel, so state left behind by an earlier role makes a later row fail.
 */
#include "EditorTestSupport.h"

using namespace editor_tests;

namespace
{
struct Panel : EditorFixture
{
    void SetUp() override { openEditor(); }
    PedalComponent& panel() { return editor->getPedal(); }
};
} // namespace

TEST_F(Panel, ChassisPictureByState)
{
    struct Case
    {
        int channel, mode, config, chassis;
    };
    // Channel 2 gives the stereo pictures, 0 and 1 the mono ones, and -1 plain stereo whatever the
    // mode. Mode 1 selects the input variant. In mode 3 the config decides: 0 is input, 1 is
    // output, -1 is both. So {1, 3, 0} is mono, mode 3, config 0, and expects monoIn.
    const Case cases[]{
        {2, 0, -1, PedalComponent::stereo},  {2, 1, -1, PedalComponent::stereoIn}, {2, 2, -1, PedalComponent::stereo},
        {2, 3, 0, PedalComponent::stereoIn}, {2, 3, 1, PedalComponent::stereoOut}, {2, 3, -1, PedalComponent::stereo},
        {0, 1, -1, PedalComponent::monoIn},  {1, 3, 1, PedalComponent::monoOut},   {0, 2, -1, PedalComponent::mono},
        {1, 3, 0, PedalComponent::monoIn},   {-1, 1, -1, PedalComponent::stereo},  {-1, 3, 1, PedalComponent::stereo},
    };
    for (const auto& c : cases)
    {
        panel().updateEditor(c.channel, c.mode, c.config);
        EXPECT_EQ(panel().getChassis(), c.chassis) << c.channel << " " << c.mode << " " << c.config;
        // JUCE compares images by their shared pixel data, so this demands the very same picture,
        // not one that merely looks alike.
        EXPECT_TRUE(editor->getChassisImage() == PedalComponent::getChassisPicture(c.chassis).getImage());
    }
}

TEST_F(Panel, MonoShowsOneSideAndStereoRestoresAll)
{
    auto& p = panel();
    p.updateEditor(1, 2, -1);
    EXPECT_FALSE(p.outputLeft.component->isVisible());
    EXPECT_FALSE(p.inputLeft.component->isVisible());
    EXPECT_FALSE(p.leftMeter.component->isVisible());
    EXPECT_FALSE(p.outputLink.component->isVisible());
    EXPECT_FALSE(p.inputLink.component->isEnabled());
    EXPECT_EQ(p.outputRight.component->getBounds(), juce::Rectangle<int>(82, 146, 75, 237));
    EXPECT_EQ(p.inputRight.component->getBounds(), juce::Rectangle<int>(323, 146, 75, 237));
    // The remaining meter takes the room of both: 58 wide here against 29 in stereo.
    EXPECT_EQ(p.rightMeter.component->getBounds(), juce::Rectangle<int>(214, 205, 58, 122));

    p.updateEditor(2, 2, -1);
    // The list type is spelled out because the pointers have different component types, which
    // plain deduction could not unite.
    for (auto* c : std::initializer_list<juce::Component*>{p.outputLeft.component.get(), p.inputLeft.component.get(),
                                                           p.leftMeter.component.get(), p.outputLink.component.get(),
                                                           p.inputLink.component.get()})
        EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(p.outputRight.component->getX(), 112);
    EXPECT_EQ(p.inputRight.component->getX(), 393);
    EXPECT_EQ(p.rightMeter.component->getBounds(), juce::Rectangle<int>(242, 205, 29, 122));
}

TEST_F(Panel, SectionsAndLinksFollowTheRole)
{
    struct Case
    {
        int channel, mode, config;
        bool outputs, inputs, outputLink, inputLink;
    };
    // With channel 2 each link follows its section, so mode 1 turns off the outputs and their
    // link. With channel 0 both links are off, since one side has nothing to pair with. With
    // channel -1 both links stay on, even where mode 1 disables the output faders.
    const Case cases[]{
        {2, 0, -1, true, true, true, true},   {2, 1, -1, false, true, false, true}, {2, 2, -1, true, true, true, true},
        {2, 3, 0, false, true, false, true},  {2, 3, 1, true, false, true, false},  {2, 3, -1, true, true, true, true},
        {-1, 1, -1, false, true, true, true}, {0, 3, 1, true, false, false, false},
    };
    auto& p = panel();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channel << " " << c.mode << " " << c.config);
        p.updateEditor(c.channel, c.mode, c.config);
        EXPECT_EQ(p.outputLeft.component->isEnabled(), c.outputs);
        EXPECT_EQ(p.outputRight.component->isEnabled(), c.outputs);
        EXPECT_EQ(p.inputLeft.component->isEnabled(), c.inputs);
        EXPECT_EQ(p.inputRight.component->isEnabled(), c.inputs);
        EXPECT_TRUE(p.outputLeft.lookAndFeel->capImage ==
                    (c.outputs ? Images::Slider_cap : Images::Slider_cap_disabled).getImage());
        EXPECT_EQ(p.outputLink.component->isEnabled(), c.outputLink);
        EXPECT_EQ(p.inputLink.component->isEnabled(), c.inputLink);
        // A mono role hides the output link, so its disabled picture is checked in stereo only.
        if (c.channel == 2 && !c.outputLink)
        {
            EXPECT_TRUE(p.outputLink.component->getNormalImage() == Images::Link_Disabled.getImage());
        }
        if (c.outputLink)
        {
            EXPECT_TRUE(p.outputLink.component->getNormalImage() == Images::Link_Off.getImage());
        }
    }
}

TEST_F(Panel, PeaksDriveMetersAndTheReadout)
{
    auto& p = panel();
    auto& window = *p.meterWindow.component;

    p.setPeaks({0.5f, 0.9f});
    EXPECT_EQ(p.leftMeter.component->level, 0.5f);
    EXPECT_EQ(p.rightMeter.component->level, 0.9f);
    // The readout takes the louder side, here 0.9 from the right. Exact float comparison works
    // because the values are passed on without arithmetic.
    EXPECT_EQ(window.displayedPeak, 0.9f);
    EXPECT_EQ(window.currentLevel, 0.9f);

    // Negative peaks mean that nothing new was measured, which differs from silence: neither the
    // held peak nor the current level may drop.
    p.setPeaks({-1.0f, -1.0f});
    EXPECT_EQ(window.displayedPeak, 0.9f) << "no new peak leaves the readout alone";
    EXPECT_EQ(window.currentLevel, 0.9f);

    p.setPeaks({0.2f, 0.1f});
    EXPECT_EQ(window.displayedPeak, 0.9f) << "a lower peak is held";
    EXPECT_EQ(window.currentLevel, 0.2f);

    // The event is built by hand and given straight to the window, at the origin with no
    // modifiers, so no native window or real mouse is needed.
    window.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                      0.0f, &window, &window, juce::Time::getCurrentTime(), {},
                                      juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ(window.displayedPeak, 0.2f) << "a click drops the held peak to the current level";
}

TEST_F(Panel, LayoutMatchesTheBoundsTable)
{
    auto& p = panel();
    // The panel fills the 480 by 540 editor from its origin, so panel coordinates are also editor
    // coordinates. The mouse tests depend on this when they aim at controls through the editor.
    EXPECT_EQ(p.getBounds(), juce::Rectangle<int>(0, 0, 480, 540));
    EXPECT_EQ(p.footswitch.component->getBounds(), juce::Rectangle<int>(187, 456, 108, 84));
    EXPECT_EQ(p.mixKnob.component->getBounds(), juce::Rectangle<int>(0, 29, 100, 104));
    EXPECT_EQ(p.meterWindow.component->getBounds(), juce::Rectangle<int>(210, 175, 60, 24));
    EXPECT_EQ(p.powerLabel.getPosition(), juce::Point<int>(390, 57));
    EXPECT_EQ(p.usbLabel.getPosition(), juce::Point<int>(405, 105));
    EXPECT_EQ(p.dryLabel.getBounds(), juce::Rectangle<int>(0, 93, 100, 20));
    EXPECT_EQ(p.wetLabel.getBounds(), juce::Rectangle<int>(70, 93, 100, 20));
    EXPECT_EQ(p.statusLedLabel.getPosition(), juce::Point<int>(214, 363));

    EXPECT_EQ(editor->getMenuButton().getBounds(), juce::Rectangle<int>(443, 8, 31, 26));
    EXPECT_EQ(editor->getStatusLabel().getBounds(), juce::Rectangle<int>(169, 10, 152, 26));
    EXPECT_EQ(editor->getUpdateButton().getBounds(), juce::Rectangle<int>(167, 60, 146, 46));
    EXPECT_EQ(editor->getWidth(), 480);
    EXPECT_EQ(editor->getHeight(), 540);
}
