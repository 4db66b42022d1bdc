/*
 * Reads the target of a symbolic link, by default the one naming the running executable, and
 * builds paths relative to that executable's folder. The public overloads share one template that
 * retries with larger buffers and checks the bytes as UTF-8. Building a path reads the link first,
 * then removes the leaf and appends through `PathUtil`.
 */
#include <kems_processutil.h>

#include <kems_pathutil.h>

#include <kemb_utf8util.h>
#include <kemma_localsequentialallocator.h>
#include <kyrs_log.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <unistd.h>

namespace kems {
namespace {

const char *const k_SELF_LINK = "/proc/self/exe";

// Reads the link with buffers of 260, 520 and 1040 bytes, the first from the
// stack, until the target fits with room to spare.
template <class STRING>
int readLink(STRING *result, const char *linkPath)
{
    kemma::LocalSequentialAllocator<261> scratch;
    for (int size = 260;; size *= 2) {
        char *buffer = static_cast<char *>(scratch.allocate(size));
        // `readlink` adds no terminating null and cuts a long target without an error, so a
        // completely full buffer may hold only part of it.
        const ssize_t length = ::readlink(linkPath, buffer, size);
        if (length < 0) {
            // Saved first, because the calls that follow may change `errno`.
            const int error = errno;
            kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__,
                                    __LINE__,
                                    "cannot read the link '%s': %s",
                                    linkPath, std::strerror(error));
            return 1;
        }
        // A target of 259 bytes is accepted in the first round; one of 260 goes on to the 520-byte
        // buffer.
        if (length < size) {
            const std::string_view path(buffer, std::size_t(length));
            result->assign(path.data(), path.size());
            // Checked after the assignment, so the caller has the bytes even when 1 is returned.
            return kemb::Utf8Util::isValid(path) ? 0 : 1;
        }
        if (size >= ProcessUtil::k_MAX_PATH_BUFFER) {
            return -1;   // the target filled the largest buffer
        }
    }
}

}  // close unnamed namespace

int ProcessUtil::executablePath(std::string *result)
{
    return readLink(result, k_SELF_LINK);
}

int ProcessUtil::executablePath(std::pmr::string *result)
{
    return readLink(result, k_SELF_LINK);
}

int ProcessUtil::pathFromLink(std::string *result, const char *linkPath)
{
    return readLink(result, linkPath);
}

int ProcessUtil::pathFromLink(std::pmr::string *result, const char *linkPath)
{
    return readLink(result, linkPath);
}

int ProcessUtil::pathBesideExecutable(std::string      *result,
                                      std::string_view  relativePath)
{
    // Built in a local string, so `*result` stays unchanged on every failing return.
    std::string path;
    const int   rc = executablePath(&path);
    if (0 != rc) {
        return rc;
    }
    PathUtil::popLeaf(&path);   // an executable's path always has a leaf
    if (0 != PathUtil::appendIfRelative(&path, relativePath)) {
        kyrs::Log::logFormatted(kyrs::LogSeverity::e_ERROR, __FILE__, __LINE__,
                                "'%.*s' is not a relative path",
                                int(relativePath.size()), relativePath.data());
        return -1;
    }
    *result = std::move(path);
    return 0;
}

}  // namespace kems
