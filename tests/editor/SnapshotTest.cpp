#include "EditorTestSupport.h"

using namespace editor_tests;

namespace
{
struct Snapshots : EditorFixture
{
    void expectMatches(const juce::String& name)
    {
        for (const float scale : {1.0f, 2.0f})
        {
            const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, scale);
            EXPECT_EQ(image.getWidth(), juce::roundToInt(480 * scale));
            const auto suffix = scale == 1.0f ? "" : "@2x";
            EXPECT_EQ(compareWithReference(image, name + suffix), "") << name << " at scale " << scale;
        }
    }
};

struct State
{
    const char* name;
    std::function<void(ThornvaleAudioProcessorEditor&)> set;
};
} // namespace

// The states a musician sees; the references are also the editor's screenshots in docs/editor/.
TEST_F(Snapshots, EditorStatesMatchTheirReferences)
{
    const std::vector<State> states{
        {"not-connected", [](auto&) {}},
        {"audio-stereo", [](auto& e) { showState(e, 2, 2, -1); }},
        {"control-mono-left", [](auto& e) { showState(e, 1, 0, -1); }},
        {"pedalboard-in-stereo", [](auto& e) { showState(e, 3, 2, 0); }},
        {"pedalboard-out-mono-right", [](auto& e) { showState(e, 3, 1, 1); }},
        {"footswitch-indicator-on",
         [](auto& e)
         {
             showState(e, 2, 2, -1);
             e.getPedal().footswitch.component->setIndicator(true);
         }},
        {"meters-at-peak",
         [](auto& e)
         {
             showState(e, 2, 2, -1);
             e.getPedal().setPeaks({0.5f, 0.9f});
         }},
        {"update-notice",
         [](auto& e)
         {
             e.getUpdateButton().setButtonText("Firmware Update\nAvailable...");
             e.getUpdateButton().setVisible(true);
         }},
    };

    for (const auto& state : states)
    {
        SCOPED_TRACE(state.name);
        openEditor();
        state.set(*editor);
        expectMatches(state.name);
        editor.reset();
    }
}
