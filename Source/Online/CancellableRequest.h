#pragma once

#include <juce_core/juce_core.h>

/** An HTTP GET that a worker thread runs and that its thread's exit request aborts.

    JUCE's web stream blocks inside connect() and read() and never looks at the thread's exit
    flag, so a server that stalls would hold a job past its stop timeout. This object listens for
    the thread's exit signal (sent on the stopping thread) and cancels the stream in flight, which
    makes the blocked call return.

    Create, use and destroy it on the worker thread.
*/
class CancellableRequest : private juce::Thread::Listener
{
public:
    explicit CancellableRequest(juce::Thread& worker);
    ~CancellableRequest() override;

    /** Sends the GET with the extra header text and connection timeout (0: JUCE's default) and
        waits for the response head. Redirects (at most five) are followed here, not by JUCE, and
        only to "https://" addresses (UpdateServer::isHttpsUrl): a redirect anywhere else ends
        the request. False when no connection was made, when a redirect was refused, or when the
        thread has been asked to exit. */
    bool open(const juce::URL& url, const juce::String& extraHeaders, int timeoutMs);

    /** The HTTP status code after open(); -1 before. */
    int getStatusCode() const noexcept { return statusCode; }
    /** The body length the server announced, or -1. */
    juce::int64 getAnnouncedLength() const noexcept { return announcedLength; }

    /** Reads up to `bytes`; 0 at the end of the body, on an error, or once cancelled. */
    int read(void* buffer, int bytes);

    /** True when the transfer broke off (an error, a timeout, a cancellation) rather than ending. */
    bool failed() const;
    bool wasCancelled() const;
    /** True when open() stopped at a redirect it would not follow. */
    bool wasRedirectRefused() const noexcept { return refusedRedirect; }

    static constexpr int maximumRedirects = 5;

private:
    void exitSignalSent() override;
    bool streamFailed() const;
    bool openOnce(const juce::URL& url, const juce::String& extraHeaders, int timeoutMs);
    static bool isRedirect(int statusCode);
    /** The absolute address a Location header names, relative to the address that sent it. */
    static juce::String resolveLocation(const juce::URL& base, const juce::String& location);

    juce::Thread& worker;
    // worker thread only
    std::unique_ptr<juce::WebInputStream> stream;
    int statusCode = -1;
    juce::int64 announcedLength = -1;
    bool refusedRedirect = false;

    // guarded by lock: `inFlight` is set and cleared by the worker thread and cancelled from the
    // thread that asks the worker to exit; `cancelled` is set there
    juce::CriticalSection lock;
    juce::WebInputStream* inFlight = nullptr;
    bool cancelled = false;

    JUCE_DECLARE_NON_COPYABLE(CancellableRequest)
};
