// The main of a harness outside the fuzzing build: calls the harness's
// LLVMFuzzerTestOneInput once on every file named on the command line, or
// found (sorted by name) in a folder named there, as libFuzzer would replay
// them.  A crash, a failed check or a sanitizer report ends the program as
// it would end a fuzzing run; otherwise it says how many inputs ran.  An
// argument that names nothing readable, or no input at all, is an error, so
// that a misspelt corpus folder cannot pass as an empty one.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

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

}  // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collectInputs(&inputs, argv[i])) {
            std::fprintf(stderr, "%s: cannot read '%s'\n", argv[0], argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s <corpus folder or file>... (no input found)\n", argv[0]);
        return 2;
    }
    std::vector<char> contents;
    for (const std::filesystem::path &input : inputs) {
        if (!readFile(&contents, input)) {
            std::fprintf(stderr, "%s: cannot read '%s'\n", argv[0], input.c_str());
            return 2;
        }
        // A copy of exactly the input's size, so that the sanitizers see a
        // read past its end; never null, as libFuzzer's is not.
        const std::size_t               size = contents.size();
        std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size]);
        std::copy(contents.begin(), contents.end(), data.get());
        std::fprintf(stderr, "running %s (%zu bytes)\n", input.c_str(), size);
        LLVMFuzzerTestOneInput(data.get(), size);
    }
    std::fprintf(stderr, "%zu inputs ran\n", inputs.size());
    return 0;
}
