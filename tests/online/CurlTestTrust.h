#pragma once

#include <juce_core/juce_core.h>

namespace testing_online
{
/** Makes every HTTPS request of this test binary trust exactly the certificate authority in the
    given PEM file (empty: the system's trust store again). Verification stays on: a server whose
    certificate that CA did not sign is still refused.

    JUCE's URL gives no access to its libcurl handle and Debian's libcurl reads no environment
    variable naming a CA bundle, so this binary interposes libcurl's curl_easy_setopt (see
    CurlTestTrust.cpp); the product is untouched. */
void setTrustedCaFile(const juce::String& pemFile);

/** True when anything in this binary has asked libcurl to stop verifying the peer or its host
    name. */
bool verificationWasEverDisabled();
} // namespace testing_online
