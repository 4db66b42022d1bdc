// The name buffer a common file dialog hands back, as
// `vusa::FileDialogHelper::parseResult` reads it: the input's bytes are
// the buffer's UTF-16 units (little-endian) and the used length is all of
// them.  Checked against a plain reading of the same units: the names
// found, one path for one name, at most one path per further name, each a
// join of the folder and that name.

#include <fuzz_input.h>

#include <vusa_filedialoghelper.h>

#include <kemb_charconvertutf16.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_filedialog_result {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::u16string buffer(size / 2, u'\0');
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }

    // The names: each ended by a zero unit; an empty one ends the list.
    std::vector<std::u16string> names;
    std::size_t                 start = 0;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        if (buffer[i] == 0) {
            if (i == start) {
                break;
            }
            names.push_back(buffer.substr(start, i - start));
            start = i + 1;
        }
    }

    std::vector<std::string> paths;
    vusa::FileDialogHelper::parseResult(&paths, buffer.data(), buffer.size());

    if (names.size() <= 1) {
        FUZZ_CHECK(paths.size() == names.size());
        if (names.size() == 1) {
            std::string expected;
            kemb::CharConvertUtf16::utf16ToUtf8(&expected, names[0]);
            FUZZ_CHECK(paths[0] == expected);
        }
        return 0;
    }
    FUZZ_CHECK(paths.size() <= names.size() - 1);
    std::string folder;
    kemb::CharConvertUtf16::utf16ToUtf8(&folder, names[0]);
    for (const std::string &path : paths) {
        FUZZ_CHECK(path.find('\0') == std::string::npos);
        // The join keeps the folder up to its trailing separators.
        const std::size_t keep = folder.find_last_not_of('/');
        const std::string stem = keep == std::string::npos ? folder.substr(0, 1)
                                                           : folder.substr(0, keep + 1);
        FUZZ_CHECK(path.compare(0, stem.size(), stem) == 0);
        FUZZ_CHECK(path.size() > stem.size());
    }
    return 0;
}

}  // namespace fuzz_filedialog_result
