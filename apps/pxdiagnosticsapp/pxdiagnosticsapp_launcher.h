#ifndef INCLUDED_PXDIAGNOSTICSAPP_LAUNCHER
#define INCLUDED_PXDIAGNOSTICSAPP_LAUNCHER

// The core of the diagnostics launcher: it turns the program's command line
// into the one the outside diagnostics library expects and returns the
// library's result.  The line is split into words at blanks and tabs (runs
// count as one; quotes and backslashes are ordinary characters; a word ends
// after 256 characters and the next begins there), "PxDiagnostics.exe" is
// put first, every word that is exactly "-c" or "-u" is left out, "-u" is
// appended unless some word was exactly "-c", and the words are joined with
// single blanks.  A failure of the launcher itself (an allocation in one of
// those steps) is written to the error log and gives exit code 100 without
// calling the library.
//
// `ErrorLog` is that log: "Error: <message>\n" lines in the file named by
// its path template ("%TMPDIR%/Halvorn/Log/px_diagnostics_app.log" unless
// given another) after `ExpandEnvVars`, opened ("w") on the first error and
// kept open until the log is destroyed.  When the path cannot be made (a
// variable is not set, an odd number of "%") or the file cannot be opened,
// the message is dropped and the next error tries again.  Folders of the
// path are not created.
//
// Thread safety: none; one launcher runs once on the program's thread.
//
//   pxdiagnosticsapp::ErrorLog log;
//   pxdiagnosticsapp::Launcher launcher(&PxDiagnosticsMain, &log);
//   return launcher.run(argc - 1, argv + 1);

#include <cstddef>
#include <cstdio>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma { class Allocator; }

namespace pxdiagnosticsapp {

class ErrorLog {
  public:
    static constexpr const char *k_DEFAULT_PATH =
                                "%TMPDIR%/Halvorn/Log/px_diagnostics_app.log";

    // A log whose file is `pathTemplate` expanded (not yet opened).
    explicit ErrorLog(const char *pathTemplate = k_DEFAULT_PATH);
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;

    // Closes the file when it was opened.
    ~ErrorLog();

    // Writes "Error: " followed by the three parts and a newline, and
    // flushes; dropped when the file cannot be had.
    void write(std::string_view message,
               std::string_view more = {},
               std::string_view end = {});

    // The open file, opening it first when this is the first use (or every
    // earlier one failed); null when the path cannot be made or the file
    // cannot be opened.
    std::FILE *stream();

    // Stores `text` with each "%NAME%" replaced by the value of the
    // environment variable NAME into `*result`; characters outside a
    // reference are copied, and a value is not expanded again.  Returns 0;
    // -1 (`*result` unspecified) when a variable is not set or a reference
    // is left open (an odd number of "%").
    static int ExpandEnvVars(std::string *result, std::string_view text);

    // Stores the value of the environment variable `name` in `*value` and
    // returns 0; returns -1 (`*value` unchanged) when it is not set or
    // `name` cannot name one (empty, or holding "=").
    static int GetEnvVar(std::string *value, std::string_view name);

  private:
    std::string  d_pathTemplate;
    std::FILE   *d_file_p;
};

class Launcher {
  public:
    // The library's entry point: the normalised command line in, the exit
    // code out.
    typedef int (*EntryPoint)(const char *commandLine);

    typedef std::pmr::vector<std::pmr::string> WordList;

    static constexpr int         k_FAILURE      = 100;
    static constexpr std::size_t k_MAX_WORD     = 256;
    static constexpr const char *k_PROGRAM_NAME = "PxDiagnostics.exe";

    // A launcher that calls `entry` and writes its own failures to `log`;
    // every list and text it builds comes from `basicAllocator` (null: the
    // default allocator).
    Launcher(EntryPoint        entry,
             ErrorLog         *log,
             kyrma::Allocator *basicAllocator = nullptr);

    // Normalises `commandLine`, calls the entry point and returns its
    // result; 100 (after a message in the log) when building the word
    // list, the normalised list or the joined text fails.
    int run(std::string_view commandLine);

    // The same for the program's `count` arguments (after its name),
    // joined with single blanks into the command line.
    int run(int count, const char *const *arguments);

    // Step 1 and 2: `*words` becomes "PxDiagnostics.exe" and the words of
    // `commandLine`.  Throws std::bad_alloc when an allocation fails.
    static void parseCommandLine(WordList *words, std::string_view commandLine);

    // Step 3: `*result` becomes `words` without the words "-c" and "-u",
    // followed by "-u" unless some word was "-c".  Throws std::bad_alloc.
    static void overrideArguments(WordList *result, const WordList &words);

    // Step 4: `*result` becomes the words joined with single blanks.
    // Throws std::bad_alloc.
    static void composeCommandLine(std::pmr::string *result,
                                   const WordList   &words);

  private:
    EntryPoint        d_entry;
    ErrorLog         *d_log_p;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace pxdiagnosticsapp

#endif
