#include "CancellableRequest.h"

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
    stream = std::make_unique<juce::WebInputStream>(url, false);
    if (extraHeaders.isNotEmpty())
        stream->withExtraHeaders(extraHeaders);
    if (timeoutMs != 0)
        stream->withConnectionTimeout(timeoutMs);

    {
        const juce::ScopedLock sl(lock);
        // An exit request that came before the stream existed had nothing to cancel.
        if (cancelled || worker.threadShouldExit())
            return false;
        inFlight = stream.get();
    }

    const auto connected = stream->connect(nullptr) && !streamFailed();
    statusCode = stream->getStatusCode();
    if (connected)
        announcedLength = stream->getTotalLength();
    return connected;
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
