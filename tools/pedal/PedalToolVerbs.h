#pragma once

#include "PedalSession.h"
#include "PedalTool.h"

/** One verb's call: its words after the verb, its options, where it writes. */
struct VerbCall
{
    juce::StringArray words;
    bool json = false;
    PedalTool::Output output;
    /** A ".syx" path as given, resolved against the working folder. */
    juce::String resolvePath(const juce::String& path) const;
};

/** What a verb reports: fields for --json and lines for a reader. */
struct VerbReport
{
    int exitCode = PedalTool::done;
    juce::DynamicObject::Ptr fields = new juce::DynamicObject();
    juce::StringArray lines;
    juce::String error;

    static VerbReport failure(int code, const juce::String& message)
    {
        VerbReport r;
        r.exitCode = code;
        r.error = message;
        return r;
    }
};

namespace PedalVerbs
{
VerbReport list(PedalSession& session, const VerbCall& call);
VerbReport info(PedalSession& session, const VerbCall& call);
VerbReport get(PedalSession& session, const VerbCall& call);
VerbReport set(PedalSession& session, const VerbCall& call);
VerbReport measure(PedalSession& session, const VerbCall& call);
VerbReport update(PedalSession& session, const VerbCall& call);
VerbReport recover(PedalSession& session, const VerbCall& call);

/** The present pedal named by an identity word, or a failure report (2 for a word that is no
    identity, 1 for a pedal not present or, when it must be free, busy). */
UsbDevice* findPedal(PedalSession& session, const juce::String& word, bool mustBeFree, VerbReport& failure);
} // namespace PedalVerbs
