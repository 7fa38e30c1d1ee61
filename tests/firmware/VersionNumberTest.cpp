#include "Devices/FirmwareImage.h"

#include <gtest/gtest.h>

namespace
{
struct ParseCase
{
    const char* text;
    unsigned int packed;
};

TEST(VersionNumber, ParsesThreeDotSeparatedParts)
{
    const ParseCase cases[] = {
        {"0.3.2", 770},
        {"0.3.73", 841},
        {"18.4.0", (18u << 16) | (4u << 8)},
        {"255.255.255", 0xFFFFFFu},
        // each part is cut to its low byte
        {"256.1.1", 257},
        // not exactly three parts
        {"2.0", 0},
        {"1.2.3.4", 0},
        {"", 0},
        {"1.2.", 65536 + 512},
        // empty and non-numeric parts count as 0; a number stops at its first non-digit
        {"1..3", 65539},
        {"a.b.c", 0},
        {"1x.2y.3z", 0x010203},
        {" 7.8.9", 0x070809},
        {"-1.0.0", 0xFF0000},
        // digit runs beyond the int range saturate as strtol does (INT_MAX & 0xFF is 0xFF)
        {"99999999999999999999.0.1", 0xFF0001},
        {"-99999999999999999999.0.0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionNumber::versionNumberFromString(c.text), c.packed) << c.text;
}

TEST(VersionNumber, PrintsMajorMinorPatchWithoutLeadingZeros)
{
    EXPECT_EQ(VersionNumber::versionStringFromNumber(770), "0.3.2");
    EXPECT_EQ(VersionNumber::versionStringFromNumber(841), "0.3.73");
    EXPECT_EQ(VersionNumber::versionStringFromNumber(0), "0.0.0");
    // only bytes 2, 1 and 0 count
    EXPECT_EQ(versionToString((int)0xFF010203u), "1.2.3");
    EXPECT_EQ(versionToString(0x120304), "18.3.4");
}

TEST(VersionNumber, PrintedFormParsesBack)
{
    for (unsigned int v : {0u, 1u, 770u, 841u, 0x120400u, 0xFFFFFFu, 0x0A0B0Cu})
        EXPECT_EQ(VersionNumber::versionNumberFromString(VersionNumber::versionStringFromNumber(v)), v);
}
} // namespace
