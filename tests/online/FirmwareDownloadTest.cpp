/*
 * Runs real firmware download jobs against servers on the loopback address and checks what each
 * job leaves behind: its result, data, status texts and failure reason. A test first puts archives
 * on a server, then passes their addresses to download(), which runs one job to its end on the
 * message loop and returns a copy of those values. Most addresses belong to the HTTPS server the
 * tests share, so archives are kept apart by path; a test that needs an untrusted or plain-HTTP
 * server starts its own.
 */
#include "ArchiveFixtures.h"
#include "CurlTestTrust.h"
#include "JobRecorder.h"
#include "TlsTestServer.h"

#include "Online/OnlineUpdater.h"

#include <gtest/gtest.h>

using namespace testing_online;

namespace
{
// Copied out of the job after it has ended, because the job itself is destroyed when download()
// returns.
struct Download
{
    int result;
    juce::MemoryBlock data;
    juce::StringArray statuses;
    juce::String reason;
};

Download download(const juce::String& address)
{
    FirmwareDownloadController job{juce::URL(address)};
    job.result = -1; // as the dialog does before launching
    JobRecorder recorder;
    // These are EXPECT checks because gtest's ASSERT macros need a function returning void, and
    // this one returns a value.
    EXPECT_TRUE(runToCompletion(job, recorder)) << address;
    EXPECT_TRUE(recorder.started);
    EXPECT_EQ(recorder.completions, 1);
    EXPECT_FALSE(recorder.offMessageThread);
    return {job.result.load(), job.getData(), recorder.statuses, job.getFailureReason()};
}
} // namespace

TEST(FirmwareDownload, TakesTheFirmwareOutOfTheArchive)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);

    // Large enough to arrive in several chunks, so the running total is shown on the way.
    juce::MemoryBlock firmware;
    // 3000 copies of the 13-byte sample give 39000 bytes. The archive is stored rather than
    // deflated, since such repetitive data would otherwise shrink to very little on the wire.
    for (int i = 0; i < 3000; ++i)
        firmware.append(sampleFirmware().getData(), sampleFirmware().getSize());
    const auto archive = makeZip({{"readme.txt", juce::MemoryBlock("hello", 5)}, {"fw/firmware.syx", firmware}}, false);
    server->serve("/fw/ok.zip", archive.getData(), archive.getSize());

    const auto outcome = download(server->address("/fw/ok.zip"));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.data, firmware);
    ASSERT_FALSE(outcome.statuses.isEmpty());
    EXPECT_EQ(outcome.statuses[outcome.statuses.size() - 1], "Download complete");
    // The bound i + 1 < size leaves out the last status, which was checked above; a single status
    // means no pass at all.
    for (int i = 0; i + 1 < outcome.statuses.size(); ++i)
        EXPECT_TRUE(outcome.statuses[i].startsWith("Downloading...")) << outcome.statuses[i];

    // contains() compares whole log lines, so both the path and the text after the tab must match
    // exactly.
    EXPECT_TRUE(server->requests().contains("/fw/ok.zip\tzyl-plugin"));
    // The flag covers the whole process and is never reset, so this also speaks for requests made
    // by earlier tests.
    EXPECT_FALSE(verificationWasEverDisabled());
}

TEST(FirmwareDownload, EveryFailureEndsWithItsStatusAndNoData)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);

    const auto firmware = sampleFirmware();
    const auto good = makeZip({{"firmware.syx", firmware}});
    // Returns the address of what it has just stored, so that the table below can serve a body and
    // name it in one expression.
    auto serve = [&](const char* path, const juce::MemoryBlock& bytes)
    {
        server->serve(path, bytes.getData(), bytes.getSize());
        return server->address(path);
    };

    // Port 0 lets the system pick a free port. Once the probe is closed nothing listens there, so
    // a connection to that number is refused.
    juce::StreamingSocket probe;
    ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
    const auto refused = "https://127.0.0.1:" + juce::String(probe.getBoundPort()) + "/fw.zip";
    probe.close();

    TlsTestServer untrusted(TlsTestServer::Kind::untrusted);
    ASSERT_TRUE(untrusted.isRunning());
    // The archive is a good one, which leaves the certificate as the only reason for this download
    // to fail.
    untrusted.serve("/fw.zip", good.getData(), good.getSize());

    // The three endings tell the stages apart: the transfer itself, an archive without exactly one
    // usable .syx entry, and an entry whose content is unusable. An empty body already counts as a
    // failed transfer.
    const juce::String failed = "Download failed", notValid = "Downloaded file is not valid",
                       badContent = "File content is not valid";
    struct Case
    {
        const char* name;
        juce::String address, status;
    } cases[] = {
        {"404", server->address("/fw/missing.zip"), failed},
        {"500", server->address("/status/500"), failed},
        {"connection refused", refused, failed},
        {"unknown certificate authority", untrusted.address("/fw.zip"), failed},
        {"body cut off mid-transfer", server->address("/cut-body"), failed},
        {"announced length over the limit", server->address("/huge-length"), failed},
        {"endless body", server->address("/endless"), failed},
        {"plain http", "http://127.0.0.1:" + juce::String(server->getPort()) + "/fw/good.zip", failed},
        {"local file", "file://" + juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName(), failed},
        {"HTML error page with 200", serve("/fw/html.zip", juce::MemoryBlock("<html><body>Oops</body></html>", 30)),
         notValid},
        {"empty body", serve("/fw/empty.zip", juce::MemoryBlock()), failed},
        {"no .syx", serve("/fw/none.zip", makeZip({{"firmware.bin", firmware}})), notValid},
        {"two .syx", serve("/fw/two.zip", makeZip({{"a.syx", firmware}, {"b.syx", firmware}})), notValid},
        {"truncated archive", serve("/fw/truncated.zip", juce::MemoryBlock(good.getData(), good.getSize() / 2)),
         notValid},
        {"empty .syx", serve("/fw/emptyentry.zip", makeZip({{"firmware.syx", juce::MemoryBlock()}})), badContent},
    };
    // The table only builds addresses and the jobs start in the loop below, so this file is in
    // place before the plain http case asks for it.
    serve("/fw/good.zip", good);

    for (const auto& c : cases)
    {
        const auto outcome = download(c.address);
        // download() set -1 before launching, so this shows that the job did not turn it into 0;
        // the next test covers a job that starts at 0.
        EXPECT_EQ(outcome.result, -1) << c.name;
        EXPECT_TRUE(outcome.data.isEmpty()) << c.name;
        ASSERT_FALSE(outcome.statuses.isEmpty()) << c.name;
        EXPECT_EQ(outcome.statuses[outcome.statuses.size() - 1], c.status) << c.name;
    }

    // Found by its own name once: the upper-case ending inside a folder is accepted.
    const auto upper = download(serve("/fw/upper.zip", makeZip({{"Release/FIRMWARE.SYX", firmware}})));
    EXPECT_EQ(upper.result, 0);
    EXPECT_EQ(upper.data, firmware);
}

