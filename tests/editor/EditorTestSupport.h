#pragma once

#include "PluginEditor.h"
#include "support/HostObserver.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace editor_tests
{
/** A processor (as inside a plug-in wrapper, so gestures have their begin delay unless asked
    otherwise) with its editor, in a temporary home. */
struct EditorFixture : ::testing::Test
{
    explicit EditorFixture(juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_Undefined)
        : wrapper(type), processor(std::make_unique<ThornvaleAudioProcessor>())
    {
    }

    ThornvaleAudioProcessorEditor& openEditor()
    {
        editor.reset(static_cast<ThornvaleAudioProcessorEditor*>(processor->createEditor()));
        return *editor;
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    testing_support::ScopedTemporaryHome home;
    testing_support::ScopedWrapperType wrapper;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    std::unique_ptr<ThornvaleAudioProcessorEditor> editor;
};

/** Puts the editor's panel into a state the way the editor does for an attached pedal, without a
    pedal: status line, panel, LEDs. */
void showState(ThornvaleAudioProcessorEditor& editor, int mode, int channelSetting, int pedalModeConfig);

/** The texts of a menu's rows in order: custom text rows by their text, lines as "---", coloured
    items as "text" with " (disabled)" when disabled, sub-menus as "text >". */
std::vector<std::string> describeMenu(const juce::PopupMenu& menu);

/** Compares a snapshot with the committed reference NAME.png, or writes the reference when
    VELLICOR_UPDATE_REFERENCES is set. On a mismatch NAME-actual.png and NAME-diff.png are written
    beside the reference (both ignored by git). Returns an empty string on success. */
std::string compareWithReference(const juce::Image& snapshot, const juce::String& name);

/** Delivers a mouse event to a component on the desktop the way its window would. */
void mouseAt(juce::Component& onDesktop, juce::Point<int> position, bool buttonDown);
} // namespace editor_tests
