#include "CancellableRequest.h"

#include "Online/UpdateServer.h"

CancellableRequest::CancellableRequest(juce::Thread& workerThread) : worker(workerThread)
{
    worker.addListener(this);
}

CancellableRequest::~CancellableRequest()
{
    // Removing the listener waits for an exit signal being delivered to it right now, so the
    // stream is never cancelled after it has gone.
    worker.removeListener(this);
    {
        const juce::ScopedLock sl(lock);
        inFlight = nullptr;
    }
    stream.reset();
}

bool CancellableRequest::open(const juce::URL& url, const juce::String& extraHeaders, int timeoutMs)
{
    jassert(stream == nullptr); // one request per object
    auto target = url;
    for (int redirects = 0;; ++redirects)
    {
        if (!openOnce(target, extraHeaders, timeoutMs))
            return false;
        if (!isRedirect(statusCode))
            return true;

        // JUCE would follow a redirect to any address, plain http included, and what comes back
        // is firmware that ends up on the pedal: every hop passes the same check as the first.
        const auto next = resolveLocation(target, stream->getResponseHeaders()["Location"]);
        if (redirects == maximumRedirects || !UpdateServer::isHttpsUrl(next))
        {
            DBG("Refusing the redirect to \"" << next << "\"");
            refusedRedirect = true;
            return false;
        }
        target = juce::URL(next);
    }
}

bool CancellableRequest::openOnce(const juce::URL& url, const juce::String& extraHeaders, int timeoutMs)
{
    auto next = std::make_unique<juce::WebInputStream>(url, false);
    next->withNumRedirectsToFollow(0);
    if (extraHeaders.isNotEmpty())
        next->withExtraHeaders(extraHeaders);
    if (timeoutMs != 0)
        next->withConnectionTimeout(timeoutMs);

    {
        const juce::ScopedLock sl(lock);
        // An exit request that came before the stream existed had nothing to cancel.
        if (cancelled || worker.threadShouldExit())
            return false;
        inFlight = next.get();
    }
    // The previous hop's stream is no longer reachable by a cancel once inFlight has moved on.
    stream = std::move(next);

    statusCode = -1;
    announcedLength = -1;
    const auto connected = stream->connect(nullptr) && !streamFailed();
    statusCode = stream->getStatusCode();
    if (connected)
        announcedLength = stream->getTotalLength();
    return connected;
}

bool CancellableRequest::isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

juce::String CancellableRequest::resolveLocation(const juce::URL& base, const juce::String& location)
{
    const auto target = location.trim();
    if (target.isEmpty())
        return {};
    if (target.startsWith("//"))
        return base.getScheme() + ":" + target;
    const auto schemeEnd = target.indexOf("://");
    if (schemeEnd > 0 && !target.substring(0, schemeEnd).containsAnyOf("/?#"))
        return target;

    const auto origin = base.getScheme() + "://" + base.getDomain() +
                        (base.getPort() > 0 ? ":" + juce::String(base.getPort()) : juce::String());
    if (target.startsWithChar('/'))
        return origin + target;
    // A relative path replaces the last segment of the base's path.
    const auto path = "/" + base.getSubPath(false);
    return origin + path.upToLastOccurrenceOf("/", true, false) + target;
}

int CancellableRequest::read(void* buffer, int bytes)
{
    if (stream == nullptr || wasCancelled())
        return 0;
    return juce::jmax(0, stream->read(buffer, bytes));
}

bool CancellableRequest::failed() const
{
    return stream == nullptr || streamFailed();
}

bool CancellableRequest::streamFailed() const
{
    // JUCE reads the stream's handle without its own lock here while cancel() clears it under
    // that lock; asking under ours, which the cancel also holds, keeps the two apart.
    const juce::ScopedLock sl(lock);
    return cancelled || stream->isError();
}

bool CancellableRequest::wasCancelled() const
{
    const juce::ScopedLock sl(lock);
    return cancelled;
}

void CancellableRequest::exitSignalSent()
{
    const juce::ScopedLock sl(lock);
    cancelled = true;
    if (inFlight != nullptr)
        inFlight->cancel();
}
