// The test binary's own definition of curl_easy_setopt wins over libcurl's for everything linked
// into it (JUCE's URL included); it forwards every call to libcurl's and, after JUCE sets a
// request's URL, points that request at the test CA.

#include "CurlTestTrust.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

namespace
{
using SetOption = CURLcode (*)(CURL*, CURLoption, ...);

SetOption realSetOption()
{
    static const auto real = reinterpret_cast<SetOption>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    return real;
}

std::mutex caLock;
std::string caFile; // guarded by caLock
std::atomic<bool> verificationDisabled{false};
} // namespace

void testing_online::setTrustedCaFile(const juce::String& pemFile)
{
    const std::lock_guard<std::mutex> lock(caLock);
    caFile = pemFile.toStdString();
}

bool testing_online::verificationWasEverDisabled()
{
    return verificationDisabled.load();
}

extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    va_list arguments;
    // libcurl's own definition starts its list the same way; CURLoption is an int-sized enum,
    // which promotion leaves as it is.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(arguments, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    CURLcode result;
    // libcurl itself reads the one argument by the option's type range.
    if (option < CURLOPTTYPE_OBJECTPOINT)
    {
        const auto value = va_arg(arguments, long);
        if ((option == CURLOPT_SSL_VERIFYPEER || option == CURLOPT_SSL_VERIFYHOST) && value == 0)
            verificationDisabled = true;
        result = realSetOption()(handle, option, value);
    }
    else if (option < CURLOPTTYPE_OFF_T)
        result = realSetOption()(handle, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_BLOB)
        result = realSetOption()(handle, option, va_arg(arguments, curl_off_t));
    else
        result = realSetOption()(handle, option, va_arg(arguments, void*));
    va_end(arguments);

    if (option == CURLOPT_URL && result == CURLE_OK)
    {
        const std::lock_guard<std::mutex> lock(caLock);
        if (!caFile.empty())
        {
            realSetOption()(handle, CURLOPT_CAINFO, caFile.c_str());
            realSetOption()(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
    }
    return result;
}
