#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <functional>

/** The entry point every target defines (libFuzzer calls it). */
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

/** Starts JUCE's message system once for the whole fuzzing run, with HOME in a scratch folder so
    that nothing a target does touches the user's files. Call at the top of every input. */
void ensureFuzzEnvironment();

/** A scratch folder of the run, empty at each call. */
juce::File freshFuzzFolder();

/** Reads the bytes as a MIDI port delivers them: one complete message after the other, running
    status carried over, a data byte with no status to run on skipped. */
void forEachMidiMessage(const juce::uint8* data, size_t size,
                        const std::function<void(const juce::MidiMessage&)>& deliver);
