#include "ArchiveFixtures.h"
#include "Online/FirmwareArchive.h"
#include "Online/UpdateServer.h"

#include <gtest/gtest.h>

using testing_online::makeZip;
using testing_online::sampleFirmware;
using Outcome = FirmwareArchive::Outcome;

namespace
{
Outcome extract(const juce::MemoryBlock& archive, juce::MemoryBlock& firmware,
                juce::int64 limit = UpdateServer::maximumFirmwareEntrySize)
{
    return FirmwareArchive::extractFirmware(archive.getData(), archive.getSize(), firmware, limit);
}

juce::MemoryBlock text(const char* s)
{
    return {s, strlen(s)};
}
} // namespace

TEST(FirmwareArchive, TakesTheOneSyxEntryWhateverItsCaseAndFolder)
{
    const auto firmware = sampleFirmware();
    const juce::MemoryBlock archives[] = {
        makeZip({{"firmware.syx", firmware}}),
        makeZip({{"readme.txt", text("read me")}, {"KVO/Release/FIRMWARE_0.4.0.SYX", firmware}}),
        makeZip({{"notes/changes.md", text("#")}, {"a/b/c.Syx", firmware}}, false),
    };

    for (const auto& archive : archives)
    {
        juce::MemoryBlock out;
        EXPECT_EQ(extract(archive, out), Outcome::extracted);
        EXPECT_EQ(out, firmware);
    }
}

TEST(FirmwareArchive, RefusesArchivesWithoutExactlyOneSyxEntry)
{
    const auto firmware = sampleFirmware();
    const auto good = makeZip({{"firmware.syx", firmware}});
    const juce::MemoryBlock refused[] = {
        makeZip({{"readme.txt", text("no firmware here")}}),
        makeZip({{"firmware.syx.txt", firmware}, {"syx", firmware}}),
        makeZip({{"one.syx", firmware}, {"two.SYX", firmware}}),
        makeZip({{"a/firmware.syx", firmware}, {"b/firmware.syx", firmware}}),
        juce::MemoryBlock(good.getData(), good.getSize() / 2), // truncated: no central directory
        juce::MemoryBlock(good.getData(), good.getSize() - 10),
        text("<html><body><h1>404 Not Found</h1></body></html>"),
        juce::MemoryBlock(),
    };

    for (const auto& archive : refused)
    {
        juce::MemoryBlock out{text("untouched")};
        EXPECT_EQ(extract(archive, out), Outcome::invalidArchive) << archive.getSize();
        EXPECT_EQ(out, text("untouched"));
    }
}

TEST(FirmwareArchive, RefusesContentThatIsEmptyTooLargeOrDamaged)
{
    juce::MemoryBlock big(64 * 1024);
    big.fillWith(0x7f);

    // An archive whose directory declares far more data than the entry holds: reading it gives
    // fewer bytes than declared.
    auto overstated = makeZip({{"firmware.syx", big}}, false);
    {
        auto* bytes = static_cast<juce::uint8*>(overstated.getData());
        size_t directory = 0;
        while (directory + 4 <= overstated.getSize() &&
               juce::ByteOrder::littleEndianInt(bytes + directory) != 0x02014b50)
            ++directory;
        ASSERT_LT(directory + 46, overstated.getSize());
        const auto declared = (juce::uint32)big.getSize() + 100000;
        for (const auto offset : {20, 24}) // compressed and uncompressed size
            for (int i = 0; i < 4; ++i)
                bytes[directory + (size_t)offset + (size_t)i] = (juce::uint8)(declared >> (8 * i));
    }

    struct Case
    {
        const char* name;
        juce::MemoryBlock archive;
        juce::int64 limit;
    } cases[] = {
        {"empty entry", makeZip({{"firmware.syx", juce::MemoryBlock()}}), UpdateServer::maximumFirmwareEntrySize},
        {"entry over the limit", makeZip({{"firmware.syx", big}}), 32 * 1024},
        {"entry shorter than declared", overstated, UpdateServer::maximumFirmwareEntrySize},
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock out{text("untouched")};
        EXPECT_EQ(extract(c.archive, out, c.limit), Outcome::invalidContent) << c.name;
        EXPECT_EQ(out, text("untouched")) << c.name;
    }

    // The same large entry is fine under a limit it fits.
    juce::MemoryBlock out;
    EXPECT_EQ(extract(makeZip({{"firmware.syx", big}}), out, 64 * 1024), Outcome::extracted);
    EXPECT_EQ(out, big);
}

TEST(FirmwareArchive, AZipBombIsRefusedWithoutInflatingIt)
{
    // 64 MiB of zeros deflate to about 64 KiB; the declared size is not trusted either way.
    juce::MemoryBlock zeros(64 * 1024 * 1024, true);
    const auto bomb = makeZip({{"firmware.syx", zeros}});
    ASSERT_LT(bomb.getSize(), 1024u * 1024u);

    juce::MemoryBlock out;
    EXPECT_EQ(extract(bomb, out), Outcome::invalidContent);
    EXPECT_TRUE(out.isEmpty());
}

TEST(FirmwareArchive, RegressionEntryNameThatIsNotUtf8)
{
    // Found by fuzzing: an entry named by bytes that are not valid UTF-8 (a multi-byte sequence
    // cut short) made lower-casing the name read past its end. Now the archive is simply refused.
    juce::MemoryBlock archive;
    ASSERT_TRUE(
        juce::File(VELLICOR_ONLINE_CORPUS_DIR "/ZipEntry/regression-invalid-utf8-name").loadFileAsData(archive));
    ASSERT_GT(archive.getSize(), 0u);
    juce::MemoryBlock out;
    EXPECT_EQ(extract(archive, out), Outcome::invalidArchive);

    // A name whose last bytes are valid still counts by its ending, in any case.
    juce::MemoryBlock named = makeZip({{juce::String::fromUTF8("d\xc3\xa9j\xc3\xa0/FW.sYx"), sampleFirmware()}});
    EXPECT_EQ(extract(named, out), Outcome::extracted);
}
