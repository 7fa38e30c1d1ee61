/*
 * Runs version queries against a loopback HTTPS server and checks what they conclude from its
 * answer and the installed firmware version. A test puts a document on the server, runs a
 * controller on its address to the end and only then calls getResult; one test asks while the
 * check is still running. sharedServer() has to come first, because it also points the client's
 * trust at the server's CA. That server outlives the single test, so documents sit under prefixes
 * of their own and its request list keeps growing. The untrusted and plain http servers belong to
 * one test each, so an empty request list there proves that no request arrived.
 */
#include "CurlTestTrust.h"
#include "JobRecorder.h"
#include "TlsTestServer.h"

#include "Devices/FirmwareImage.h"
#include "Online/OnlineUpdater.h"

#include <gtest/gtest.h>

using namespace testing_online;

namespace
{
/** Serves the document under its own prefix and runs a query against it. */
std::unique_ptr<VersionQueryController> queryServed(TlsTestServer& server, const juce::String& prefix,
                                                    const juce::String& body)
{
    // File path and query URL are built from the same prefix, so one case cannot read the document
    // of another on the shared server.
    server.serve(prefix + UpdateServer::documentPath, body);
    auto query = std::make_unique<VersionQueryController>(UpdateServer::getDocumentUrl(server.address(prefix)));
    JobRecorder recorder;
    // EXPECT and not ASSERT: GoogleTest's fatal assertions return without a value, which does not
    // compile in a function that returns the query.
    EXPECT_TRUE(runToCompletion(*query, recorder));
    EXPECT_FALSE(recorder.offMessageThread);
    // The check sets neither status nor progress.
    EXPECT_TRUE(recorder.statuses.isEmpty());
    return query;
}

juce::String firmwareText(unsigned int version)
{
    return VersionNumber::versionStringFromNumber(version);
}
} // namespace

// The "carried", "download" and "nopedal" rows send the same document and differ only in the
// installed version: carried - 1 gives result 2 with the carried version, carried gives 3 with
// carried + 0x100, and 0 gives 0 with version 0. The "plugin" row shows that a newer plug-in wins
// over firmware: it also has carried - 1 installed, yet gives 4.
TEST(VersionQuery, ClassifiesTheDocumentsTheServerSends)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr) << "the loopback HTTPS server did not start";

    // The firmware cases are built around the image this plug-in carries (E).
    const auto carried = (unsigned int)FirmwareImage::getFirmwareVersion();
    // The rows use carried - 1 as an old installed version. With carried at 1 that would be 0,
    // which is the "nopedal" case.
    ASSERT_GT(carried, 1u);
    const auto newer = firmwareText(carried + 0x100);

    struct Case
    {
        // The name is also the path prefix the body is served under, so it must be unique and fit
        // into a URL.
        juce::String name, body;
        unsigned int installed;
        int result;
        unsigned int version;
    } cases[] = {
        {"plugin", R"({"pluginVersion":"0.3.74","firmwareVersion":")" + newer + R"("})", carried - 1, 4,
         VersionNumber::versionNumberFromString("0.3.74")},
        {"carried", R"({"pluginVersion":"0.3.73","firmwareVersion":")" + newer + R"("})", carried - 1, 2, carried},
        {"download", R"({"pluginVersion":"0.3.73","firmwareVersion":")" + newer + R"("})", carried, 3, carried + 0x100},
        {"nopedal", R"({"pluginVersion":"0.3.73","firmwareVersion":")" + newer + R"("})", 0, 0, 0},
        {"number", R"({"pluginVersion":1})", carried, 1, 0},
        {"twoparts", R"({"pluginVersion":"1.0"})", 0, 1, 0},
        {"notobject", "[1,2,3]", 0, 1, 0},
        {"html", "<!DOCTYPE html><html><body><h1>Service Unavailable</h1></body></html>", 0, 1, 0},
    };

    for (const auto& c : cases)
    {
        auto query = queryServed(*server, "/" + c.name, c.body);
        const auto outcome = query->getResult(c.installed);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.version, c.version) << c.name;
    }

    // Every request carried the product's user agent.
    const auto requests = server->requests();
    // Without this, an empty list would let the loop below pass with nothing checked.
    ASSERT_FALSE(requests.isEmpty());
    for (const auto& line : requests)
        EXPECT_TRUE(line.endsWith("\tzyl-plugin")) << line;
}

TEST(VersionQuery, KeepsTheDocumentMembersForTheDialog)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);

    // The line break in the raw string is part of the body; between two members JSON takes it as
    // white space.
    auto query = queryServed(*server, "/members", R"({"pluginVersion":"0.3.74",
        "pluginInfoURL":"https://quorrel-vantix.example/news","firmwareURL":"file:///etc/passwd"})");
    const auto outcome = query->getResult(0);
    ASSERT_EQ(outcome.result, VersionQuery::pluginUpdate);
    EXPECT_EQ(VersionDocument::getInfoPageUrl(outcome.info), "https://quorrel-vantix.example/news");
    // The document does hold a firmwareURL, but a file: address comes back as an empty string.
    EXPECT_EQ(VersionDocument::getFirmwareUrl(outcome.info), "");
}

