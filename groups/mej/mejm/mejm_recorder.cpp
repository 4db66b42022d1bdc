/*
 * Reads and counts down a small control file, and works out the names and paths of recording
 * archives. readControlFile loads the bytes and hands them to parseControlFile; the caller passes
 * the resulting ControlFile on to advanceControlFile, which deletes or rewrites the file from
 * those values without reading it again, so both must concern the same path. The word can go to
 * levelForOptions. For archives, archiveName embeds stamp, splitArchiveName takes the tag off
 * again, and buildTimelinePath turns a file part into a path whose folders exist. The functions
 * share no state.
 */
#include <mejm_recorder.h>

#include <kems_filesystemutil.h>
#include <kems_pathutil.h>

#include <kivl_log.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mejm {
namespace {

KIVL_LOG_SET_CATEGORY("MEJM.RECORDER");

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'
        || c == '\f';
}

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Only text is lowered, so word must already be lower-case or it can never match.
bool equalsIgnoringCase(std::string_view text, std::string_view word)
{
    if (text.size() != word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lowered(text[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

void skipSpace(std::string_view text, std::size_t *at)
{
    while (*at < text.size() && isSpace(text[*at])) {
        ++*at;
    }
}

bool isSymbolicLink(const std::string &path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Whether `path`, or one of its leading parts longer than `from` bytes, is
// a symbolic link; parts that do not exist yet are none.
bool leadsThroughLink(const std::string &path, std::size_t from)
{
    // The scan tests the prefix before each separator, and the final return tests the whole path.
    // For "/r/Timeline/x" with from 3 it looks at "/r/Timeline" and then "/r/Timeline/x", but not
    // at "/r".
    for (std::size_t end = from; end < path.size(); ++end) {
        // A prefix ending in '/' would resolve a link it ends with.
        if (path[end] == '/' && end > 0 && path[end - 1] != '/'
            && isSymbolicLink(path.substr(0, end))) {
            return true;
        }
    }
    return isSymbolicLink(path);
}

bool writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    // write may take only part of the bytes, so the loop resumes at done. A result of 0 counts as
    // failure, because retrying it could loop forever.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Replaces the file at `path` by one holding `text`: written beside it
// under a fresh name (created exclusively, so never through a link) and
// renamed over it, so that a link at `path` is replaced, not followed.  A
// regular file's permissions are kept.  0, or -1 with nothing changed.
int replaceFile(const std::string &path, const std::string &text)
{
    struct stat old;
    // old is filled in only when lstat succeeds, so its mode may be read only under keepMode.
    const bool  keepMode = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // mkostemp overwrites the six X characters in place, so temporary then holds the real name for
    // rename and unlink. Being in the same folder keeps both names on one file system, which
    // rename needs.
    std::string temporary = path + ".XXXXXX";
    const int   fd        = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    bool ok = writeAll(fd, text);
    // mkostemp creates the file with mode 0600. The old mode is put on before the rename, so path
    // never shows the new text under the wrong permissions.
    ok      = ok && (!keepMode || ::fchmod(fd, old.st_mode & 07777) == 0);
    // close stands first so that the descriptor is released even after an earlier failure; its own
    // error also counts, as a write error may surface only here.
    ok      = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return -1;
    }
    return 0;
}

}  // close unnamed namespace

// Stores into result only after every check has passed, so a refused text leaves it as it was. "3
// debug" gives count 3 and word "debug"; "3debug" gives the same, since the blank between them is
// optional.
int Recorder::parseControlFile(ControlFile *result, std::string_view text)
{
    std::size_t at = 0;
    skipSpace(text, &at);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    const std::size_t digits = at;
    long long         count  = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        count = count * 10 + (text[at] - '0');
        // The bound is one above INT_MAX so that "-2147483648" gets through. Testing after each
        // digit also keeps count far below the long long limit, however many digits follow.
        if (count > static_cast<long long>(INT_MAX) + 1) {
            KIVL_LOGF_WARN("Recorder control file: count out of range");
            return -1;
        }
        ++at;
    }
    if (at == digits) {
        KIVL_LOGF_WARN("Recorder control file: no count");
        return -1;
    }
    if (negative) {
        count = -count;
    }
    // Only positive 2147483648 is caught here; its negative is INT_MIN and fits.
    if (count > INT_MAX) {
        KIVL_LOGF_WARN("Recorder control file: count out of range");
        return -1;
    }
    skipSpace(text, &at);
    const std::size_t wordStart = at;
    while (at < text.size() && !isSpace(text[at])) {
        ++at;
    }
    if (at == wordStart) {
        KIVL_LOGF_WARN("Recorder control file: no option word");
        return -1;
    }
    result->count = int(count);
    result->word.assign(text.substr(wordStart, at - wordStart));
    return 0;
}

int Recorder::readControlFile(ControlFile *result, const std::string &path)
{
    // A link could lead the rewrite out of the recording folder, and a pipe
    // or device would block the reader or never end: neither is opened as
    // one (the link) nor waited on (the rest).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return -1;
        }
        // O_NOFOLLOW makes open fail with ELOOP when the last part of path is a link; links in the
        // leading folders are still followed.
        if (errno == ELOOP) {
            KIVL_LOGF_WARN("Recorder control file '%s' is a symbolic link",
                           path.c_str());
            return -1;
        }
        KIVL_LOGF_WARN("Recorder control file '%s' cannot be read",
                       path.c_str());
        return -1;
    }
    struct stat status;
    // fstat asks about the descriptor already open, so the object checked is the one read below,
    // even if path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        KIVL_LOGF_WARN("Recorder control file '%s' is not a regular file",
                       path.c_str());
        return -1;
    }
    // One byte more than the limit tells a full file from an oversized one: 4096 bytes pass, while
    // a longer file fills all 4097 and is refused without reading the rest.
    std::string text(k_MAX_CONTROL_FILE_SIZE + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t n = ::read(fd, text.data() + length, text.size() - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            KIVL_LOGF_WARN("Recorder control file '%s' cannot be read",
                           path.c_str());
            return -1;
        }
        if (n == 0) {
            break;
        }
        length += std::size_t(n);
    }
    ::close(fd);
    // Drops the unused NUL filling. NUL is not white space to the parser, so a file holding just
    // "3" would otherwise seem to have a word.
    text.resize(length);
    if (text.size() > std::size_t(k_MAX_CONTROL_FILE_SIZE)) {
        KIVL_LOGF_WARN("Recorder control file '%s' is larger than %d bytes",
                       path.c_str(), k_MAX_CONTROL_FILE_SIZE);
        return -2;
    }
    return parseControlFile(result, text);
}

