/*
 * Checks where an alert box puts its parts and how the editor shows, replaces and closes its
 * alerts. The layout tests build boxes outside an editor, give them the editor's look and compare
 * bounds with positions worked out by hand. The manager tests open a real editor, read the current
 * alert's content, glass and shadow through its alert manager, and use weak pointers to prove that
 * a replaced or abandoned alert is really destroyed. Button clicks are delivered through the
 * message loop, so it has to run before their effect can be checked.
 */
#include "EditorTestSupport.h"
#include "Windows/AlertBoxComponent.h"
#include "Windows/FirmwareUpdateComponent.h"
#include "Windows/GlassOverlayComponent.h"
#include "Windows/PedalOptionsComponent.h"

using namespace editor_tests;
using testing_support::runMessageLoopUntil;

namespace
{
using Rect = juce::Rectangle<int>;

// One box to lay out. The build function receives the box already sized and styled, and the bounds
// it leads to are compared one by one with the expected list.
struct LayoutCase
{
    const char* name;
    int width, height;
    const char* title;
    /** Adds the children; returns the components to check, in the order of `expected`. */
    std::function<std::vector<juce::Component*>(AlertBoxComponent&)> build;
    std::vector<Rect> expected;
};

/** The editor's look (its alert button height is 28) on a box shown outside the editor. */
struct ScopedEditorLook
{
    explicit ScopedEditorLook(juce::Component& c) : component(c) { component.setLookAndFeel(&look.get()); }
    // A component does not own its look, so the pointer is cleared before the shared instance can
    // be released. Declare this after the box, so that it is destroyed while the box still exists.
    ~ScopedEditorLook() { component.setLookAndFeel(nullptr); }
    juce::Component& component;
    juce::SharedResourcePointer<LookAndFeel_Custom> look;
};

int countOverlays(juce::Component& parent)
{
    // Looks at direct children only, which is where the glass is placed in the editor.
    int n = 0;
    for (auto* child : parent.getChildren())
        n += dynamic_cast<GlassOverlayComponent*>(child) != nullptr ? 1 : 0;
    return n;
}
} // namespace

