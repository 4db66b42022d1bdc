#include <pxdiagnosticsapp_launcher.h>

#include <kyrma_defaultallocator.h>

#include <cstdlib>
#include <new>

namespace pxdiagnosticsapp {
namespace {

bool isSeparator(char c)
{
    return ' ' == c || '\t' == c;
}

}  // close unnamed namespace

                               // --------
                               // ErrorLog
                               // --------

ErrorLog::ErrorLog(const char *pathTemplate)
: d_pathTemplate(pathTemplate ? pathTemplate : "")
, d_file_p(nullptr)
{
}

ErrorLog::~ErrorLog()
{
    if (d_file_p) {
        std::fclose(d_file_p);
    }
}

std::FILE *ErrorLog::stream()
{
    if (d_file_p) {
        return d_file_p;
    }
    try {
        std::string path;
        if (0 == ExpandEnvVars(&path, d_pathTemplate)) {
            d_file_p = std::fopen(path.c_str(), "w");
        }
    }
    catch (const std::bad_alloc &) {
        // No path without memory: the message is dropped like any other
        // that finds no file.
    }
    return d_file_p;
}

void ErrorLog::write(std::string_view message,
                     std::string_view more,
                     std::string_view end)
{
    std::FILE *file = stream();
    if (!file) {
        return;
    }
    std::fputs("Error: ", file);
    for (std::string_view part : {message, more, end}) {
        if (!part.empty()) {  // an empty view may hold no address at all
            std::fwrite(part.data(), 1, part.size(), file);
        }
    }
    std::fputc('\n', file);
    std::fflush(file);
}

int ErrorLog::ExpandEnvVars(std::string *result, std::string_view text)
{
    result->clear();
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t open = text.find('%', position);
        if (std::string_view::npos == open) {
            result->append(text.substr(position));
            break;
        }
        result->append(text.substr(position, open - position));
        const std::size_t close = text.find('%', open + 1);
        if (std::string_view::npos == close) {
            return -1;
        }
        std::string value;
        if (0 != GetEnvVar(&value, text.substr(open + 1, close - open - 1))) {
            return -1;
        }
        result->append(value);
        position = close + 1;
    }
    return 0;
}

int ErrorLog::GetEnvVar(std::string *value, std::string_view name)
{
    if (name.empty() || std::string_view::npos != name.find('=')
        || std::string_view::npos != name.find('\0')) {
        return -1;
    }
    const char *found = std::getenv(std::string(name).c_str());
    if (!found) {
        return -1;
    }
    value->assign(found);
    return 0;
}

                               // --------
                               // Launcher
                               // --------

Launcher::Launcher(EntryPoint entry, ErrorLog *log, kyrma::Allocator *basicAllocator)
: d_entry(entry)
, d_log_p(log)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

void Launcher::parseCommandLine(WordList *words, std::string_view commandLine)
{
    words->clear();
    words->emplace_back(k_PROGRAM_NAME);
    std::size_t position = 0;
    while (position < commandLine.size()) {
        if (isSeparator(commandLine[position])) {
            ++position;
            continue;
        }
        std::size_t end = position;
        while (end < commandLine.size() && end - position < k_MAX_WORD
               && !isSeparator(commandLine[end])) {
            ++end;
        }
        words->emplace_back(commandLine.substr(position, end - position));
        position = end;
    }
}

void Launcher::overrideArguments(WordList *result, const WordList &words)
{
    result->clear();
    bool sawC = false;
    for (const std::pmr::string &word : words) {
        if ("-c" == word) {
            sawC = true;
        }
        else if ("-u" != word) {
            result->push_back(word);
        }
    }
    if (!sawC) {
        result->emplace_back("-u");
    }
}

void Launcher::composeCommandLine(std::pmr::string *result, const WordList &words)
{
    std::size_t length = 0;
    for (const std::pmr::string &word : words) {
        length += word.size() + 1;
    }
    result->clear();
    result->reserve(length);
    for (const std::pmr::string &word : words) {
        if (!result->empty()) {
            result->push_back(' ');
        }
        result->append(word);
    }
}

int Launcher::run(std::string_view commandLine)
{
    WordList words(d_allocator_p);
    try {
        parseCommandLine(&words, commandLine);
    }
    catch (const std::bad_alloc &) {
        d_log_p->write("Failed to parse command line '", commandLine, "'");
        return k_FAILURE;
    }
    WordList arguments(d_allocator_p);
    try {
        overrideArguments(&arguments, words);
    }
    catch (const std::bad_alloc &) {
        d_log_p->write("Failed to override arguments.");
        return k_FAILURE;
    }
    std::pmr::string line(d_allocator_p);
    try {
        composeCommandLine(&line, arguments);
    }
    catch (const std::bad_alloc &) {
        d_log_p->write("Failed to compose cmd line.");
        return k_FAILURE;
    }
    return d_entry(line.c_str());
}

int Launcher::run(int count, const char *const *arguments)
{
    std::pmr::string line(d_allocator_p);
    try {
        for (int i = 0; i < count; ++i) {
            if (0 < i) {
                line.push_back(' ');
            }
            line.append(arguments[i]);
        }
    }
    catch (const std::bad_alloc &) {
        // The line cannot be shown whole: the arguments go to the log one
        // by one, as the message would have held them.
        if (std::FILE *file = d_log_p->stream()) {
            std::fputs("Error: Failed to parse command line '", file);
            for (int i = 0; i < count; ++i) {
                std::fputs(0 < i ? " " : "", file);
                std::fputs(arguments[i], file);
            }
            std::fputs("'\n", file);
            std::fflush(file);
        }
        return k_FAILURE;
    }
    return run(line);
}

}  // namespace pxdiagnosticsapp
