#include "PedalLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
/** An open descriptor holding the lock, or -1 when it is held by someone else (or the folder is
    missing: then nobody can hold it either). flock locks belong to the open file, so a second
    lease in the same process is refused like one in another process. */
int takeLock(const juce::String& identity)
{
    const auto folder = PedalLease::getFolder();
    if (!folder.isDirectory())
        return -1;
    const auto path = folder.getChildFile(identity + ".lock").getFullPathName();
    const int fd = ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

juce::File PedalLease::getFolder()
{
    // Where the plug-in keeps its settings (VellicorFiles::getSettingsDirectory, a layer above).
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Audio/Presets/Quorrel-Vantix/Vellicor");
}

PedalLease::PedalLease(const juce::String& identity) : handle(takeLock(identity)) {}

PedalLease::~PedalLease()
{
    if (handle >= 0)
        ::close(handle); // releases the lock
}

bool PedalLease::isHeldElsewhere(const juce::String& identity)
{
    if (!getFolder().getChildFile(identity + ".lock").existsAsFile())
        return false;
    const int fd = takeLock(identity);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}