TEST(FirmwareDownload, AFailedJobNeverReadsAsSuccess)
{
    // Without the dialog's -1 before launching, a failure must still not leave result 0.
    FirmwareDownloadController job{juce::URL("file:///etc/hostname")};
    // A new job holds 0, the same value as success, so the -1 below must come from the failing job
    // itself.
    ASSERT_EQ(job.result.load(), 0);
    JobRecorder recorder;
    ASSERT_TRUE(runToCompletion(job, recorder));
    EXPECT_EQ(job.result.load(), -1);
    EXPECT_TRUE(job.getData().isEmpty());
    EXPECT_EQ(job.getFailureReason(), "Failed to download from: file:///etc/hostname");
}

// Redirects that stay on https deliver the firmware. A chain that leads to plain http or a local
// file, at its first hop or a later one, ends with -1, no data and the failed status.
TEST(FirmwareDownload, ARedirectToPlainHttpIsOfferedForFlashing)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);
    TlsTestServer plain(TlsTestServer::Kind::plainHttp);
    ASSERT_TRUE(plain.isRunning());

    const auto firmware = sampleFirmware();
    const auto archive = makeZip({{"firmware.syx", firmware}});
    // Both servers hold the same valid archive, so the outcome depends on where the redirect leads
    // and not on the content.
    plain.serve("/fw/plain.zip", archive.getData(), archive.getSize());
    server->serve("/fw/hop.zip", archive.getData(), archive.getSize());

    // Escaping keeps the target's own "?" and "=" inside the "to" parameter. It also lets calls
    // nest: a redirect address used as a target is escaped once more for each hop around it.
    auto redirectTo = [&](int code, const juce::String& target)
    { return server->address("/redirect/" + juce::String(code) + "?to=" + juce::URL::addEscapeChars(target, true)); };

    struct Case
    {
        const char* name;
        juce::String address;
        int result;
    } cases[] = {
        {"302 to plain http", redirectTo(302, plain.address("/fw/plain.zip")), -1},
        {"308 to plain http", redirectTo(308, plain.address("/fw/plain.zip")), -1},
        {"https, then plain http", redirectTo(302, redirectTo(301, plain.address("/fw/plain.zip"))), -1},
        {"to a local file", redirectTo(302, "file:///etc/hostname"), -1},
        {"302 to https", redirectTo(302, server->address("/fw/hop.zip")), 0},
        {"relative", redirectTo(307, "/fw/hop.zip"), 0},
    };

    for (const auto& c : cases)
    {
        const auto outcome = download(c.address);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        ASSERT_FALSE(outcome.statuses.isEmpty()) << c.name;
        if (c.result == 0)
        {
            EXPECT_EQ(outcome.data, firmware) << c.name;
            EXPECT_EQ(outcome.statuses[outcome.statuses.size() - 1], "Download complete") << c.name;
        }
        else
        {
            EXPECT_TRUE(outcome.data.isEmpty()) << c.name;
            EXPECT_EQ(outcome.statuses[outcome.statuses.size() - 1], "Download failed") << c.name;
        }
    }

    // Five redirects are followed, a sixth is not.
    auto chain = [&](int hops)
    {
        auto address = server->address("/fw/hop.zip");
        for (int i = 0; i < hops; ++i)
            address = redirectTo(302, address);
        // chain(2) is a redirect to a redirect to /fw/hop.zip, so the number of hops equals the
        // number of redirects the job has to follow.
        return address;
    };
    EXPECT_EQ(download(chain(5)).result, 0);
    EXPECT_EQ(download(chain(6)).result, -1);

    // A failed result alone would not show that the job stayed away; the empty log shows that no
    // request was recorded on the plain server.
    EXPECT_EQ(plain.requests().size(), 0);
}
