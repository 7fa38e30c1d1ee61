/*
 * Checks the pictures and fonts embedded in the program against tables of what they should be. For
 * pictures, the raw PNG header is read first and the decoded image second, so a wrong file and a
 * wrong decode can be told apart; further tests check which resolution is loaded and that repeated
 * loads share one image. For fonts, two threads per accessor race for the first call, and a count
 * of created typefaces shows that each was made once. Both tables feed parameterised tests, so a
 * new row brings its own tests with it.
 */
#include "LookAndFeel/ImageSelector.h"
#include "LookAndFeel/SpecialFonts.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
struct PictureCase
{
    const char* name;
    // A pointer and not a copy, so this table does not depend on the Images objects being
    // constructed first; their contents are read when a test runs.
    const ImageSelector* selector;
    int width, height;     // normal resolution
    // Listed and not computed, because double resolution is not always exactly twice the size:
    // FSW_Up goes from 108 x 84 to 216 x 169, and FSW_Down to 218 x 170.
    int width2x, height2x; // 0 when the picture exists only at normal resolution
    bool hasAlpha;
};

// gtest uses this operator to print the parameter; without it a failure would show the bytes of
// the struct.
std::ostream& operator<<(std::ostream& os, const PictureCase& c)
{
    return os << c.name;
}

// The editor's picture table: names, sizes at both resolutions and which ones carry alpha.
const PictureCase pictureCases[] = {
    {"Chassis_Stereo", &Images::Chassis_Stereo, 480, 540, 960, 1080, false},
    {"Chassis_Stereo_In", &Images::Chassis_Stereo_In, 480, 540, 960, 1080, false},
    {"Chassis_Stereo_Out", &Images::Chassis_Stereo_Out, 480, 540, 960, 1080, false},
    {"Chassis_Mono", &Images::Chassis_Mono, 480, 540, 960, 1080, false},
    {"Chassis_Mono_In", &Images::Chassis_Mono_In, 480, 540, 960, 1080, false},
    {"Chassis_Mono_Out", &Images::Chassis_Mono_Out, 480, 540, 960, 1080, false},
    {"Menubar_base", &Images::Menubar_base, 480, 48, 960, 96, true},
    {"Hamburger_button", &Images::Hamburger_button, 31, 25, 0, 0, true},
    {"Hamburger_hover", &Images::Hamburger_hover, 31, 25, 0, 0, true},
    {"Menu_check", &Images::Menu_check, 10, 13, 0, 0, true},
    {"Scroll_up", &Images::Scroll_up, 10, 4, 0, 0, true},
    {"Scroll_down", &Images::Scroll_down, 10, 4, 0, 0, true},
    {"FSW_Up", &Images::FSW_Up, 108, 84, 216, 169, true},
    {"FSW_Down", &Images::FSW_Down, 108, 84, 218, 170, true},
    {"LED_Red_Off", &Images::LED_Red_Off, 19, 19, 38, 38, true},
    {"LED_Red_On", &Images::LED_Red_On, 19, 19, 38, 38, true},
    {"LED_Green_On", &Images::LED_Green_On, 19, 19, 38, 38, true},
    {"LED_USB_Off", &Images::LED_USB_Off, 19, 19, 38, 38, true},
    {"Link_Off", &Images::Link_Off, 50, 50, 100, 100, true},
    {"Link_On", &Images::Link_On, 50, 50, 100, 100, true},
    {"Link_Disabled", &Images::Link_Disabled, 50, 50, 100, 100, true},
    {"Meter_Green_Off", &Images::Meter_Green_Off, 28, 13, 56, 26, true},
    {"Meter_Green_On", &Images::Meter_Green_On, 28, 13, 56, 26, true},
    {"Meter_Amber_Off", &Images::Meter_Amber_Off, 28, 13, 56, 26, true},
    {"Meter_Amber_On", &Images::Meter_Amber_On, 28, 13, 56, 26, true},
    {"Meter_Red_Off", &Images::Meter_Red_Off, 28, 13, 56, 26, true},
    {"Meter_Red_On", &Images::Meter_Red_On, 28, 13, 56, 26, true},
    {"Meter_Wide_Green_Off", &Images::Meter_Wide_Green_Off, 50, 13, 100, 26, true},
    {"Meter_Wide_Green_On", &Images::Meter_Wide_Green_On, 50, 13, 100, 26, true},
    {"Meter_Wide_Amber_Off", &Images::Meter_Wide_Amber_Off, 50, 13, 100, 26, true},
    {"Meter_Wide_Amber_On", &Images::Meter_Wide_Amber_On, 50, 13, 100, 26, true},
    {"Meter_Wide_Red_Off", &Images::Meter_Wide_Red_Off, 50, 13, 100, 26, true},
    {"Meter_Wide_Red_On", &Images::Meter_Wide_Red_On, 50, 13, 100, 26, true},
    {"Meter_window_normal", &Images::Meter_window_normal, 60, 24, 120, 48, true},
    {"Meter_window_Amber", &Images::Meter_window_Amber, 60, 24, 120, 48, true},
    {"Meter_window_Red", &Images::Meter_window_Red, 60, 24, 120, 48, true},
    {"Mix_knob", &Images::Mix_knob, 100, 100, 200, 200, true},
    {"Mix_knob_marker", &Images::Mix_knob_marker, 100, 100, 200, 200, true},
    {"Slider_cap", &Images::Slider_cap, 75, 100, 150, 200, true},
    {"Slider_cap_disabled", &Images::Slider_cap_disabled, 75, 100, 150, 200, true},
};

