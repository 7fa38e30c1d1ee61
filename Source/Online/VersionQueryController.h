#pragma once

#include "Online/VersionQuery.h"
#include "Utilities/ThreadWithProgress.h"

/** The online version check: fetches the version document on its worker thread and classifies
    it on request. It sets no status text and no progress. */
class VersionQueryController : public ThreadWithProgress
{
public:
    /** The document's address; see UpdateServer::getDocumentUrl. */
    explicit VersionQueryController(const juce::URL& documentUrl);
    ~VersionQueryController() override;

    /** Fetches and parses the document (worker thread). No connection, an address that is not
        https, a body that is not a JSON object or one that is far too large leave `info` empty. */
    void run() override;

    /** Classifies the document against this plug-in, the selected pedal's firmware (0: none, or no
        firmware verdict wanted) and the carried firmware image. While the check is still running
        the answer is "no information". Message thread, at any time. */
    VersionQuery getResult(unsigned int installedFirmware) const;

    const juce::URL& getDocumentUrl() const noexcept { return url; }

private:
    const juce::URL url;
    // written: worker thread (once, at the end of run); read: message thread, only once the
    // thread has ended (PropertySet locks internally as well)
    juce::PropertySet info;
    // never written: what getResult sees while the check runs
    const juce::PropertySet noInfo;

    JUCE_DECLARE_NON_COPYABLE(VersionQueryController)
};
