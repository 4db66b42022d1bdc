// The developer file-sync utility's command line, built from directories
// and masks that scripts give.  A text holding a double quote or a control
// character is refused; any other text comes back, word for word, inside
// its own command when the line is split as the client's start splits it:
// no text can end its quoting or add a command.
//
// Input: the flags byte (bit 0 keep up to date, bit 1 create the remote
// directory), then the local directory, the remote directory, the include
// and the exclude masks, each ended by a NUL byte.

#include <fuzz_input.h>

#include <vusu_filesyncutil.h>

#include <vibm_commandlineutil.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_filesync_command {

namespace {

bool quotable(const std::string &text)
{
    for (unsigned char c : text) {
        if (c == '"' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const int         flags   = in.takeByte();
    const bool        keep    = flags & 1;
    const bool        create  = flags & 2;
    const std::string local   = in.takeUntil('\0');
    const std::string remote  = in.takeUntil('\0');
    const std::string include = in.takeUntil('\0');
    const std::string exclude = in.takeUntil('\0');

    const std::string line = vusu::FileSyncUtil::commandLine(
               "/opt/sftp client", "dev", "/home/dev/.ssh/id_rsa.ppk", local, remote, include,
               exclude, keep, create);
    const bool accepted = quotable(local) && quotable(remote) && quotable(include) &&
                          quotable(exclude);
    FUZZ_CHECK(line.empty() != accepted);
    if (!accepted) {
        return 0;
    }
    std::vector<std::string> words;
    for (const auto &word : vibm::CommandLineUtil::split(line)) {
        words.emplace_back(word);
    }
    std::vector<std::string> expected = {"/opt/sftp client", "/command"};
    expected.push_back(std::string("open dev@") + vusu::FileSyncUtil::settings().server +
                       " -privatekey=\"/home/dev/.ssh/id_rsa.ppk\" -hostkey=\"" +
                       vusu::FileSyncUtil::settings().hostKey + "\"");
    if (!include.empty()) {
        expected.push_back("option include \"" + include + "\"");
    }
    if (!exclude.empty()) {
        expected.push_back("option exclude \"" + exclude + "\"");
    }
    if (create) {
        expected.push_back("option batch continue");
        expected.push_back("mkdir \"" + remote + "\"");
    }
    const std::string directories = "\"" + local + "\" \"" + remote + "\" -delete";
    expected.push_back("synchronize remote " + directories);
    if (keep) {
        expected.push_back("keepuptodate " + directories);
    }
    FUZZ_CHECK(words == expected);
    return 0;
}

}  // namespace fuzz_filesync_command