struct PngHeader
{
    // colourType starts at -1 because 0 is a real PNG colour type. A header that could not be read
    // keeps these values and so fails the comparisons in expectPicture.
    int width = 0, height = 0, bitDepth = 0, colourType = -1;
};

// Reads the IHDR chunk, which a PNG must start with: what was embedded, not what JUCE made of it.
PngHeader readPngHeader(const char* data, int size)
{
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    PngHeader header;

    // 29 bytes are the 8-byte signature, 4 bytes of chunk length, the 4-byte chunk name and 13
    // bytes of IHDR data. The size is tested before the memory is touched, so the reads below, up
    // to byte 25, stay inside the data.
    if (data == nullptr || size < 29 || std::memcmp(data, signature, sizeof(signature)) != 0 ||
        std::memcmp(data + 12, "IHDR", 4) != 0)
        return header;

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // PNG stores numbers with the highest byte first. A width of 480 is stored as 00 00 01 E0,
    // which is 256 + 224.
    auto be32 = [bytes](int at)
    { return (int)((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]); };
    // The IHDR data begins at byte 16: four bytes of width, four of height, then one each for bit
    // depth and colour type.
    header.width = be32(16);
    header.height = be32(20);
    header.bitDepth = bytes[24];
    header.colourType = bytes[25];
    return header;
}

constexpr int pngColourTypeRGB = 2;
constexpr int pngColourTypeRGBA = 6;

// Checks one resolution of one picture, first as stored and then as decoded. A failed ASSERT
// leaves only this helper, so the caller still goes on to the other resolution.
void expectPicture(const char* data, int size, int width, int height, bool hasAlpha, const char* resolution)
{
    // The same checks run for both resolutions, and this adds to a failure message which of them
    // was meant.
    SCOPED_TRACE(resolution);
    ASSERT_NE(data, nullptr);

    const auto header = readPngHeader(data, size);
    EXPECT_EQ(header.width, width);
    EXPECT_EQ(header.height, height);
    EXPECT_EQ(header.bitDepth, 8);
    // Only plain RGB and RGBA pass; a picture saved with a palette or in greyscale fails here even
    // if it would decode to the right size.
    EXPECT_EQ(header.colourType, hasAlpha ? pngColourTypeRGBA : pngColourTypeRGB);

    const auto image = juce::ImageCache::getFromMemory(data, size);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), width);
    EXPECT_EQ(image.getHeight(), height);
    EXPECT_EQ(image.hasAlphaChannel(), hasAlpha);
}

class PictureTest : public testing::TestWithParam<PictureCase>
{
};

TEST_P(PictureTest, DecodesAtTheTableSizesWithAlphaOnlyWhereListed)
{
    const auto& c = GetParam();
    expectPicture(c.selector->data1x, c.selector->size1x, c.width, c.height, c.hasAlpha, "normal resolution");

    if (c.width2x == 0)
    {
        // A picture without a double resolution must have neither data nor size, so no half-filled
        // selector gets through.
        EXPECT_EQ(c.selector->data2x, nullptr);
        EXPECT_EQ(c.selector->size2x, 0);
    }
    else
    {
        expectPicture(c.selector->data2x, c.selector->size2x, c.width2x, c.height2x, c.hasAlpha, "double resolution");
    }
}

TEST_P(PictureTest, LoadsTheDoubleResolutionPictureWhenThereIsOne)
{
    const auto& c = GetParam();
    const auto image = c.selector->getImage();
    ASSERT_TRUE(image.isValid());
    // For Menu_check, whose double width is 0 in the table, 10 is expected; for Slider_cap 150 is
    // expected and not 75.
    EXPECT_EQ(image.getWidth(), c.width2x != 0 ? c.width2x : c.width);
    EXPECT_EQ(image.getHeight(), c.height2x != 0 ? c.height2x : c.height);
}

