// The stand-in host as a program, for running Sorvel by hand or from a
// test: it serves the host's services from a settings file (see
// ostrel_settings.h), prints "port N" on standard output once it listens
// and, when given a command, starts it with "-p" and the port appended and
// the HALVORN_* variables set, and ends with the command's exit code (128
// plus the signal number for a command ended by a signal).  Without a
// command it serves until SIGINT or SIGTERM.  With "shmPages" set the
// command gets a shared-memory link instead ("-s" and "-y" in place of
// "-p"), served the same way.  SIGUSR1 drops the links to the command (the
// host's end goes away; the program goes on until the command ends).
//
//   ostrel_standin settings.txt [command [arguments...]]

#include <ostrel_answeringservice.h>
#include <ostrel_bundlefolder.h>
#include <ostrel_clockservice.h>
#include <ostrel_filetransferservice.h>
#include <ostrel_host.h>
#include <ostrel_itemstore.h>
#include <ostrel_miscflags.h>
#include <ostrel_resolutionservice.h>
#include <ostrel_settings.h>
#include <ostrel_shmchannel.h>
#include <ostrel_startupservice.h>
#include <ostrel_subman.h>
#include <ostrel_terminalstatusservice.h>

#include <nirssl_testcertificates.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

bool readFile(std::string *contents, const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::int64_t nowMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The services the settings ask for, on one host.
struct Services {
    ostrel::StartupService                       startup;
    ostrel::AnsweringService                     envInfo;
    ostrel::MiscFlags                            flags;
    ostrel::ClockService                         clock;
    ostrel::TerminalStatusService                status;
    ostrel::Subman                               subman;
    std::unique_ptr<ostrel::ItemStore>           items;
    std::unique_ptr<ostrel::FileTransferService> files;
    ostrel::BundleFolder                         folder;
    std::unique_ptr<ostrel::ResolutionService>   resolution;

    Services(ostrel::Host &host, const ostrel::Settings &s)
    : startup(host)
    , envInfo(host, "local://envinfo/foo", {{s.envInfo, false}})
    , flags(&host)
    , clock(host, s.clockTime >= 0 ? s.clockTime : nowMilliseconds())
    , status(host, s.statuses)
    , subman(&host)
    {
        startup.setStartupParam(s.startupParam);
        startup.setBundleSource(s.bundleSource);
        startup.setProcessId(s.processId);
        flags.set(s.flags);
        if (!s.fileFolder.empty()) {
            files = std::make_unique<ostrel::FileTransferService>(host, s.fileFolder);
        }
    }

    // Serves the items: 0, or -1 with `*error` set.
    int serveItems(ostrel::Host &host, const ostrel::Settings &s, std::string *error)
    {
        if (s.itemFolder.empty()) {
            return 0;
        }
        items = std::make_unique<ostrel::ItemStore>(&host, s.itemFolder);
        for (const ostrel::Settings::Bundle &b : s.bundles) {
            std::string contents;
            if (!readFile(&contents, b.file)) {
                *error = "cannot read bundle file " + b.file;
                return -1;
            }
            items->addBundle(b.name, b.version, b.sha, contents);
        }
        if (!s.bundleFolder.empty()) {
            if (folder.read(s.bundleFolder, error) != 0) {
                return -1;
            }
            for (const ostrel::BundleFolder::Bundle &b : folder.bundles()) {
                items->addBundle(b.name, b.fullVersion, b.sha, b.archive);
            }
            for (const std::string &path : folder.skipped()) {
                std::cerr << "ostrel_standin: not packed (not a plain file): " << path << std::endl;
            }
            resolution = std::make_unique<ostrel::ResolutionService>(host, folder);
        }
        items->serveBundles("local://bundleservice/a");
        items->serveBundles("local://preloadedbundles/a");
        items->serveCopies();
        items->serveCaches();
        return 0;
    }
};

// The command's environment: this one's, with the settings' variables and
// the host's process id replacing any of the same name.
std::vector<std::string> commandEnvironment(const ostrel::Settings &s)
{
    std::map<std::string, std::string> set = s.environment;
    set["HALVORN_OSTREL_PID"]              = std::to_string(::getpid());
    std::vector<std::string> result;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        if (set.count(text.substr(0, text.find('='))) == 0) {
            result.push_back(text);
        }
    }
    for (const auto &[name, value] : set) {
        result.push_back(name + "=" + value);
    }
    return result;
}

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (std::string &text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Starts `arguments` with the link's arguments appended: its process id,
// or -1.
pid_t startCommand(std::vector<std::string>        arguments,
                   const std::vector<std::string> &linkArguments,
                   const ostrel::Settings         &s)
{
    arguments.insert(arguments.end(), linkArguments.begin(), linkArguments.end());
    std::vector<std::string> environment = commandEnvironment(s);
    std::vector<char *>      argv        = pointers(arguments);
    std::vector<char *>      envp        = pointers(environment);

    // The command gets the signals this program waits for back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t     child = -1;
    const int rc    = ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        std::cerr << "ostrel_standin: cannot start " << arguments[0] << ": " << std::strerror(rc)
                  << std::endl;
        return -1;
    }
    return child;
}

