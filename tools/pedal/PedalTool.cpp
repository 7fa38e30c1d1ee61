/*
 * Turns a command line into one verb call, and that verb's report into text or JSON and an exit
 * status. run() sorts the arguments into options and words, looks the first word up in a constant
 * table and counts the rest before it makes a PedalSession, so bad usage is refused without
 * scanning a port. The verb gets the session and a VerbCall and hands back a VerbReport. Result
 * and error go to separate streams, so a script can read one without the other. The help texts are
 * built from the same table, so a new row shows up in them too.
 */
#include "PedalTool.h"
#include "PedalToolVerbs.h"

namespace
{
using VerbFunction = VerbReport (*)(PedalSession&, const VerbCall&);

// One row ties a verb's name to its function. minWords and maxWords count the words after the
// verb, so "update ID [FILE.syx]" has 1 and 2.
struct Verb
{
    const char* name;
    VerbFunction function;
    int minWords, maxWords;
    const char* usage;
    // Used twice: whole in the verb's own help, and up to the first newline as its entry in the
    // tool's summary. Changing the first line changes both.
    const char* help;
};

const Verb verbs[] = {
    {"list", &PedalVerbs::list, 0, 0, "list",
     "Every pedal present: its identity, its firmware version (asked with a short Control\n"
     "connection when no instance uses it), the roles instances of this process hold on it, and\n"
     "whether it waits in its bootloader. A pedal a host holds is marked busy and not asked.\n"},
    {"info", &PedalVerbs::info, 1, 1, "info ID",
     "One pedal: identity, firmware version (from its connect reply), serial (the number in its\n"
     "identity; the pedal reports no other), its settings file and every setting with its label.\n"},
    {"measure", &PedalVerbs::measure, 1, 1, "measure ID",
     "Runs the loop-latency calibration on the pedal as the Device Options dialog does (an Audio\n"
     "connection streaming at 48000 Hz, the pedal asked to calibrate), stores the result as\n"
     "extraLatency like the dialog and prints it in samples and ms. Refused while a host holds it.\n"},
    {"get", &PedalVerbs::get, 2, 2, "get ID KEY", "Prints one device setting (keys: see info).\n"},
    {"set", &PedalVerbs::set, 3, 3, "set ID KEY VALUE",
     "Writes one device setting into the pedal's settings file, constrained as everywhere else.\n"
     "An unknown key or a value outside the allowed set is refused (exit 2) naming the allowed\n"
     "values, and nothing is written. Refused while a host holds the pedal.\n"},
    {"update", &PedalVerbs::update, 1, 2, "update ID [FILE.syx]",
     "Updates the pedal's firmware from the image this tool carries, or from a \".syx\" file. The\n"
     "file is read and checked completely first: only a firmware in the bootloader's format is\n"
     "sent, otherwise nothing reaches the pedal (exit 2). Then the pedal restarts into its\n"
     "bootloader, takes the firmware and must come back reporting the new version (exit 1 if\n"
     "not). Progress is a bar on a terminal and plain lines otherwise. Refused while a host\n"
     "holds the pedal.\n"},
    {"recover", &PedalVerbs::recover, 0, 0, "recover",
     "Finds every pedal waiting in its bootloader (after a failed update) and writes the carried\n"
     "image to each, at once; each must come back reporting the carried version.\n"},
};

// The match is exact and case-sensitive. The pointer is into the constant table, so it stays valid
// after the word list is changed. Null is an ordinary answer: helpText() takes it to mean the
// whole tool.
const Verb* findVerb(const juce::String& name)
{
    for (const auto& verb : verbs)
        if (name == verb.name)
            return &verb;
    return nullptr;
}

// Adds a newline only where the text has none at its end, since the help texts bring their own and
// the error messages do not. The flush lets a reader on a pipe see the text at once.
void write(std::ostream& stream, const juce::String& text)
{
    stream << text.toStdString();
    if (!text.endsWithChar('\n'))
        stream << '\n';
    stream.flush();
}
} // namespace