TEST_P(PictureTest, RepeatedLoadsShareOneDecodedImage)
{
    // Loads the picture through both entry points, twice through GetImages and once through
    // getImage. The three images are held at the same time, so the decoded data stays in use while
    // they are compared.
    const auto& c = GetParam();
    const auto first = ImageSelector::GetImages({*c.selector})[0];
    const auto second = ImageSelector::GetImages({*c.selector})[0];
    const auto single = c.selector->getImage();

    ASSERT_TRUE(first.isValid());
    // Compares the identity of the pixel data, not its content: a second decode with identical
    // pixels would fail.
    EXPECT_EQ(first.getPixelData(), second.getPixelData());
    EXPECT_EQ(first.getPixelData(), single.getPixelData());
}

INSTANTIATE_TEST_SUITE_P(Images, PictureTest, testing::ValuesIn(pictureCases),
                         [](const testing::TestParamInfo<PictureCase>& testCase)
                         { return std::string(testCase.param.name); });

TEST(ImageSelector, GetImagesKeepsOrderAndGivesInvalidImagesForEmptySelectors)
{
    const ImageSelector empty;
    // Has data that is not null but cannot be decoded, unlike the empty selector, so both ways to
    // an invalid image are covered.
    const ImageSelector oneByteNotAPicture{"x", 1, nullptr, 0};

    const auto images = ImageSelector::GetImages(
        {Images::Menu_check, empty, Images::Slider_cap, oneByteNotAPicture, Images::Scroll_up});

    // Invalid images keep their place in the result. Callers can therefore use the index of the
    // selector they passed in.
    ASSERT_EQ(images.size(), 5);
    EXPECT_EQ(images[0].getWidth(), 10); // normal resolution only
    EXPECT_FALSE(images[1].isValid());
    EXPECT_EQ(images[2].getWidth(), 150); // double resolution
    EXPECT_FALSE(images[3].isValid());
    EXPECT_EQ(images[4].getHeight(), 4);

    EXPECT_TRUE(ImageSelector::GetImages({}).isEmpty());
}

// --------------------------------------------------------------------------------------------------

struct FontCase
{
    const char* accessorName;
    // A plain function pointer, so that one table can hold accessors with and without a height
    // parameter. Lambdas without captures convert to it and pass the height themselves.
    const juce::Font& (*accessor)();
    const char* family;
    const char* style;
    float pointHeight; // 0: the accessor leaves the height at JUCE's default
};

std::ostream& operator<<(std::ostream& os, const FontCase& c)
{
    return os << c.accessorName;
}

// The Helvetica rows ask for a height of 40 but expect 12 or 14 points, so they also show that the
// request has no effect. Their typefaces report the family Inter.
const FontCase fontCases[] = {
    {"FiraSansRegular", &getFiraSansRegularFont, "Fira Sans", "Regular", 0.0f},
    {"FiraSansLight", &getFiraSansLightFont, "Fira Sans", "Light", 0.0f},
    {"FiraSansLightItalic", &getFiraSansLightItalicFont, "Fira Sans", "Light Italic", 0.0f},
    {"FiraSansMedium", &getFiraSansMediumFont, "Fira Sans", "Medium", 0.0f},
    {"FiraSansSemiBold", &getFiraSansSemiBoldFont, "Fira Sans", "SemiBold", 0.0f},
    {"FiraSansBold", &getFiraSansBoldFont, "Fira Sans", "Bold", 0.0f},
    {"HelveticaNeueRoman", []() -> const juce::Font& { return getHelveticaNeueRomanFont(40.0f); }, "Inter", "Regular",
     12.0f},
    {"HelveticaNeueMedium", []() -> const juce::Font& { return getHelveticaNeueMediumFont(40.0f); }, "Inter", "Medium",
     12.0f},
    {"HelveticaNeueBold", []() -> const juce::Font& { return getHelveticaNeueBoldFont(40.0f); }, "Inter", "Bold",
     14.0f},
};

// Nine rows at present. The number is also compared with the count of typefaces created, so each
// row must stand for a typeface of its own.
constexpr int numFonts = (int)(sizeof(fontCases) / sizeof(fontCases[0]));

