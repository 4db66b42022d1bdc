// The program entry's readers of outside input: its three command-line
// options, Ostrel's process id and the traceback switch from the
// environment.  A failed parse writes an error and leaves the options as
// they were; a successful one writes none.  A process id is 0 or the value
// itself, digit for digit (leading zeros aside), in 1..2147483646.
//
// Input: the arguments after the program name, separated by NUL bytes;
// each argument is also read as a process id and as the traceback switch.

#include <fuzz_input.h>

#include <sorvelm_entry.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_sorvel_entry {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args{"sorvel"};
    std::string              current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    args.push_back(current);

    std::vector<const char *> argv;
    for (const std::string &arg : args) {
        argv.push_back(arg.c_str());
        const int id = sorvelm::Entry::ostrelProcessId(arg.c_str());
        // Leading zeros are allowed: compare without them.
        const std::size_t first = arg.find_first_not_of('0');
        FUZZ_CHECK(id == 0 || (id >= 1 && first != std::string::npos &&
                               std::to_string(id) == arg.substr(first)));
        (void)sorvelm::Entry::isTracebackTrackingOn(arg.c_str());
    }

    sorvelm::Options options;
    options.port = 11;
    options.sharedMemoryHandle = 12;
    options.pages = 13;
    std::ostringstream errors;
    const int rc = sorvelm::Entry::parseOptions(&options, static_cast<int>(argv.size()),
                                                argv.data(), errors);
    FUZZ_CHECK(rc == 0 || rc == -1);
    FUZZ_CHECK((rc != 0) == !errors.str().empty());
    if (rc != 0) {
        FUZZ_CHECK(options.port == 11 && options.sharedMemoryHandle == 12 &&
                   options.pages == 13);
    }
    return 0;
}

}  // namespace fuzz_sorvel_entry
