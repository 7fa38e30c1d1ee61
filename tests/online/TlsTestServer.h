#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace testing_online
{
/** A loopback HTTPS server (tls-server.py) run by the test for its own duration: it makes a
    throw-away certificate authority in a scratch folder, serves the files the test puts under
    www(), and dies with the test (it exits when its standard input, a pipe from the test,
    closes). See tls-server.py for its misbehaving routes. */
class TlsTestServer
{
public:
    enum class Kind
    {
        trusted,   // its CA is the one the client trusts (see CurlTestTrust.h)
        untrusted, // a certificate from a CA nobody trusts
        tcpStall,  // accepts connections and never starts TLS
        plainHttp  // the same routes over plain http, no TLS at all
    };

    explicit TlsTestServer(Kind kind = Kind::trusted);
    ~TlsTestServer();

    bool isRunning() const noexcept { return port > 0; }
    int getPort() const noexcept { return port; }
    /** "https://127.0.0.1:<port>" (for plainHttp "http://...") followed by the path. */
    juce::String address(const juce::String& path = {}) const;

    juce::File www() const { return folder.getChildFile("www"); }
    juce::File caFile() const { return folder.getChildFile("ca.pem"); }
    /** Writes a file the server then serves at the given path (e.g. "/a/KVO/latest.json"). */
    void serve(const juce::String& path, const void* data, size_t size) const;
    void serve(const juce::String& path, const juce::String& text) const;

    /** Every request so far, one "<path>\t<User-Agent>" line each. */
    juce::StringArray requests() const;

private:
    Kind kind;
    juce::File folder;
    pid_t pid = -1;
    int stdinPipe = -1;
    int port = 0;
};

/** The trusted server of the test binary, started on first use and stopped at exit; the client's
    trust is pointed at its CA. Null when it could not be started. */
TlsTestServer* sharedServer();
} // namespace testing_online