int exitCode(int status)
{
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Waits for the command to end (passing SIGINT and SIGTERM on to it), or
// without one for SIGINT or SIGTERM: the exit code.  SIGUSR1 drops the
// host's connections.
int waitForTheEnd(const sigset_t &signals, pid_t child, ostrel::Host &host)
{
    while (true) {
        int signal = 0;
        if (::sigwait(&signals, &signal) != 0) {
            return 1;
        }
        if (signal == SIGUSR1) {
            host.dropConnections();
            continue;
        }
        if (child < 0) {
            if (signal != SIGCHLD) {
                return 0;
            }
            continue;
        }
        if (signal != SIGCHLD) {
            ::kill(child, signal);
            continue;
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return exitCode(status);
        }
    }
}

int serve(const ostrel::Settings &settings, const std::vector<std::string> &command)
{
    // Blocked before the host's threads start, so that they inherit it and
    // only `sigwait` takes these signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    ostrel::Host::Options options;
    options.secure = settings.secure;
    options.port   = settings.port;
    std::optional<ostrel::Host> host;
    try {
        host.emplace(options);
    }
    catch (const std::exception &e) {
        std::cerr << "ostrel_standin: " << e.what() << std::endl;
        return 1;
    }
    Services    services(*host, settings);
    std::string error;
    if (services.serveItems(*host, settings, &error) != 0) {
        std::cerr << "ostrel_standin: " << error << std::endl;
        return 1;
    }
    if (settings.secure && !settings.caFile.empty()) {
        std::ofstream ca(settings.caFile, std::ios::binary | std::ios::trunc);
        ca << nirssl::TestCertificates::shared().ca().certificate;
        if (!ca.flush()) {
            std::cerr << "ostrel_standin: cannot write " << settings.caFile << std::endl;
            return 1;
        }
    }
    std::cout << "port " << host->port() << std::endl;

    pid_t child = -1;
    if (!command.empty()) {
        std::vector<std::string> linkArguments = {"-p", std::to_string(host->port())};
        if (settings.shmPages > 0) {
            auto channel = std::make_shared<ostrel::ShmChannel>();
            if (channel->create(settings.shmPages) != 0) {
                std::cerr << "ostrel_standin: cannot create the shared-memory link" << std::endl;
                return 1;
            }
            host->attach(channel);
            linkArguments = channel->commandArguments();
        }
        child = startCommand(command, linkArguments, settings);
        if (child < 0) {
            return 127;
        }
    }
    const int status = waitForTheEnd(signals, child, *host);
    host->stop();  // its threads serve the services: they end first
    return status;
}

}  // close unnamed namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::cerr << "usage: ostrel_standin SETTINGS [COMMAND [ARGUMENTS...]]" << std::endl;
        return 2;
    }
    std::string text;
    if (!readFile(&text, argv[1])) {
        std::cerr << "ostrel_standin: cannot read " << argv[1] << std::endl;
        return 2;
    }
    ostrel::Settings settings;
    std::string      error;
    if (ostrel::Settings::parse(&settings, text, &error) != 0) {
        std::cerr << "ostrel_standin: " << argv[1] << ": " << error << std::endl;
        return 2;
    }
    return serve(settings, std::vector<std::string>(argv + 2, argv + argc));
}
