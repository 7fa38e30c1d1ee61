/*
 * Gives the plug-in wrapper a new processor per call; the caller owns it.
 */
#include "PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ThornvaleAudioProcessor();
}
