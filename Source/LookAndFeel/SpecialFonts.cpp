/*
 * Turns embedded font data into shared juce::Font objects, one per accessor. The first call of an
 * accessor runs makeFont inside the initialisation of a function-local static, and later calls
 * return the same object without taking the mutex. Each creation adds one to a counter that
 * getEmbeddedTypefaceCount reports.
 */
#include "SpecialFonts.h"

#include "VellicorBinaryData.h"

#include <atomic>
#include <mutex>

namespace
{
// written: whichever thread first calls an accessor (under typefaceCreation); read: any thread
std::atomic<int> typefacesCreated{0};

// Runs once per accessor, so the lock is held only while a face is being made. The returned font
// keeps a counted reference to its typeface, which the copies made by callers share.
juce::Font makeFont(const char* data, int size)
{
    // Function-local statics already stop two threads from making the same font twice, but two
    // different accessors may run at once, and the font engine behind createSystemTypefaceFor
    // (a single-threaded singleton and one FreeType library) must not be entered concurrently.
    static std::mutex typefaceCreation;
    const std::lock_guard<std::mutex> lock(typefaceCreation);

    auto typeface = juce::Typeface::createSystemTypefaceFor(data, (size_t)size);
    jassert(typeface != nullptr);
    // Relaxed order is enough because no other data is published through the counter; the fonts
    // themselves are published by their statics.
    typefacesCreated.fetch_add(1, std::memory_order_relaxed);
    return juce::Font(typeface);
}
} // namespace

const juce::Font& getFiraSansRegularFont()
{
    // The font keeps JUCE's default height, so a caller sizes its own copy.
    static const juce::Font font =
        makeFont(VellicorBinaryData::FiraSansRegular_ttf, VellicorBinaryData::FiraSansRegular_ttfSize);
    return font;
}

const juce::Font& getFiraSansLightFont()
{
    static const juce::Font font =
        makeFont(VellicorBinaryData::FiraSansLight_ttf, VellicorBinaryData::FiraSansLight_ttfSize);
    return font;
}

const juce::Font& getFiraSansLightItalicFont()
{
    static const juce::Font font =
        makeFont(VellicorBinaryData::FiraSansLightItalic_ttf, VellicorBinaryData::FiraSansLightItalic_ttfSize);
    return font;
}

const juce::Font& getFiraSansMediumFont()
{
    static const juce::Font font =
        makeFont(VellicorBinaryData::FiraSansMedium_ttf, VellicorBinaryData::FiraSansMedium_ttfSize);
    return font;
}

const juce::Font& getFiraSansSemiBoldFont()
{
    static const juce::Font font =
        makeFont(VellicorBinaryData::FiraSansSemiBold_ttf, VellicorBinaryData::FiraSansSemiBold_ttfSize);
    return font;
}

const juce::Font& getFiraSansBoldFont()
{
    static const juce::Font font =
        makeFont(VellicorBinaryData::FiraSansBold_ttf, VellicorBinaryData::FiraSansBold_ttfSize);
    return font;
}

const juce::Font& getHelveticaNeueRomanFont(float)
{
    // withPointHeight returns a resized copy, and the static stores that one. Points and the
    // height taken by setHeight are different measures, so the 12 cannot be moved from one call to
    // the other.
    static const juce::Font font =
        makeFont(VellicorBinaryData::InterRegular_otf, VellicorBinaryData::InterRegular_otfSize).withPointHeight(12.0f);
    return font;
}

const juce::Font& getHelveticaNeueMediumFont(float)
{
    static const juce::Font font =
        makeFont(VellicorBinaryData::InterMedium_otf, VellicorBinaryData::InterMedium_otfSize).withPointHeight(12.0f);
    return font;
}

const juce::Font& getHelveticaNeueBoldFont(float)
{
    static const juce::Font font =
        makeFont(VellicorBinaryData::InterBold_otf, VellicorBinaryData::InterBold_otfSize).withPointHeight(14.0f);
    return font;
}

int getEmbeddedTypefaceCount() noexcept
{
    // Ten calls for the regular face and one for the bold add up to 2. A face still being made by
    // another thread may not be counted yet.
    return typefacesCreated.load(std::memory_order_relaxed);
}
