#include <vibm_commandlineutil.h>

#include <kyrma_defaultallocator.h>

namespace vibm {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads the program: no escapes; a leading quote runs to the next quote
// (the next argument may start right after it), otherwise the program
// runs verbatim to the next blank.
std::size_t readProgram(std::pmr::string *word, std::string_view line)
{
    std::size_t i = 0;
    if (!line.empty() && line[0] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') {
            word->push_back(line[i++]);
        }
        return i < line.size() ? i + 1 : i;
    }
    while (i < line.size() && !isBlank(line[i])) {
        word->push_back(line[i++]);
    }
    return i;
}

// Reads one later argument from `line[i]` on; returns the index after it.
std::size_t readArgument(std::pmr::string *word,
                         std::string_view  line,
                         std::size_t       i)
{
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
        if (line[i] == '\\') {
            std::size_t slashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                word->append(slashes / 2, '\\');
                if (slashes % 2) {
                    word->push_back('"');
                    ++i;
                }
                // An even run leaves the quote to the branch below.
            }
            else {
                word->append(slashes, '\\');
            }
            continue;
        }
        if (line[i] == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                word->push_back('"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        word->push_back(line[i++]);
    }
    return i;
}

}  // namespace

CommandLineUtil::Arguments CommandLineUtil::split(std::string_view  commandLine,
                                                  kyrma::Allocator *allocator)
{
    kyrma::Allocator *alloc = kyrma::DefaultAllocator::orDefault(allocator);
    Arguments         result(alloc);
    std::size_t       i = 0;
    while (i < commandLine.size() && isBlank(commandLine[i])) {
        ++i;
    }
    if (i == commandLine.size()) {
        return result;
    }
    result.emplace_back();
    i += readProgram(&result.back(), commandLine.substr(i));
    for (;;) {
        while (i < commandLine.size() && isBlank(commandLine[i])) {
            ++i;
        }
        if (i == commandLine.size()) {
            break;
        }
        result.emplace_back();
        i = readArgument(&result.back(), commandLine, i);
    }
    return result;
}

}  // namespace vibm