TEST(VersionQuery, NoDocumentGivesNoInformation)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);

    // A port nobody listens on: bind one, note it, close it.
    juce::StreamingSocket probe;
    // Port 0 lets the system pick a free port, so the number has to be read before the socket is
    // closed.
    ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
    const auto closedPort = probe.getBoundPort();
    probe.close();

    TlsTestServer untrusted(TlsTestServer::Kind::untrusted);
    ASSERT_TRUE(untrusted.isRunning());
    // The same version counts as a plug-in update when it comes from the trusted server, so the
    // missing result below is due to the certificate and not to the document.
    untrusted.serve("/KVO/latest.json", R"({"pluginVersion":"0.3.74"})");

    const juce::String addresses[] = {
        server->address("/missing"),                          // 404 with an HTML page
        server->address("/status/500"),                       // 500 with an HTML page
        "https://127.0.0.1:" + juce::String(closedPort),      // connection refused
        untrusted.address(),                                  // certificate from an unknown CA
        "http://127.0.0.1:" + juce::String(server->getPort()) // not https
    };

    for (const auto& base : addresses)
    {
        VersionQueryController query(UpdateServer::getDocumentUrl(base));
        JobRecorder recorder;
        ASSERT_TRUE(runToCompletion(query, recorder)) << base;
        // One finished query can be asked repeatedly; neither a non-zero installed version nor 0
        // may turn a failed fetch into a result.
        EXPECT_EQ(query.getResult(0x000302).result, VersionQuery::noInformation) << base;
        EXPECT_EQ(query.getResult(0).version, 0u) << base;
    }

    // The client refused the unknown CA during the handshake: no request ever reached that server.
    EXPECT_EQ(untrusted.requests().size(), 0);
    EXPECT_FALSE(verificationWasEverDisabled());
}

TEST(VersionQuery, AskedWhileRunningItGivesNoInformation)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);
    server->serve("/running/KVO/latest.json", R"({"pluginVersion":"0.3.74"})");

    // The stalling route never answers, so the check is still running when asked.
    VersionQueryController stalled(juce::URL(server->address("/stall")));
    // Started directly, since runToCompletion would wait for the check to end.
    stalled.launchThread(0);
    ASSERT_TRUE(stalled.isThreadRunning());
    auto outcome = stalled.getResult(0x000301);
    EXPECT_EQ(outcome.result, VersionQuery::noInformation);
    EXPECT_EQ(outcome.info.getAllProperties().size(), 0);
}

namespace
{
/** An address on the server that answers `code` redirecting to `target`. */
juce::String redirectTo(const TlsTestServer& server, int code, const juce::String& target)
{
    // Escaping as a parameter keeps the target's own "?" and "=" out of the outer query. Nested
    // redirects gain one layer per hop: a "/" in the innermost target is "%2F" after one call and
    // "%252F" after two, and each hop takes one layer off.
    return server.address("/redirect/" + juce::String(code) + "?to=" + juce::URL::addEscapeChars(target, true));
}
} // namespace

// A redirect counts only while its hops stay on https. A step to plain http, even after an https
// hop, to a local file or to nowhere gives no information.
TEST(VersionQuery, ARedirectToPlainHttpReportsAnUpdateFromThePlainServer)
{
    auto* server = sharedServer();
    ASSERT_NE(server, nullptr);
    TlsTestServer plain(TlsTestServer::Kind::plainHttp);
    ASSERT_TRUE(plain.isRunning());
    plain.serve("/KVO/latest.json", R"({"pluginVersion":"9.9.9"})");
    server->serve("/hop/KVO/latest.json", R"({"pluginVersion":"0.3.74"})");

    const auto overHttps = redirectTo(*server, 302, server->address("/hop/KVO/latest.json"));
    struct Case
    {
        const char* name;
        juce::String address;
        int result;
    } cases[] = {
        {"302 to plain http", redirectTo(*server, 302, plain.address("/KVO/latest.json")), VersionQuery::noInformation},
        {"301 to plain http", redirectTo(*server, 301, plain.address("/KVO/latest.json")), VersionQuery::noInformation},
        {"307 to plain http", redirectTo(*server, 307, plain.address("/KVO/latest.json")), VersionQuery::noInformation},
        {"https, then plain http",
         redirectTo(*server, 302, redirectTo(*server, 308, plain.address("/KVO/latest.json"))),
         VersionQuery::noInformation},
        {"to a local file", redirectTo(*server, 302, "file:///etc/hostname"), VersionQuery::noInformation},
        {"without a Location", server->address("/redirect/302"), VersionQuery::noInformation},
        // Redirects that stay on https are followed, also relative ones.
        {"302 to https", overHttps, VersionQuery::pluginUpdate},
        {"relative", redirectTo(*server, 302, "/hop/KVO/latest.json"), VersionQuery::pluginUpdate},
        {"two https hops", redirectTo(*server, 303, overHttps), VersionQuery::pluginUpdate},
    };

    for (const auto& c : cases)
    {
        // The address is used as it stands; getDocumentUrl would add the document path to the
        // redirect address.
        VersionQueryController query{juce::URL(c.address)};
        JobRecorder recorder;
        ASSERT_TRUE(runToCompletion(query, recorder)) << c.name;
        const auto outcome = query.getResult(0);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        if (c.result == VersionQuery::pluginUpdate)
        {
            // The two servers offer different versions, 0.3.74 over https and 9.9.9 over plain
            // http, so the number tells whose document was read.
            EXPECT_EQ(outcome.version, VersionNumber::versionNumberFromString("0.3.74")) << c.name;
        }
    }

    // The plain server was never asked.
    EXPECT_EQ(plain.requests().size(), 0);
}
