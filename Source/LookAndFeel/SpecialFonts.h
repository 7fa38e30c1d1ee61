#pragma once

#include <juce_graphics/juce_graphics.h>

/** The embedded text faces. Each accessor makes its font once, on first call from any thread, and
    returns the shared instance: take a copy and size the copy (withPointHeight, setHeight).

    The "Helvetica Neue" role is filled by Inter (same weights, open licence); those three fonts are
    made at point height 12 (Bold: 14) and ignore their argument, which only keeps the call form. */
const juce::Font& getFiraSansRegularFont();
const juce::Font& getFiraSansLightFont();
const juce::Font& getFiraSansLightItalicFont();
const juce::Font& getFiraSansMediumFont();
const juce::Font& getFiraSansSemiBoldFont();
const juce::Font& getFiraSansBoldFont();
const juce::Font& getHelveticaNeueRomanFont(float unusedHeight);
const juce::Font& getHelveticaNeueMediumFont(float unusedHeight);
const juce::Font& getHelveticaNeueBoldFont(float unusedHeight);

/** How many typefaces the accessors have made from embedded data in this process: at most one per
    accessor, however many threads call them. */
int getEmbeddedTypefaceCount() noexcept;