juce::String PedalTool::helpText(const juce::String& verbName)
{
    if (const auto* verb = findVerb(verbName))
        return juce::String("usage: vellicor-pedal ") + verb->usage + " [--json]\n\n" + verb->help +
               "\nID is a pedal identity such as KVO-0001. With --json the result is one JSON object on\n"
               "standard output. Exit status: 0 done, 1 the pedal said no, timed out or is busy, 2 bad\n"
               "usage or input.\n";

    juce::String text = "usage: vellicor-pedal VERB [ARGS] [--json]\n"
                        "       vellicor-pedal --help | VERB --help\n\n"
                        "Lists, inspects, measures, configures, updates and recovers Vellicor pedals without a\n"
                        "host. Verbs:\n";
    // The longest usage, "update ID [FILE.syx]", has 20 characters, so a width of 22 leaves two
    // spaces before the summary. A longer usage would need a wider column.
    for (const auto& verb : verbs)
        text << "  " << juce::String(verb.usage).paddedRight(' ', 22)
             << juce::String(verb.help).upToFirstOccurrenceOf("\n", false, false) << "\n";
    text << "\nOptions: --json (one JSON object on standard output), --help.\n"
            "Exit status: 0 done, 1 the pedal said no, timed out or is busy (message on standard\n"
            "error), 2 bad usage or input.\n"
            "Settings are the plug-in's own files (the user application-data folder,\n"
            "Audio/Presets/Quorrel-Vantix/Vellicor). A pedal a running host holds is reported busy\n"
            "and never taken from it. VELLICOR_VIRTUAL_PEDALS=KVO-0001,KVO-0002 runs against virtual\n"
            "pedals made for this run (they forget their firmware when the tool exits).\n";
    return text;
}

int PedalTool::run(const juce::StringArray& arguments, Output output)
{
    bool json = false, help = false;
    juce::StringArray words;
    for (const auto& argument : arguments)
    {
        // Options are taken out wherever they stand, before or after the verb. "-5" stays a word,
        // so set can refuse it and name the allowed values; a lone "-" is a word too, while "-5x"
        // is an unknown option.
        if (argument == "--json")
            json = true;
        else if (argument == "--help" || argument == "-h")
            help = true;
        // A negative number is a value, not an option.
        else if (argument.startsWith("-") && argument.length() > 1 && !argument.substring(1).containsOnly("0123456789"))
        {
            write(output.err, "vellicor-pedal: unknown option " + argument + " (see --help)");
            return badUsage;
        }
        else
            words.add(argument);
    }

    if (words.isEmpty())
    {
        // The same text serves two cases: asked for with --help it is a result (standard output,
        // status 0), after an empty command line it is a complaint (standard error, status 2).
        write(help ? output.out : output.err, helpText({}));
        return help ? done : badUsage;
    }

    const auto* verb = findVerb(words[0]);
    if (verb == nullptr)
    {
        write(output.err, "vellicor-pedal: unknown verb " + words[0] + " (see --help)");
        return badUsage;
    }
    // Comes before the word count, so "set --help" works without an ID, KEY and VALUE.
    if (help)
    {
        write(output.out, helpText(verb->name));
        return done;
    }
    // With the verb gone, words[0] is its first argument, as the verbs expect, and the size can be
    // compared with the row's limits. The verbs index their words without counting them, so this
    // check has to come first.
    words.remove(0);
    if (words.size() < verb->minWords || words.size() > verb->maxWords)
    {
        write(output.err, juce::String("usage: vellicor-pedal ") + verb->usage + " [--json]");
        return badUsage;
    }

    // The constructor scans the ports and the destructor writes pending settings, so the session
    // is made only for a call that will run, and it outlives the verb and the output.
    PedalSession session;
    const VerbCall call{words, json, output};
    auto report = verb->function(session, call);

    if (json)
    {
        // "ok" and "error" are added here for every verb. Fields a failed verb has set, such as
        // "busy" or "allowed", stay in the object.
        report.fields->setProperty("ok", report.exitCode == done);
        if (report.error.isNotEmpty())
            report.fields->setProperty("error", report.error);
        write(output.out, juce::JSON::toString(juce::var(report.fields.get()), true));
    }
    else if (report.exitCode == done)
    {
        // A failed verb's lines are not printed; a reader gets only the error below, which is
        // written with --json as well.
        write(output.out, report.lines.joinIntoString("\n"));
    }
    if (report.error.isNotEmpty())
        write(output.err, "vellicor-pedal: " + report.error);
    return report.exitCode;
}

// An absolute path comes back as it is, because getChildFile() ignores the folder for one.
juce::String VerbCall::resolvePath(const juce::String& path) const
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path).getFullPathName();
}
