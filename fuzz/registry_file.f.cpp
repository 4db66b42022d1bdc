// The per-user registry file, which the user edits by hand: any text loads
// without failing, hanging or reading past its end, and every value it
// gives reads back the same whether asked for its size first or at once.
//
// Input: the file's text; value names to look up are the text's words
// before each '='.

#include <fuzz_input.h>

#include <winreg_userkeys.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_registry_file {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    winreg::UserKeysTestHook::load(text.data(), text.size());

    // Keys and names as the text spells them; most will not exist.
    std::string key;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start            = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            key = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, equals);
        DWORD             sizeOnly = 0;
        DWORD             type     = 0;
        const LSTATUS     found = RegGetValueA(HKEY_CURRENT_USER, key.c_str(), name.c_str(),
                                               RRF_RT_ANY, &type, nullptr, &sizeOnly);
        if (found != ERROR_SUCCESS) {
            continue;
        }
        FUZZ_CHECK(sizeOnly <= text.size() + 1);
        std::vector<BYTE> bytes(sizeOnly + 1);
        DWORD             room = DWORD(bytes.size());
        FUZZ_CHECK(RegGetValueA(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_ANY,
                                nullptr, bytes.data(), &room) == ERROR_SUCCESS);
        FUZZ_CHECK(room == sizeOnly);
        FUZZ_CHECK(type == REG_SZ || type == REG_DWORD || type == REG_BINARY);
    }
    return 0;
}

}  // namespace fuzz_registry_file