int Recorder::advanceControlFile(const std::string &path,
                                 const ControlFile &control)
{
    // The last run removes the file instead of writing a count of 0.
    if (control.count == 1) {
        const int rc = kems::FilesystemUtil::isDirectory(path)
                           ? kems::FilesystemUtil::removeEmptyDirectory(path)
                           : kems::FilesystemUtil::removeFile(path);
        if (rc) {
            KIVL_LOGF_ERROR("Unable to delete recorder control file '%s'",
                            path.c_str());
            return -1;
        }
        return 0;
    }
    if (control.count > 1) {
        // "3 debug" becomes "2 debug". Anything that followed the word in the old file is lost, as
        // ControlFile does not carry it.
        const std::string text =
            std::to_string(control.count - 1) + ' ' + control.word;
        if (replaceFile(path, text)) {
            KIVL_LOGF_ERROR("Unable to rewrite recorder control file '%s'",
                            path.c_str());
            return -1;
        }
    }
    return 0;
}

std::string Recorder::controlFileName(std::string_view application)
{
    std::string name;
    // The 9 is the length of ".merecord".
    name.reserve(application.size() + 9);
    for (char c : application) {
        name += lowered(c);
    }
    name += ".merecord";
    return name;
}

// controlFileName does not make this check itself, so a caller has to make it before using the
// name in a path.
bool Recorder::isSafeApplicationName(std::string_view application)
{
    return !application.empty() && application != "." && application != ".."
        && application.find('/') == std::string_view::npos
        && application.find('\0') == std::string_view::npos;
}

