/*
 * Checks the firmware container built into the plug-in and the reader of its 16-byte header:
 * "KVOI", then the payload length and the version as little-endian numbers. The payload is what
 * follows the header.
 */
#include "Devices/FirmwareImage.h"

#include "VellicorBinaryData.h"

#include <gtest/gtest.h>

namespace
{
TEST(FirmwareImage, CarriedContainerHasTheLengthThePluginReliesOn)
{
    // Fatal on a mismatch, because the read below passes this length as a fixed number.
    ASSERT_EQ(VellicorBinaryData::firmware_kvoiSize, 46841);
    EXPECT_EQ(juce::String(VellicorBinaryData::firmware_kvoi, 4), "KVOI");

    int length = 0;
    (void)FirmwareImage::readVersion(VellicorBinaryData::firmware_kvoi, 46841, &length);
    // 46841 bytes less the 16 of the header.
    EXPECT_EQ(length, 46825);
}

TEST(FirmwareImage, CarriedVersionIsTheOneItsSourceNames)
{
    EXPECT_EQ(FirmwareImage::getFirmwareVersion(), 0x120400);
    // One byte per part: 0x12 is 18, 0x04 is 4 and 0x00 is 0.
    EXPECT_EQ(versionToString(FirmwareImage::getFirmwareVersion()), "18.4.0");
}

TEST(FirmwareImage, PayloadIsTheBytesAfterTheHeader)
{
    const auto payload = FirmwareImage::getPayload();
    ASSERT_EQ(payload.getSize(), (size_t)46825);
    EXPECT_EQ(memcmp(payload.getData(), VellicorBinaryData::firmware_kvoi + 16, payload.getSize()), 0);
    // 0xF0 opens a SysEx message and 0xF7 closes one. The casts matter because a plain char may be
    // signed.
    EXPECT_EQ((juce::uint8)payload[0], 0xF0);
    EXPECT_EQ((juce::uint8)payload[46824], 0xF7);
}

TEST(FirmwareImage, HeaderFieldsAreLittleEndian)
{
    // 0xB6E9 is 46825 and 0x0349 is 841.
    const juce::uint8 header[] = {'K', 'V', 'O', 'I', 0xE9, 0xB6, 0x00, 0x00, 0x49, 0x03, 0x00, 0x00, 0, 0, 0, 0};
    int length = 0;
    EXPECT_EQ(FirmwareImage::readVersion(header, sizeof(header), &length), 841);
    EXPECT_EQ(length, 46825);
}

TEST(FirmwareImage, TruncatedHeaderReadsAsZero)
{
    // Ten bytes hold the whole length but only half of the version, so the version reads as 0, not
    // as 841 from the bytes present.
    const juce::uint8 header[] = {'K', 'V', 'O', 'I', 0xE9, 0xB6, 0x00, 0x00, 0x49, 0x03};
    int length = -1;
    EXPECT_EQ(FirmwareImage::readVersion(header, sizeof(header), &length), 0);
    EXPECT_EQ(length, 46825);
    EXPECT_EQ(FirmwareImage::readVersion(header, 6, &length), 0);
    // The earlier 46825 must be overwritten, not left standing.
    EXPECT_EQ(length, 0);
}
} // namespace
