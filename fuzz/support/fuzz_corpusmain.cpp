// The main of the corpus test program outside the fuzzing build, which
// holds every harness:
//
//   fuzz_corpus.t <harness> <corpus folder or file>...
//
// calls the named harness's LLVMFuzzerTestOneInput once on every file named
// after it, or found (sorted by name) in a folder named there, as libFuzzer
// would replay them.  A name that is not a harness is an error.  A crash, a
// failed check or a sanitizer report ends the program as it would end a
// fuzzing run; otherwise it says how many inputs ran.  An argument that
// names nothing readable, or no input at all, is an error, so that a
// misspelt corpus folder cannot pass as an empty one.

#include <fuzz_corpustable.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

bool readFile(std::vector<char> *contents, const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Appends the inputs that `argument` names: itself, or the regular files
// of the folder it names.  False when it names neither.
bool collectInputs(std::vector<std::filesystem::path> *inputs, const char *argument)
{
    std::error_code             error;
    const std::filesystem::path path(argument);
    if (std::filesystem::is_regular_file(path, error)) {
        inputs->push_back(path);
        return true;
    }
    if (!std::filesystem::is_directory(path, error)) {
        return false;
    }
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(path, error)) {
        if (entry.is_regular_file(error)) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    inputs->insert(inputs->end(), files.begin(), files.end());
    return !error;
}

const FuzzCorpusHarness *findHarness(const char *name)
{
    for (std::size_t i = 0; i < g_fuzzCorpusHarnessCount; ++i) {
        if (0 == std::strcmp(g_fuzzCorpusHarnesses[i].name, name)) {
            return &g_fuzzCorpusHarnesses[i];
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <harness> <corpus folder or file>... (no harness named)\n", argv[0]);
        return 2;
    }
    const FuzzCorpusHarness *harness = findHarness(argv[1]);
    if (!harness) {
        std::fprintf(stderr, "%s: no harness '%s'\n", argv[0], argv[1]);
        return 2;
    }
    // The harness sees its name as the program's, then the corpus, as its
    // own program would have.
    const char *program = argv[0];
    --argc;
    ++argv;
    if (harness->initialize) {
        harness->initialize(&argc, &argv);
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collectInputs(&inputs, argv[i])) {
            std::fprintf(stderr, "%s: cannot read '%s'\n", program, argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s <harness> <corpus folder or file>... (no input found)\n", program);
        return 2;
    }
    std::vector<char> contents;
    for (const std::filesystem::path &input : inputs) {
        if (!readFile(&contents, input)) {
            std::fprintf(stderr, "%s: cannot read '%s'\n", program, input.c_str());
            return 2;
        }
        // A copy of exactly the input's size, so that the sanitizers see a
        // read past its end; never null, as libFuzzer's is not.
        const std::size_t               size = contents.size();
        std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size]);
        std::copy(contents.begin(), contents.end(), data.get());
        std::fprintf(stderr, "running %s (%zu bytes)\n", input.c_str(), size);
        harness->testOneInput(data.get(), size);
    }
    std::fprintf(stderr, "%zu inputs ran\n", inputs.size());
    return 0;
}