int Recorder::levelForOptions(std::string_view options, bool *debug)
{
    if (equalsIgnoringCase(options, "debug")) {
        *debug = true;
        return e_CALLS;
    }
    if (equalsIgnoringCase(options, "serialization")) {
        *debug = false;
        return e_CALLS;
    }
    if (equalsIgnoringCase(options, "profiling")) {
        *debug = false;
        return e_TIMING;
    }
    return e_NONE;
}

std::string Recorder::stamp(std::time_t time)
{
    // Zeroed so that the formatting below reads defined values even when the conversion fails; a
    // failure is logged but still yields a string.
    std::tm local = {};
    if (!::localtime_r(&time, &local)) {
        KIVL_LOGF_WARN("Recorder: local time of %lld unknown",
                       static_cast<long long>(time));
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string Recorder::archiveName(bool             tla,
                                  std::string_view application,
                                  std::time_t      time)
{
    std::string name(tla ? "tla:mearchive-" : "konx:mearchive-");
    name += application;
    name += '-';
    name += stamp(time);
    name += ".mearch";
    return name;
}

// The first colon decides, so a colon inside the application name stays in the file part:
// "tla:mearchive-a:b" splits into "tla:" and "mearchive-a:b". name must not view the string behind
// tag, which is overwritten before file is assigned.
void Recorder::splitArchiveName(std::string     *tag,
                                std::string     *file,
                                std::string_view name)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
        tag->clear();
        file->assign(name);
        return;
    }
    tag->assign(name.substr(0, colon + 1));
    file->assign(name.substr(colon + 1));
}

int Recorder::buildTimelinePath(std::string     *path,
                                std::string_view directory,
                                std::string_view file)
{
    path->assign(directory);
    // Remembers where the caller's directory ends, so that the link check can leave that directory
    // itself out.
    const std::size_t below = path->size();
    if (kems::PathUtil::appendIfValid(path, "Timeline")) {
        KIVL_LOGF_ERROR("Recorder: bad recording directory");
        return -1;
    }
    // The file part comes from the script: it must stay under Timeline.
    for (std::size_t start = 0; start <= file.size();) {
        std::size_t end = file.find('/', start);
        if (end == std::string_view::npos) {
            end = file.size();
        }
        // Compares whole components: "a/../b" is refused at its second one, while "a..b" passes.
        if (file.substr(start, end - start) == "..") {
            KIVL_LOGF_ERROR("Recorder: archive name leaves the Timeline folder");
            return -1;
        }
        start = end + 1;
    }
    // An embedded NUL would cut c_str() short, and the link check would then look at another path
    // than the one held in the string.
    if (file.empty() || file.find('\0') != std::string_view::npos
        || kems::PathUtil::appendIfValid(path, file)) {
        KIVL_LOGF_ERROR("Recorder: archive file name refused");
        return -1;
    }
    // A link below the recording directory (planted there, it is outside
    // input) would make the archive land elsewhere: checked before anything
    // is created through it.
    if (leadsThroughLink(*path, below + 1)) {
        KIVL_LOGF_ERROR("Recorder: the archive path '%s' leads through a "
                        "symbolic link",
                        path->c_str());
        return -1;
    }
    if (kems::FilesystemUtil::createDirectories(*path, false)) {
        KIVL_LOGF_ERROR("Recorder: unable to create the folders of '%s'",
                        path->c_str());
        return -1;
    }
    return 0;
}

}  // namespace mejm
