#include <vibm_processcreator.h>

#include <vibm_commandlineutil.h>
#include <vibm_processhandle.h>
#include <vibm_processlaunchinfo.h>

#include <nire_systemerrorutil.h>

#include <kemb_charconvertutf16.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <winbase_handles.h>
#include <winbase_lasterror.h>
#include <winbase_process.h>
#include <winbase_sync.h>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vibm {

namespace {

KIVL_LOG_SET_CATEGORY("VIBM.PROCESSCREATOR");

typedef std::pmr::vector<std::pmr::string> Words;

std::pmr::string toUtf8(const std::pmr::u16string &wide,
                        kyrma::Allocator          *allocator)
{
    std::pmr::string text(allocator);
    kemb::CharConvertUtf16::utf16ToUtf8(&text, wide);
    return text;
}

// The environment block (NUL-separated) as envp words, in stored order.
Words environmentWords(const std::pmr::u16string &block,
                       kyrma::Allocator          *allocator)
{
    Words       words(allocator);
    std::size_t begin = 0;
    while (begin < block.size()) {
        std::size_t end = block.find(u'\0', begin);
        if (end == std::u16string::npos) {
            end = block.size();
        }
        std::pmr::u16string entry(block.data() + begin, end - begin,
                                  allocator);
        words.push_back(toUtf8(entry, allocator));
        begin = end + 1;
    }
    return words;
}

std::pmr::vector<char *> pointers(Words *words, kyrma::Allocator *allocator)
{
    std::pmr::vector<char *> result(allocator);
    for (auto &word : *words) {
        result.push_back(word.data());
    }
    result.push_back(nullptr);
    return result;
}

// Connects the child's standard stream `target` to `childEnd`, or, when
// standard handles are in use but this stream has none, to /dev/null.
int connectStream(posix_spawn_file_actions_t *actions,
                  int                         childEnd,
                  int                         target,
                  bool                        useStandardHandles)
{
    if (childEnd >= 0) {
        return posix_spawn_file_actions_adddup2(actions, childEnd, target);
    }
    if (useStandardHandles) {
        return posix_spawn_file_actions_addopen(
                        actions, target, "/dev/null",
                        target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    return 0;
}

// Copies of the child's ends that lie at 0, 1 or 2, lifted above them: the
// child's streams are set up in turn, and an end at a number an earlier
// stream takes would be overwritten before its own turn (a parent started
// without standard streams makes its pipes there).  The copies are closed
// when the start is over.
class LiftedEnds {
  public:
    LiftedEnds() = default;
    LiftedEnds(const LiftedEnds &)            = delete;
    LiftedEnds &operator=(const LiftedEnds &) = delete;
    ~LiftedEnds()
    {
        for (int fd : d_copies) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // `end`, or its copy above 2 when it lies below; 0 or an errno value.
    int lift(int *end, int index)
    {
        if (*end < 0 || *end > STDERR_FILENO) {
            return 0;
        }
        d_copies[index] = ::fcntl(*end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (d_copies[index] < 0) {
            return errno;
        }
        *end = d_copies[index];
        return 0;
    }

  private:
    int d_copies[3] = {-1, -1, -1};
};

// Starts the process the record describes: 0 with the process information
// filled (the record owning the process handle), or an errno value.
int spawn(ProcessLaunchInfo *info)
{
    kyrma::Allocator *allocator = info->allocator();
    Words words = CommandLineUtil::split(toUtf8(info->commandLine(), allocator),
                                         allocator);
    if (words.empty()) {
        return EINVAL;
    }
    auto  argv = pointers(&words, allocator);
    Words environment = environmentWords(info->environment(), allocator);
    auto  envp        = pointers(&environment, allocator);

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions)) {
        return rc;
    }
    const bool useStandardHandles =
                 (info->startupInfo().dwFlags & STARTF_USESTDHANDLES) != 0;
    typedef ProcessLaunchInfo P;
    int        ends[3] = {info->childEnd(P::e_STANDARD_INPUT),
                          info->childEnd(P::e_STANDARD_OUTPUT),
                          info->childEnd(P::e_STANDARD_ERROR)};
    LiftedEnds lifted;
    int        rc = 0;
    for (int i = 0; i < 3 && !rc; ++i) {
        rc = lifted.lift(&ends[i], i);
    }
    for (int target = STDIN_FILENO; target <= STDERR_FILENO && !rc; ++target) {
        rc = connectStream(&actions, ends[target], target, useStandardHandles);
    }
    std::pmr::string directory = toUtf8(info->currentDirectory(), allocator);
    if (!rc && !directory.empty()) {
        rc = posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    pid_t pid = 0;
    if (!rc) {
        rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(),
                          environment.empty() ? environ : envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc) {
        return rc;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION |
                                     PROCESS_TERMINATE,
                                 FALSE,
                                 static_cast<DWORD>(pid));
    if (!process) {
        // Without a handle nobody would ever reap the child: end it here.
        const int error = errno ? errno : ESRCH;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return error;
    }
    PROCESS_INFORMATION &pi = info->processInformation();
    pi.hProcess             = process;
    pi.hThread              = nullptr;  // threads have no handle here
    pi.dwProcessId          = static_cast<DWORD>(pid);
    pi.dwThreadId           = static_cast<DWORD>(pid);
    info->setOwnsProcessInformation(true);
    return 0;
}

void logFailure(int errnoValue)
{
    const DWORD code = winbase::errorFromErrno(errnoValue);
    std::string text;
    const int   rc = nire::SystemErrorUtil::errorText(&text, code);
    if (rc != 0) {
        text = "<Error " + std::to_string(rc) + ">";
    }
    KIVL_LOG_DEBUG << "Failed to create process.  Error: " << code
                   << ", Message: '" << text << "'";
}

}  // namespace

ProcessCreator::~ProcessCreator() = default;

int ProcessCreator::create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
                           kyrma::Allocator                       *allocator,
                           const Arguments                        &arguments,
                           const mefp::ProcessCreatorOptions      &options)
{
    *result = nullptr;
    kemma::LocalSequentialAllocator<1024> local;
    ProcessLaunchInfo                     info(&local);
    info.build(options, arguments);

    KIVL_LOG_DEBUG << "Creating process: "
                   << toUtf8(info.commandLine(), &local);

    if (int error = spawn(&info)) {
        logFailure(error);
        return -1;  // the record closes every pipe end
    }

    kyrma::Allocator *alloc = kyrma::DefaultAllocator::orDefault(allocator);
    typedef ProcessLaunchInfo P;
    const PROCESS_INFORMATION &pi = info.processInformation();
    void *memory = alloc->allocate(sizeof(ProcessHandle));
    // The handle takes the process handle and the parent's ends; the
    // record keeps the child's ends and closes them when it goes.
    ProcessHandle *handle = new (memory) ProcessHandle(
                                static_cast<int>(pi.dwProcessId),
                                pi.hProcess,
                                info.parentEnd(P::e_STANDARD_ERROR).release(),
                                info.parentEnd(P::e_STANDARD_INPUT).release(),
                                info.parentEnd(P::e_STANDARD_OUTPUT).release(),
                                alloc);
    info.setOwnsProcessInformation(false);
    *result = kyrma::ManagedPtr<mefp::ProcessHandle>(handle, alloc);
    return 0;
}

int ProcessCreator::create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
                           const Arguments                        &arguments,
                           kyrma::Allocator                       *allocator)
{
    return create(result, allocator, arguments,
                  mefp::ProcessCreatorOptions());
}

const char *ProcessCreator::platform() const
{
    return "windows";
}

}  // namespace vibm
