#ifndef INCLUDED_MEJM_RECORDER
#define INCLUDED_MEJM_RECORDER

// What of the data-model context's recorder stands on its own:
// the control file that asks the next runs of an application to record
// ("<lower-cased application>.merecord" in the recording directory: a count
// and one option word), the option words and the levels they select, the
// names of the archives, and the archive path under "Timeline".
//
// The control file is outside input: it is read bounded (at most
// `k_MAX_CONTROL_FILE_SIZE` bytes), and a file that is too large, does not
// start with a count that fits an int, or has no word after it is refused
// with a log record; nothing here crashes or changes the file on bad input.
// Nothing is written through a symbolic link in the recording folder: a
// control file that is a link is refused, the rewrite replaces the file
// instead of writing into it, and an archive path that leads through a
// link is refused.
//
// Thread safety: any thread (the functions keep no state).
//
//   mejm::Recorder::ControlFile control;
//   if (0 == mejm::Recorder::readControlFile(&control, path)) {
//       mejm::Recorder::advanceControlFile(path, control);   // 3 -> 2
//   }

#include <ctime>
#include <string>
#include <string_view>

namespace mejm {

struct Recorder {
    // Recording levels.
    enum Level { e_NONE = 0, e_CALLS = 2, e_TIMING = 3 };

    static constexpr int k_MAX_CONTROL_FILE_SIZE = 4096;

    // What a control file holds.
    struct ControlFile {
        int         count = 0;
        std::string word;
    };

    // Reads a count (optional sign, decimal digits, after optional white
    // space) and then one white-space-delimited word from `text`; what
    // follows is ignored.  0, or -1 (logged) when the count is missing or
    // does not fit an int, or no word follows.
    static int parseControlFile(ControlFile *result, std::string_view text);

    // Reads the file `path` (at most `k_MAX_CONTROL_FILE_SIZE` bytes) and
    // parses it: 0; -1 when there is no file (not logged: the usual case)
    // or it is a symbolic link, no regular file or cannot be read (logged);
    // -2 (logged) when it is larger; else the parse's result.
    static int readControlFile(ControlFile *result, const std::string &path);

    // Counts one run down: a count of 1 deletes the file (an empty
    // directory at that path is removed as a directory; a link is removed
    // itself), a larger count rewrites it as the count less one, a blank
    // and the word; 0 or less leaves it alone.  The rewrite writes a new
    // file beside `path` and renames it over it (keeping a regular file's
    // permissions), so a link at `path` is replaced, never written
    // through.  0, or -1 (logged, the file unchanged) when the file could
    // not be deleted or written.
    static int advanceControlFile(const std::string &path,
                                  const ControlFile &control);

    // The name of the control file of `application`: its ASCII letters
    // lower-cased, then ".merecord".
    static std::string controlFileName(std::string_view application);

    // Whether `application` can name a file in the recording directory:
    // not empty, not "." or "..", no '/' and no NUL.
    static bool isSafeApplicationName(std::string_view application);

    // The level `options` selects, compared as a whole word without ASCII
    // case: "debug" 2 (and sets `*debug`), "serialization" 2 and
    // "profiling" 3 (both clear `*debug`); anything else 0, `*debug`
    // unchanged.
    static int levelForOptions(std::string_view options, bool *debug);

    // "YYYYMMDD-HHMMSS" of `time` in the machine's local time zone.
    static std::string stamp(std::time_t time);

    // "tla:mearchive-" (`tla`) or "konx:mearchive-", `application`
    // unchanged, "-", `stamp(time)`, ".mearch".
    static std::string archiveName(bool             tla,
                                   std::string_view application,
                                   std::time_t      time);

    // Splits `name` at its first colon: `*tag` up to and including it
    // (empty without colon), `*file` the rest (or all of it).
    static void splitArchiveName(std::string      *tag,
                                 std::string      *file,
                                 std::string_view  name);

    // Sets `*path` to `directory` (may be empty: relative), then
    // "Timeline", then `file` as path components, and creates every
    // missing directory above the file.  0, or -1 (logged) when `file` is
    // empty, absolute or has a ".." component, when "Timeline", a folder
    // below it or the file itself is a symbolic link (nothing is created
    // then), or a directory cannot be made; `*path` then holds what was
    // built so far.
    static int buildTimelinePath(std::string      *path,
                                 std::string_view  directory,
                                 std::string_view  file);
};

}  // namespace mejm

#endif
