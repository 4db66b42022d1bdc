#ifndef INCLUDED_VIBU_FILEINFOUTIL
#define INCLUDED_VIBU_FILEINFOUTIL

// Small descriptions of files and of the machine for start-up lines and
// crash reports: the version of an executable file, the link time stored in
// an executable's header (or one already at hand) as date and time texts,
// and the user's temporary directory.
//
// The link time is read from the layout of a portable executable: the
// 64-byte DOS header, whose 32-bit little-endian word at offset 60 gives
// the offset of the NT headers (248 bytes, the time stamp at their offset
// 8).  Times are formatted in UTC with English month names, never in the
// locale.  ELF files carry no version resource, so `fileVersion` reports
// every file as having none.
//
// Thread safety: every function from any thread.
//
//   char date[12], time[9];
//   if (0 == vibu::FileInfoUtil::readLinkTime(date, time, path)) { ... }
//   std::string temp;
//   vibu::FileInfoUtil::tempPath(&temp);   // "/tmp/" unless $TMPDIR is set

#include <cstdint>
#include <string>

namespace vibu {

struct FileInfoUtil {
    // Sizes of the output buffers, terminator included.
    static constexpr int k_VERSION_SIZE = 32;
    static constexpr int k_DATE_SIZE = 12;
    static constexpr int k_TIME_SIZE = 9;

    // The longest temporary path `tempPath` gives.
    static constexpr int k_MAX_TEMP_PATH = 261;

    // Writes the version of the executable `fileName` into `version` (32
    // characters) and returns 0; returns -1 when the file has no version
    // resource, which is the case of every file on this platform (the
    // buffer is then left as it was).
    static int fileVersion(char *version, const char *fileName);

    // Reads the link time stamp from the header of the executable
    // `fileName` and writes it with `formatLinkTime`; returns 0.  Returns 1
    // when the file cannot be opened, 2 when its first 64 bytes cannot be
    // read, 3 when the position of its NT headers cannot be reached (a
    // negative offset), 4 when 248 bytes cannot be read there (also when
    // the offset lies past the end).  The buffers are written only on
    // success; the file is closed on every path.
    static int readLinkTime(char *date, char *time, const char *fileName);

    // Writes `timeStamp` (seconds since 1970-01-01 00:00:00 UTC) as the
    // date "Mmm dd yyyy" ("%s %02d %d", English three-letter month) into
    // `date` (12 characters) and as "hh:mm:ss" into `time` (9 characters).
    static void formatLinkTime(char *date, char *time, std::uint32_t timeStamp);

    // Stores the user's temporary directory, always ending in '/', in
    // `*path` and returns 0: $TMPDIR when it is set and not empty, else
    // "/tmp/".  Returns 1 and leaves `*path` unchanged when that path is
    // shorter than 2 or longer than 261 characters.
    static int tempPath(std::string *path);
};

}  // namespace vibu

#endif
