/*
 * Runs the Python test server as a child process and gives tests a handle on it. Two pipes control
 * it: the child reports its port on standard output and exits when its standard input closes.
 * Everything else passes through a temporary folder, where serve() writes bodies and requests()
 * reads the log. sharedServer() keeps one instance for the whole binary, which a gtest environment
 * destroys at the end.
 */
#include "TlsTestServer.h"
#include "CurlTestTrust.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_online
{
namespace
{
/** Reads the "PORT <n>" line the server prints once it listens; 0 when it does not come. */
int readPort(int fd)
{
    std::string line;
    const auto deadline = juce::Time::getMillisecondCounter() + 60000; // openssl on a loaded machine
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        pollfd p{fd, POLLIN, 0};
        // The short poll lets the deadline be checked twice a second even when nothing arrives.
        if (poll(&p, 1, 500) <= 0)
            continue;
        char c = 0;
        // End of output means the child has gone, for example because execv failed, so there is no
        // point in waiting longer.
        if (read(fd, &c, 1) != 1)
            return 0;
        // "PORT 4711" gives 4711; a first line with any other start gives 0.
        if (c == '\n')
            return line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
        line += c;
    }
    return 0;
}
} // namespace

TlsTestServer::TlsTestServer(Kind serverKind)
    : kind(serverKind), folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getNonexistentChildFile("vellicor-tls-server", {}, false))
{
    (void)folder.createDirectory();

    int in[2], out[2];
    // Close-on-exec keeps these ends out of the server and of servers started later. A stray copy
    // of in[1] would stop a server from seeing its input end. The dup2 copies below do not inherit
    // the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return;

    // The strings are built before fork, so the child has little to do but dup2 and execv.
    const std::string script = VELLICOR_TLS_SERVER_SCRIPT;
    const std::string interpreter = VELLICOR_PYTHON3;
    const std::string workdir = folder.getFullPathName().toStdString();
    // A null mode ends the argument list early, so the default kind passes no option.
    const char* mode = kind == Kind::untrusted   ? "--untrusted"
                       : kind == Kind::tcpStall  ? "--tcp-stall"
                       : kind == Kind::plainHttp ? "--plain"
                                                 : nullptr;

    pid = fork();
    if (pid == 0)
    {
        dup2(in[0], 0);
        dup2(out[1], 1);
        const char* argv[] = {interpreter.c_str(), script.c_str(), workdir.c_str(), mode, nullptr};
        execv(argv[0], const_cast<char* const*>(argv));
        // _exit skips the exit handlers and buffered output inherited from the test process.
        _exit(127);
    }

    close(in[0]);
    // While the parent held this end open, readPort would see no end of output from a dead child
    // and would wait out its deadline.
    close(out[1]);
    stdinPipe = in[1];
    if (pid > 0)
        port = readPort(out[0]);
    close(out[0]);
}

TlsTestServer::~TlsTestServer()
{
    if (stdinPipe >= 0)
        close(stdinPipe); // the server exits on end of input
    if (pid > 0)
    {
        kill(pid, SIGTERM);
        int status = 0;
        // Waiting reaps the child and makes sure it has stopped before its folder is deleted.
        waitpid(pid, &status, 0);
    }
    (void)folder.deleteRecursively();
}

juce::String TlsTestServer::address(const juce::String& path) const
{
    return (kind == Kind::plainHttp ? "http://127.0.0.1:" : "https://127.0.0.1:") + juce::String(port) + path;
}

void TlsTestServer::serve(const juce::String& path, const void* data, size_t size) const
{
    // getChildFile takes a path with a leading slash as absolute, so "/fw/ok.zip" has to become
    // "fw/ok.zip" to land under www().
    const auto file = www().getChildFile(path.trimCharactersAtStart("/"));
    (void)file.getParentDirectory().createDirectory();
    // (JUCE deletes the file when asked to write no bytes; an empty body is a file too.)
    (void)file.deleteFile();
    (void)(size == 0 ? file.create() : file.replaceWithData(data, size));
}

void TlsTestServer::serve(const juce::String& path, const juce::String& text) const
{
    serve(path, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::StringArray TlsTestServer::requests() const
{
    // A log that does not exist yet reads as empty text and gives an empty list.
    const auto log = folder.getChildFile("requests.log").loadFileAsString().trimEnd();
    return log.isEmpty() ? juce::StringArray() : juce::StringArray::fromLines(log);
}

namespace
{
struct SharedServerEnvironment : testing::Environment
{
    void TearDown() override
    {
        // Trust goes back to the system's store first, so no request is pointed at the CA of a
        // server that has gone.
        setTrustedCaFile({});
        server.reset();
    }

    std::unique_ptr<TlsTestServer> server;
};

SharedServerEnvironment* environment()
{
    // gtest takes ownership of the environment; the static makes sure it is registered only once.
    static auto* registered =
        static_cast<SharedServerEnvironment*>(testing::AddGlobalTestEnvironment(new SharedServerEnvironment));
    return registered;
}

// Registered before main runs, so that gtest tears the server down after the last test.
[[maybe_unused]] const auto* const registration = environment();
} // namespace

TlsTestServer* sharedServer()
{
    auto& server = environment()->server;
    // A server that failed to start stays in place, so later calls return null at once instead of
    // trying again.
    if (server == nullptr)
    {
        server = std::make_unique<TlsTestServer>();
        if (server->isRunning())
            setTrustedCaFile(server->caFile().getFullPathName());
    }
    return server->isRunning() ? server.get() : nullptr;
}
} // namespace testing_online