// The row layout worked by hand: margins, the button slots, shared rows and rows of no height.
TEST(AlertLayout, ExamplesWorkedByHand)
{
    const std::vector<LayoutCase> cases{
        {"three buttons in 400 px: margin 40, gap 21, slot 92",
         400,
         300,
         "Title",
         [](AlertBoxComponent& box) -> std::vector<juce::Component*>
         {
             // Across: the first slot starts at 40 + 21 = 61, an 82-pixel button centred in its 92
             // pixels starts at 66, and the next ones follow 92 apart. Down: 300 less two margins
             // of 25 leaves 250, and the buttons take 35 of it. A quarter of the remaining 215 is
             // 53, capped at 40 for the title, so the message gets 175.
             return {box.addButton("A", 1), box.addButton("B", 2), box.addButton("C", 0), &box.getTitleLabel(),
                     &box.getMessageLabel()};
         },
         // buttons; the title takes 40 (a quarter of what the buttons leave, capped); the message the rest
         {{66, 247, 82, 28}, {158, 247, 82, 28}, {250, 247, 82, 28}, {40, 25, 320, 40}, {40, 65, 320, 175}}},
        {"with a title the vertical margin is capped at 25",
         400,
         600,
         "Title",
         [](AlertBoxComponent& box) -> std::vector<juce::Component*> { return {&box.getTitleLabel()}; },
         {{40, 25, 320, 40}}},
        {"an empty title is hidden and the margin is capped at 10",
         400,
         300,
         "",
         [](AlertBoxComponent& box) -> std::vector<juce::Component*> { return {&box.getMessageLabel()}; },
         {{40, 10, 320, 280}}},
        {"a short box without title: a tenth of its height",
         400,
         60,
         "",
         [](AlertBoxComponent& box) -> std::vector<juce::Component*> { return {&box.getMessageLabel()}; },
         {{40, 6, 320, 48}}},
        {"vsplit 0.35: label and combo box share a row, the combo box one pixel lower",
         400,
         300,
         "",
         [](AlertBoxComponent& box) -> std::vector<juce::Component*>
         {
             // The message and the shared row split the inner height of 280 into 140 each. The row
             // starts at 150, and a 30-pixel child centred in it lands at 150 + 55 = 205. The
             // combo box takes what the label leaves of the width, 240 - 83 = 157.
             auto* label = box.addLabel("Block Size", 0.35f);
             auto* combo = box.addComboBox("c", {"a", "b"}, 1);
             return {&box.getMessageLabel(), label, combo};
         },
         // 0.35f held as a double is just under 0.35: the label takes 83 of the 240 pixels
         {{40, 10, 320, 140}, {80, 205, 83, 30}, {163, 205, 157, 29}}},
        {"nrows 0 counts as a row in the total but is laid out with no height",
         400,
         300,
         "",
         [](AlertBoxComponent& box) -> std::vector<juce::Component*>
         {
             auto* none = box.addLabel("none", 0.0f);
             // Three rows counted in 280 pixels give 93 each. This label occupies none of its
             // share, so the next row also starts at 103 and its 30-pixel child is centred at 103
             // + 31 = 134.
             none->getProperties().set(AlertBoxComponent::nrowsProperty, 0);
             auto* one = box.addLabel("one", 0.0f);
             // Setting a component property triggers no layout, so the box is told to apply the
             // new row count.
             box.updateLayout();
             return {&box.getMessageLabel(), none, one};
         },
         {{40, 10, 320, 93}, {80, 103, 240, 0}, {80, 134, 240, 30}}},
        {"a two-row full-width child spans its rows",
         400,
         300,
         "",
         [](AlertBoxComponent& box) -> std::vector<juce::Component*>
         {
             auto* wide = box.addLabel("wide", 0.0f);
             wide->getProperties().set(AlertBoxComponent::nrowsProperty, 2);
             // The full width gives 320 pixels in place of the usual 240. With the message there
             // are three rows of 93, and this child fills its two, 186 high, where a one-row label
             // stays at 30.
             wide->getProperties().set(AlertBoxComponent::widthProperty, 1.0);
             box.updateLayout();
             return {&box.getMessageLabel(), wide};
         },
         {{40, 10, 320, 93}, {40, 103, 320, 186}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AlertBoxComponent box(c.title, "message", nullptr);
        const ScopedEditorLook look(box);
        // The size is set before the children are added, because several cases add them and return
        // without asking for another layout.
        box.setSize(c.width, c.height);
        const auto children = c.build(box);
        // Stops here on a mismatch, since the loop below indexes both lists with the same counter.
        ASSERT_EQ(children.size(), c.expected.size());
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(children[i]->getBounds(), c.expected[i]) << "child " << i;
        EXPECT_EQ(box.getTitleLabel().isVisible(), juce::String(c.title).isNotEmpty());
    }
}

TEST(AlertLayout, ButtonsReportTheirCodeAndTogglesNothing)
{
    std::vector<int> results;
    AlertBoxComponent box("T", "m", [&](int r) { results.push_back(r); });
    const ScopedEditorLook look(box);
    box.setSize(400, 300);
    auto* ok = box.addButton("OK", 3);
    auto* toggle = box.addToggleButton("Switch", false);
    auto* cancel = box.addButton("Cancel", 0);

    // triggerClick only posts the click, so nothing has been reported until the loop below runs.
    // The toggle sits between the two buttons to show that it adds no code between 3 and 0.
    ok->triggerClick();
    toggle->triggerClick();
    cancel->triggerClick();
    runMessageLoopUntil([&] { return results.size() >= 2 && toggle->getToggleState(); }, 2000);
    EXPECT_EQ(results, (std::vector<int>{3, 0}));
    EXPECT_TRUE(toggle->getToggleState()) << "the toggle switched but reported no result";
    EXPECT_FALSE(ok->getWantsKeyboardFocus());
    EXPECT_TRUE(ok->getToggleState()) << "buttons are drawn in their 'on' colour";

    // The toggle does not count as one of the box's buttons: the list ends up empty while the
    // toggle still takes a row.
    box.deleteAllButtons();
    EXPECT_TRUE(box.getButtons().isEmpty());
    // Without buttons the rows share the whole inner height (250) below the title (40): the
    // message and the toggle one row of 105 each.
    EXPECT_EQ(box.getTitleLabel().getBounds(), juce::Rectangle<int>(40, 25, 320, 40));
    EXPECT_EQ(box.getMessageLabel().getBounds(), juce::Rectangle<int>(40, 65, 320, 105));
}

//==============================================================================
namespace
{
struct AlertManagerTest : EditorFixture
{
    // Gives each test a freshly opened editor.
    void SetUp() override { openEditor(); }
};
} // namespace

TEST_F(AlertManagerTest, OneAlertAtATimeOverGlassThatTakesNoClicks)
{
    auto& alerts = editor->getAlerts();
    juce::ValueTree tree(DeviceSettings::deviceType);
    alerts.alert_pedalOptions(tree, false, [](int, juce::ValueTree&) {});

    auto* options = dynamic_cast<PedalOptionsComponent*>(alerts.getContent());
    ASSERT_NE(options, nullptr);
    // The height is 540 * 7 / 8 = 472, fraction dropped, less 10. Half the spare width is 33.5,
    // which rounds up to 34; half the spare height is exactly 39.
    EXPECT_EQ(options->getBounds(), Rect(34, 39, 413, 462)) << "(480 - 67) x (540 * 7 / 8 - 10), centred";
    EXPECT_EQ(options->getParentComponent(), editor.get());
    EXPECT_EQ(countOverlays(*editor), 1);
    auto* overlay = alerts.getAlertBox().overlay.get();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->getBounds(), editor->getLocalBounds());
    // Both start as true, so the checks fail if the overlay still takes clicks or the call leaves
    // them untouched.
    bool self = true, children = true;
    overlay->getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
    EXPECT_FALSE(overlay->getWantsKeyboardFocus());
    // A higher child index is drawn later and so lies in front.
    EXPECT_GT(editor->getIndexOfChildComponent(options), editor->getIndexOfChildComponent(overlay))
        << "the box lies above the glass";
    EXPECT_NE(alerts.getAlertBox().shadower, nullptr);

    // The glass is black at alpha 0x4C over the editor.
    const auto picture = overlay->createComponentSnapshot(overlay->getLocalBounds(), false);
    EXPECT_EQ(picture.getPixelAt(2, 2).getAlpha(), GlassOverlayComponent::alpha);

    // The next alert replaces it: the old box, glass and shadow go.
    std::weak_ptr<juce::Component> first = std::shared_ptr<juce::Component>(alerts.getAlertBox().content);
    VersionQuery query;
    query.result = VersionQuery::firmwareFromCarriedImage;
    juce::PropertySet settings;
    alerts.alert_updateFirmware(query, settings, nullptr);
    // The weak pointer does not keep the old box alive, so this proves that replacing the alert
    // released it at once, before the message loop ran again.
    EXPECT_TRUE(first.expired());
    auto* update = dynamic_cast<FirmwareUpdateComponent*>(alerts.getContent());
    ASSERT_NE(update, nullptr);
    // 540 * 1.2 / 3 + 3 is 219. The spare halves are 38.5 and 160.5, and both round up.
    EXPECT_EQ(update->getBounds(), Rect(39, 161, 403, 219)) << "(480 - 77) x (540 * 1.2 / 3 + 3)";
    EXPECT_EQ(countOverlays(*editor), 1);

    // Closing takes effect directly as well: content, glass and shadow are checked with no message
    // loop in between.
    alerts.close();
    EXPECT_FALSE(alerts.hasContent());
    EXPECT_EQ(countOverlays(*editor), 0);
    EXPECT_EQ(alerts.getAlertBox().shadower, nullptr);
}

TEST_F(AlertManagerTest, DoneClosesTheOptionsWithoutTellingTheOwner)
{
    auto& alerts = editor->getAlerts();
    juce::ValueTree tree(DeviceSettings::deviceType);
    std::vector<int> codes;
    alerts.alert_pedalOptions(tree, false,
                              [&](int code, juce::ValueTree&)
                              {
                                  // Read-out codes may reach the callback while the options are
                                  // open and are left out, so whatever remains in the list would
                                  // be a result reported by closing.
                                  if (code != PedalOptionsComponent::codeReadOuts)
                                      codes.push_back(code);
                              });
    auto* options = dynamic_cast<PedalOptionsComponent*>(alerts.getContent());
    ASSERT_NE(options, nullptr);
    options->getDoneButton().triggerClick();
    ASSERT_TRUE(runMessageLoopUntil([&] { return !alerts.hasContent(); }, 2000));
    // Checked after the content has gone, when a code sent on closing would already have been
    // recorded.
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(countOverlays(*editor), 0);
}

TEST_F(AlertManagerTest, TheEditorGoesWithItsAlertShown)
{
    juce::ValueTree tree(DeviceSettings::deviceType);
    editor->getAlerts().alert_pedalOptions(tree, true, [](int, juce::ValueTree&) {});
    std::weak_ptr<juce::Component> shown = std::shared_ptr<juce::Component>(editor->getAlerts().getAlertBox().content);
    // Destroys the editor without closing the alert first. The content must go with it, as a
    // surviving box would outlive the editor it was shown in.
    editor.reset();
    EXPECT_TRUE(shown.expired());
}
