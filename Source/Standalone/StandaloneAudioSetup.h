#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** The Standalone app's first choice of audio device. JUCE lists ALSA before JACK and takes the
    first type with devices, which on a machine whose sound goes through a JACK server (or
    PipeWire's JACK) opens an ALSA device that is busy or bypasses the server. When the user has
    not chosen a device before and a JACK server answers, the app starts on JACK instead. */
namespace StandaloneAudioSetup
{
/** The setup to start with when none is saved: JACK with its default clients (the first client
    with capture ports and the first with playback ports, as JUCE's own default), or nothing when
    no JACK server runs (JUCE then chooses as usual). */
std::unique_ptr<juce::XmlElement> jackSetupIfServerRuns();

/** Puts jackSetupIfServerRuns() into the app's settings under key when they hold no setup yet;
    a saved setup (the user's choice, JACK or not) is left alone. */
void preferJackOnFirstStart(juce::PropertySet& settings, const juce::String& key);
} // namespace StandaloneAudioSetup