// Runs first in the binary (and alone under ctest, which starts a process per test), so the
// accessors meet here for the first time: every font is requested by two threads released together.
TEST(SpecialFonts, ConcurrentFirstCallsCreateEachFontOnce)
{
    // The start signal. Threads start one after another, and without it the first could be
    // finished before the second exists.
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    // Sized in full before a thread starts and not resized later; each thread writes only its own
    // element, so the vector needs no lock.
    std::vector<const juce::Font*> results(2 * numFonts, nullptr);
    std::vector<std::thread> threads;

    // Two neighbouring threads share a font through i / 2: threads 0 and 1 ask for row 0, and
    // threads 16 and 17 for row 8.
    for (int i = 0; i < 2 * numFonts; ++i)
    {
        // i is captured by value because the loop changes it while the threads are already
        // running; the rest outlives the joins below and can be captured by reference.
        threads.emplace_back(
            [&, i]
            {
                ready.fetch_add(1);
                while (!go.load())
                    std::this_thread::yield();
                results[(size_t)i] = &fontCases[i / 2].accessor();
            });
    }

    // Holds the signal back until each thread has reported in, which brings the first calls as
    // close together as possible.
    while (ready.load() < 2 * numFonts)
        std::this_thread::yield();
    go.store(true);

    // The results may be read only after the joins, which also make the threads' plain writes
    // visible here.
    for (auto& t : threads)
        t.join();

    for (int i = 0; i < numFonts; ++i)
    {
        SCOPED_TRACE(fontCases[i].accessorName);
        EXPECT_NE(results[(size_t)(2 * i)], nullptr);
        // Equal addresses mean both threads got the same font object, even if they arrived during
        // its creation.
        EXPECT_EQ(results[(size_t)(2 * i)], results[(size_t)(2 * i + 1)]);
    }

    // Each accessor made its typeface exactly once in this process, whatever ran before.
    EXPECT_EQ(getEmbeddedTypefaceCount(), numFonts);
}

class FontTest : public testing::TestWithParam<FontCase>
{
};

TEST_P(FontTest, IsTheEmbeddedFaceAndDrawsText)
{
    const auto& c = GetParam();
    const auto& font = c.accessor();
    const auto typeface = font.getTypefacePtr();

    ASSERT_NE(typeface, nullptr);
    // Name and style come from the typeface itself, so a system font used as a substitute would
    // show up here.
    EXPECT_EQ(typeface->getName(), juce::String(c.family));
    EXPECT_EQ(typeface->getStyle(), juce::String(c.style));

    // Rows with 0 make no promise about the height, so there is nothing to compare.
    if (c.pointHeight > 0.0f)
    {
        EXPECT_NEAR(font.getHeightInPoints(), c.pointHeight, 0.01f);
    }

    // Usable: a copy sized by the caller lays out text and yields outlines.
    const auto sized = font.withHeight(20.0f);
    // The bound is loose on purpose: it catches a face without usable glyph widths, not small
    // differences in layout.
    EXPECT_GT(sized.getStringWidthFloat("Vellicor -6.0 dB"), 50.0f);

    juce::GlyphArrangement glyphs;
    // The text mixes a capital, a letter that goes below the baseline and a digit, so its outline
    // at height 20 should be clearly taller than 10.
    glyphs.addLineOfText(sized, "Ag8", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath(outline);
    EXPECT_FALSE(outline.isEmpty());
    EXPECT_GT(outline.getBounds().getHeight(), 10.0f);
}

TEST_P(FontTest, EveryCallReturnsTheSameSharedFont)
{
    const auto& c = GetParam();
    // This call may be the one that creates the typeface, when the test runs alone in its process.
    // The count is therefore taken after it and not before.
    const auto* first = &c.accessor();
    const auto before = getEmbeddedTypefaceCount();

    // Addresses are compared, so an equal copy of the font would not be enough.
    EXPECT_EQ(&c.accessor(), first);
    EXPECT_EQ(getEmbeddedTypefaceCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontTest, testing::ValuesIn(fontCases),
                         [](const testing::TestParamInfo<FontCase>& testCase)
                         { return std::string(testCase.param.accessorName); });

TEST(SpecialFonts, HelveticaRoleIgnoresTheRequestedHeight)
{
    // Covers zero, a negative height, one near the fixed sizes and one far above them.
    for (const float requested : {0.0f, -5.0f, 11.0f, 1000.0f})
    {
        SCOPED_TRACE(requested);
        // The references must point to one object, so a height passed by one caller cannot leave a
        // differently sized font for another.
        EXPECT_EQ(&getHelveticaNeueRomanFont(requested), &getHelveticaNeueRomanFont(12.0f));
        EXPECT_EQ(&getHelveticaNeueMediumFont(requested), &getHelveticaNeueMediumFont(12.0f));
        EXPECT_EQ(&getHelveticaNeueBoldFont(requested), &getHelveticaNeueBoldFont(14.0f));
        // Checked again after each request, in case a call returned the same object but changed
        // its height.
        EXPECT_NEAR(getHelveticaNeueBoldFont(requested).getHeightInPoints(), 14.0f, 0.01f);
    }
}
} // namespace
