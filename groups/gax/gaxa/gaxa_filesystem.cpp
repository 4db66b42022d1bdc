/*
 * Gives scripts file system access: path handling, queries, whole-file text reads and writes,
 * blobs and streams. Most functions are static and bound without a receiver; mapToBlob, readToBlob
 * and openStream are bound to the object because they need its allocator and object factory. Text
 * results are built in the call's arena. A process-wide table counts the live mapped views of each
 * file, and opens that would truncate go through openFile, which consults that table. Descriptors
 * pass from the opening function to a stream buffer or a mapping record, which then closes them.
 */
#include <gaxa_filesystem.h>

#include <gaxa_applicationadapter.h>
#include <gaxa_blob.h>
#include <gaxa_streambuffer.h>

#include <gaxp_application.h>

#include <zuki_factoryutil.h>
#include <zuki_objectfactory.h>
#include <zukp_scriptobject.h>
#include <zukt_blueprint.h>
#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_callutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_inblobstreambuf.h>
#include <kuwb_outblobstreambuf.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kems_fdstreambuf.h>
#include <kems_pathutil.h>
#include <kemt_datetime.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.FILESYSTEM");

typedef kems::FilesystemUtil Fs;
typedef kems::PathUtil       Path;

const char k_PUT_FAILED[] = "Failed to write to the stream buffer";

// Scripts' strings hold at most this many bytes.
const std::size_t k_MAX_STRING = INT_MAX;

// The files this process maps through `mapToBlob`, by device and inode,
// with their number of live views.  A file is never truncated through this
// class while it is mapped: reading a view past the new end would raise
// SIGBUS.  Views go on any thread, hence the lock.
class MappedFiles {
  public:
    // Device and inode identify the file itself, so a hard link, a symbolic link or a new name
    // after a rename leads to the same entry.
    typedef std::pair<dev_t, ino_t> Key;

    static MappedFiles &instance()
    {
        static MappedFiles *files = new MappedFiles;  // never destroyed:
        return *files;  // views may outlive static destruction
    }

    // A first view creates the entry at zero and raises it to one; a second view of the same file
    // makes it two.
    void add(const Key &key)
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        ++d_views[key];
    }

    void remove(const Key &key)
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        auto found = d_views.find(key);
        // The entry goes when its count reaches zero, so that being present in the map means
        // having a live view. With two views, the first removal leaves one and the second erases.
        // An unknown key is ignored.
        if (found != d_views.end() && --found->second == 0) {
            d_views.erase(found);
        }
    }

    // Whether the file at `path` (links followed) has a live view.
    bool isMapped(std::string_view path)
    {
        struct stat status;
        // A path with an embedded null would be cut short by c_str and could name a different
        // file, so it is answered as not mapped. So is a path that stat cannot resolve, such as a
        // file about to be created.
        if (path.find('\0') != std::string_view::npos
            || 0 != ::stat(std::string(path).c_str(), &status)) {
            return false;
        }
        // Taken only after stat, so that other threads do not wait on the file system for the
        // table.
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_views.count(Key(status.st_dev, status.st_ino)) != 0;
    }

  private:
    std::mutex         d_mutex;
    std::map<Key, int> d_views;
};

// One mapped view of a file and the descriptor behind it, shared by the
// blob buffers over the view; the last owner to go unmaps and closes, on
// whatever thread that is.
class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile &)            = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    ~MappedFile()
    {
        // A record that was never filled owns nothing and must release nothing.
        if (d_descriptor != Fs::k_INVALID_FD) {
            Fs::unmap(d_address_p, std::size_t(d_size));
            Fs::close(d_descriptor);  // a failed close changes nothing
            if (d_registered) {
                // Comes after the unmapping: leaving the table earlier would allow a truncation
                // while the view could still be read.
                MappedFiles::instance().remove(d_key);
            }
        }
    }

    // Takes over `descriptor` and the view of `size` bytes at `address`.
    void fill(Fs::FileDescriptor descriptor, void *address, int size)
    {
        // Stored before the table is touched, because adding an entry may throw; the destructor
        // then still unmaps and closes.
        d_descriptor = descriptor;
        d_address_p  = address;
        d_size       = size;
        struct stat status;
        // Asks the descriptor, not the path, so the key is that of the file actually mapped even
        // if the path has since come to name another. If this fails the view stays out of the
        // table, and the flag keeps the destructor from removing an entry that was not added.
        if (0 == ::fstat(descriptor, &status)) {
            d_key        = MappedFiles::Key(status.st_dev, status.st_ino);
            d_registered = true;
            MappedFiles::instance().add(d_key);
        }
    }

    char *address() const { return static_cast<char *>(d_address_p); }

  private:
    Fs::FileDescriptor d_descriptor = Fs::k_INVALID_FD;
    void              *d_address_p  = nullptr;
    int                d_size       = 0;
    MappedFiles::Key   d_key{};
    bool               d_registered = false;
};

// `Fs::open`, except that a file mapped by `mapToBlob` is not opened for
// truncation (refused as an unopenable file is).
Fs::FileDescriptor openFile(std::string_view       path,
                            Fs::FileOpenPolicy     open,
                            Fs::FileIOPolicy       io,
                            Fs::FileTruncatePolicy truncate)
{
    // Checked before the open, since the open itself would cut the file. Opens that keep the
    // content pass through even for a mapped file.
    if (truncate == Fs::e_TRUNCATE && MappedFiles::instance().isMapped(path)) {
        KIVL_LOG_WARN << "Not truncated: '" << path << "' is mapped";
        return Fs::k_INVALID_FD;
    }
    return Fs::open(path, open, io, truncate);
}

// Records the error in the call context only. The caller must still return, with a null result
// where it has one.
void setUnspecified(zukt::CallContext *context, std::string_view message)
{
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, message);
}

// "<before>'<quoted>'<after>", the usual shape of a message that quotes
// script text.
std::string quoted(std::string_view before,
                   std::string_view text,
                   std::string_view after)
{
    std::string message;
    // The two extra bytes are for the quote marks.
    message.reserve(before.size() + text.size() + after.size() + 2);
    message.append(before).append(1, '\'').append(text).append(1, '\'');
    message.append(after);
    return message;
}

// A string in the call's arena, which outlives the result datum that
// refers to it; the arena takes its memory back whole, so it is never
// destroyed.
std::pmr::string *arenaString(zukt::CallContext *context)
{
    void *memory = context->allocator()->allocate(sizeof(std::pmr::string));
    // The string is given the arena too, so that its characters live as long as the string object
    // does. With the default allocator they would leak, as no destructor runs.
    return new (memory) std::pmr::string(context->allocator());
}

kemd::Datum stringRef(zukt::CallContext *context, const std::pmr::string *s)
{
    // Refers to the characters without copying them, so the string must not be changed or freed
    // afterwards. Strings from arenaString meet this.
    return kemd::Datum::createStringRef(*s, context->allocator());
}

kemd::Datum stringArray(zukt::CallContext                         *context,
                        const std::pmr::vector<std::pmr::string>  &strings)
{
    kyrma::Allocator       *allocator = context->allocator();
    kemd::DatumArrayBuilder builder(int(strings.size()), allocator);
    for (const std::pmr::string &s : strings) {
        // Each element is copied into the call's allocator, so the caller's vector may be a local
        // that ends with the function.
        const kemd::Datum element = kemd::Datum::copyString(s, allocator);
        builder.append(&element, 1);
    }
    return builder.commit();
}

// ASCII letters compared without regard to case, the texts whole.
bool sameCaseless(std::string_view text, std::string_view lowerName)
{
    // Only the first text is folded to lower case; the second must already be lower case or its
    // capitals can never match. "Open" matches "open", while "open " fails on length.
    if (text.size() != lowerName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != lowerName[i]) {
            return false;
        }
    }
    return true;
}

// One entry of a policy table: the spelling scripts may use, in any case, and the value it stands
// for.
template <class ENUM>
struct PolicyName {
    const char *d_name;  // lower case
    ENUM        d_value;
};

template <class ENUM, std::size_t N>
int parsePolicy(zukt::CallContext      *context,
                ENUM                   *result,
                std::string_view        text,
                const PolicyName<ENUM> (&names)[N],
                std::string_view        enumName,
                std::string_view        expected)
{
    // A linear search over a fixed table, whose size N is deduced from the array. On a match it
    // returns 0; otherwise it sets an error, returns 1 and leaves the result untouched, so callers
    // must not read it then.
    for (const PolicyName<ENUM> &entry : names) {
        if (sameCaseless(text, entry.d_name)) {
            *result = entry.d_value;
            return 0;
        }
    }
    std::string message("Unexpected ");
    message.append(enumName);
    // For an open policy of "foo" the message begins: Unexpected FileOpenPolicy 'foo'.  Expected
    // one of: 'OPEN', 'CREATE', 'OPEN_OR_CREATE'.
    message.append(quoted(" ", text, ".  Expected one of: "));
    message.append(expected);
    setUnspecified(context, message);
    return 1;
}

// Reads the whole of `in` into `*target` (at most `k_MAX_STRING` bytes);
// false when the content is longer.
bool readAll(std::pmr::string *target, std::streambuf *in)
{
    // One byte past the longest string tells that there is more.
    const std::size_t k_STEP  = 65536;
    const std::size_t k_LIMIT = k_MAX_STRING + 1;
    std::size_t       used    = 0;
    while (used < k_LIMIT) {
        // Makes room for at least one step before reading, except near the limit. The size starts
        // at 65536 and doubles as it fills, to 131072 and so on, so the number of reallocations
        // stays small; it is capped at the limit.
        if (target->size() - used < k_STEP) {
            target->resize(std::min(
                std::max(target->size() * 2, used + k_STEP), k_LIMIT));
        }
        const std::streamsize n =
            in->sgetn(&(*target)[used], std::streamsize(target->size() - used));
        // A short read is not taken as the end; only a read that yields nothing ends the loop.
        if (n <= 0) {
            break;
        }
        used += std::size_t(n);
    }
    // Reaching the limit means there was at least one byte too many. The content is then dropped
    // whole, not cut, and its memory is given up.
    if (used > k_MAX_STRING) {
        target->clear();
        target->shrink_to_fit();
        return false;
    }
    // Cuts off the unused tail that the growth steps added.
    target->resize(used);
    return true;
}

// The text content of the open file `descriptor` (closed here) from
// `offset` (bytes from its start), or the empty string.
kemd::Datum readText(zukt::CallContext  *context,
                     Fs::FileDescriptor  descriptor,
                     std::int64_t        offset,
                     std::string_view    path)
{
    std::pmr::string *text = arenaString(context);
    // Made before the seek, so that the buffer closes the descriptor on each way out, including
    // the early return.
    kems::FdStreamBuf in(descriptor, false, true, false);
    // Offset zero skips the seek, so reading from the start does not depend on the file being
    // seekable.
    if (offset != 0
        && in.pubseekpos(offset, std::ios_base::in) == std::streampos(-1)) {
        return stringRef(context, text);
    }
    if (!readAll(text, &in)) {
        KIVL_LOG_WARN << "Not read: the text of '" << path
                      << "' exceeds the longest script string";
    }
    return stringRef(context, text);
}

// Writes `text` through a text-mode stream buffer over `descriptor`
// (closed here); logs what could not be written.
void writeText(Fs::FileDescriptor descriptor,
               std::string_view   text,
               std::string_view   path)
{
    kems::FdStreamBuf out(descriptor, true, true, false);
    std::size_t       written = 0;
    while (written < text.size()) {
        // Caps each call at INT_MAX bytes. A text of 3000000000 bytes would go as 2147483647 and
        // then 852516353.
        const std::size_t chunk = std::min<std::size_t>(text.size() - written,
                                                        INT_MAX);
        const std::streamsize n =
            out.sputn(text.data() + written, std::streamsize(chunk));
        written += std::size_t(n > 0 ? n : 0);
        // A short or negative count ends the loop. A negative one is not added to the total above,
        // and converted to an unsigned type it differs from the chunk.
        if (std::size_t(n) != chunk) {
            break;
        }
    }
    // The buffer may have accepted bytes it has not yet passed on, so the flush is checked as well
    // as the count. It is done here because a failure in the destructor could not be reported.
    if (out.pubsync() != 0 || written != text.size()) {
        KIVL_LOG_WARN << "Failed to write to '" << path << "': "
                      << written << " of " << text.size() << " bytes taken";
    }
}

// The free functions' script binding: no 'this' looked at.
template <class CALLABLE>
zukt::NativeFunction freeFunction(CALLABLE callable)
{
    // The receiver is ignored, so a script may take such a function off the object and call it
    // alone. Only functions that need no instance state may be bound this way.
    return [callable](zukp::ScriptObject *, zukt::CallContext *context,
                      const zukt::CallArgs &arguments) {
        return zuku::CallUtil::invokeFunction(callable, context, arguments);
    };
}

}  // close unnamed namespace

// ---- creation

FileSystem::FileSystem(zukp::Engine              *engine,
                       zukp::DisposablesRegistry *registry,
                       const zuki::ObjectFactory *objectFactory,
                       kyrma::Allocator          *basicAllocator)
: AdaptedObject(engine, registry, basicAllocator)
, d_objectFactory_p(objectFactory)
{
}

kyrma::ManagedPtr<zukp::ScriptObject> FileSystem::create(
                                   zukp::Engine              *engine,
                                   kyrma::Allocator          *allocator,
                                   zukp::DisposablesRegistry *registry,
                                   const zuki::ObjectFactory *objectFactory)
{
    // The allocator serves twice: it provides the memory of the object, and it is handed to the
    // constructor for what the object allocates itself.
    return zuki::FactoryUtil::create(
        engine, kyrma::ManagedPtrUtil::make<FileSystem>(
                    allocator, engine, registry, objectFactory, allocator));
}

void FileSystem::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName("FileSystem");
    blueprint->addMethod("exists", freeFunction(&FileSystem::exists));
    blueprint->addMethod("getBasename", freeFunction(&FileSystem::getBasename));
    blueprint->addMethod("getDirname", freeFunction(&FileSystem::getDirname));
    blueprint->addMethod("glob", freeFunction(&FileSystem::glob));
    blueprint->addMethod("join", freeFunction(&FileSystem::join));
    blueprint->addMethod("split", freeFunction(&FileSystem::split));
    blueprint->addMethod("isFile", freeFunction(&FileSystem::isFile));
    blueprint->addMethod("isFileFollowLink",
                         freeFunction(&FileSystem::isFileFollowLink));
    blueprint->addMethod("isDir", freeFunction(&FileSystem::isDir));
    blueprint->addMethod("isAbsPath", freeFunction(&FileSystem::isAbsPath));
    blueprint->addMethod("isHidden", freeFunction(&FileSystem::isHidden));
    blueprint->addMethod("mTime", freeFunction(&FileSystem::mTime));
    blueprint->addMethod("getFileSize", freeFunction(&FileSystem::getFileSize));
    blueprint->addMethod("read", freeFunction(&FileSystem::read));
    blueprint->addMethod("readFromOffset",
                         freeFunction(&FileSystem::readFromOffset));
    blueprint->addMethod("createDirs", freeFunction(&FileSystem::createDirs));
    blueprint->addMethod("removeFile", freeFunction(&FileSystem::removeFile));
    blueprint->addMethod("removeDir", freeFunction(&FileSystem::removeDir));
    blueprint->addMethod("write", freeFunction(&FileSystem::write));
    blueprint->addMethod("append", freeFunction(&FileSystem::append));
    blueprint->addMethod("findMatchingPaths",
                         freeFunction(&FileSystem::findMatchingPaths));
    blueprint->addMethod("getWorkingDirectory",
                         freeFunction(&FileSystem::getWorkingDirectory));
    blueprint->addMethod("writeFromBlob",
                         freeFunction(&FileSystem::writeFromBlob));
    // These three use instance state, such as the object factory and the allocator, so they need a
    // receiver and cannot go through freeFunction.
    blueprint->addMethod("mapToBlob", bindMethod(&FileSystem::mapToBlob));
    blueprint->addMethod("readToBlob", bindMethod(&FileSystem::readToBlob));
    blueprint->addMethod("openStream", bindMethod(&FileSystem::openStream));
}

// ---- policies

int FileSystem::parseOpenPolicy(zukt::CallContext *context,
                                FileOpenPolicy    *result,
                                std::string_view   text)
{
    // The names must be lower case for parsePolicy to match them, though the error text shows them
    // in capitals. A new policy must be added in both places.
    static const PolicyName<FileOpenPolicy> k_NAMES[] = {
        {"open", Fs::e_OPEN},
        {"create", Fs::e_CREATE},
        {"open_or_create", Fs::e_OPEN_OR_CREATE}};
    return parsePolicy(context, result, text, k_NAMES, "FileOpenPolicy",
                       "'OPEN', 'CREATE', 'OPEN_OR_CREATE'.");
}

int FileSystem::parseIOPolicy(zukt::CallContext *context,
                              FileIOPolicy      *result,
                              std::string_view   text)
{
    static const PolicyName<FileIOPolicy> k_NAMES[] = {
        {"read_only", Fs::e_READ_ONLY},
        {"write_only", Fs::e_WRITE_ONLY},
        {"append_only", Fs::e_APPEND_ONLY},
        {"read_write", Fs::e_READ_WRITE},
        {"read_append", Fs::e_READ_APPEND}};
    return parsePolicy(context, result, text, k_NAMES, "FileIOPolicy",
                       "'READ_ONLY', 'WRITE_ONLY', 'APPEND_ONLY', "
                       "'READ_WRITE', 'READ_APPEND'.");
}

int FileSystem::parseTruncatePolicy(zukt::CallContext  *context,
                                    FileTruncatePolicy *result,
                                    std::string_view    text)
{
    static const PolicyName<FileTruncatePolicy> k_NAMES[] = {
        {"truncate", Fs::e_TRUNCATE}, {"keep", Fs::e_KEEP}};
    return parsePolicy(context, result, text, k_NAMES, "FileTruncatePolicy",
                       "'TRUNCATE', 'KEEP'.");
}

// ---- path arithmetic

void FileSystem::splitPath(std::pmr::vector<std::pmr::string> *result,
                           std::string_view                     path)
{
    // Remembers where this call's entries begin, so that the final reversal leaves entries already
    // in the result in place.
    const std::size_t first = result->size();
    std::pmr::string  rest(path, result->get_allocator());
    std::pmr::string  leaf(result->get_allocator());
    // Takes the last component off until none is left, which yields them back to front. For
    // "/usr/lib" that is "lib", "usr" and then the root "/", reversed into "/", "usr", "lib".
    while (0 == Path::getLeaf(rest, &leaf)) {
        result->push_back(leaf);
        Path::popLeaf(&rest);
    }
    if (!rest.empty()) {
        result->push_back(rest);  // the root
    }
    std::reverse(result->begin() + std::ptrdiff_t(first), result->end());
}

int FileSystem::joinPaths(std::pmr::string                         *result,
                          const std::pmr::vector<std::pmr::string> &parts)
{
    result->clear();
    if (parts.empty()) {
        return 0;
    }
    result->assign(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string_view part(parts[i]);
        // An absolute part cannot follow another one. The index returned is at least 1, so it
        // cannot be confused with the 0 for success, and the result holds what was joined before
        // that part.
        if (Path::rootLength(part) != 0) {
            return int(i);
        }
        // Trailing separators go, never into the root.
        const std::size_t root = Path::rootLength(*result);
        // Strips separators from the right down to the root: "/a//" becomes "/a", while "/" stays
        // as it is because its end already equals the root length.
        std::size_t       end  = result->size();
        while (end > root && (*result)[end - 1] == Path::k_SEPARATOR) {
            --end;
        }
        result->erase(end);
        // The part loses its trailing separators too, so the joined path does not end in one when
        // several parts are given. A single part is kept exactly as written.
        while (!part.empty() && part.back() == Path::k_SEPARATOR) {
            part.remove_suffix(1);
        }
        Path::appendRaw(result, part);
    }
    return 0;
}

// ---- script functions

bool FileSystem::exists(std::string_view path)
{
    return Fs::exists(path);
}

kemd::Datum FileSystem::getBasename(zukt::CallContext *context,
                                    std::string_view   path)
{
    std::pmr::string *leaf = arenaString(context);
    Path::getLeaf(path, leaf);  // none: stays empty
    return stringRef(context, leaf);
}

kemd::Datum FileSystem::getDirname(zukt::CallContext *context,
                                   std::string_view   path)
{
    std::pmr::string *dirname = arenaString(context);
    Path::getDirname(path, dirname);  // no leaf: stays empty
    return stringRef(context, dirname);
}

kemd::Datum FileSystem::glob(zukt::CallContext *context,
                             std::string_view   pattern)
{
    return findMatchingPaths(context, pattern);
}

kemd::Datum FileSystem::join(zukt::CallContext                        *context,
                             const std::pmr::vector<std::pmr::string> &parts)
{
    std::pmr::string *joined = arenaString(context);
    const int         failed = joinPaths(joined, parts);
    if (failed) {
        // The partial result is part of the message: joining "a" and "/b" reports "Could not
        // append '/b' onto 'a'."
        setUnspecified(context,
                       quoted("Could not append ", parts[failed],
                              quoted(" onto ", *joined, ".")));
        return kemd::Datum::createNull();
    }
    return stringRef(context, joined);
}

kemd::Datum FileSystem::split(zukt::CallContext *context,
                              std::string_view   path)
{
    // May live on the stack of this call, since stringArray copies the elements.
    std::pmr::vector<std::pmr::string> parts(context->allocator());
    splitPath(&parts, path);
    return stringArray(context, parts);
}

bool FileSystem::isFile(std::string_view path)
{
    return Fs::isRegularFile(path);
}

bool FileSystem::isFileFollowLink(std::string_view path, std::optional<bool>)
{
    // Links are followed either way: the flag is read and has no effect.
    return isFile(path);
}

bool FileSystem::isDir(std::string_view path)
{
    return Fs::isDirectory(path);
}

bool FileSystem::isAbsPath(std::string_view path)
{
    // A path is absolute when it has a root, whether or not it exists; the file system is not
    // asked.
    return Path::rootLength(path) != 0;
}

bool FileSystem::isHidden(std::string_view path)
{
    std::string leaf;
    // The first character is looked at only when there is a leaf. This is a test of the name
    // alone, so ".git" counts as hidden even if no such file exists.
    return 0 == Path::getLeaf(path, &leaf) && leaf[0] == '.';
}

kemd::Datum FileSystem::mTime(zukt::CallContext *context,
                              std::string_view   path)
{
    kemt::Datetime modified;
    // Unlike the text reading functions, a failure here is raised as an error, because no time
    // value could stand for it.
    if (0 != Fs::getLastModificationTime(&modified, path)) {
        setUnspecified(context, quoted("Could not get mtime for ", path, "."));
        return kemd::Datum::createNull();
    }
    return kemd::Datum::createDatetime(modified, context->allocator());
}

kemd::Datum FileSystem::getFileSize(zukt::CallContext *context,
                                    std::string_view   path)
{
    // Passes on whatever size the utility returns and raises no error itself.
    return kemd::Datum::createInteger64(Fs::getFileSize(path),
                                        context->allocator());
}

kemd::Datum FileSystem::read(zukt::CallContext *context,
                             std::string_view   path)
{
    return readFromOffset(context, path, 0);
}

kemd::Datum FileSystem::readFromOffset(zukt::CallContext *context,
                                       std::string_view   path,
                                       std::int64_t       offset)
{
    // A negative offset would read from the start: it reads nothing.
    if (offset < 0) {
        return kemd::Datum::createStringRef("", 0, context->allocator());
    }
    const Fs::FileDescriptor descriptor =
                           Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY, Fs::e_KEEP);
    // A file that cannot be opened reads as empty text, without an error, so a script cannot tell
    // it from an empty file; readToBlob does raise one.
    if (descriptor == Fs::k_INVALID_FD) {
        return kemd::Datum::createStringRef("", 0, context->allocator());
    }
    return readText(context, descriptor, offset, path);
}

void FileSystem::createDirs(std::string_view path)
{
    Fs::createDirectories(path, true);
}

void FileSystem::removeFile(std::string_view path)
{
    // The status is not passed on, so a script that needs to know the outcome has to check with
    // exists.
    Fs::remove(path, false);
}

void FileSystem::removeDir(std::string_view path)
{
    Fs::remove(path, true);
}

void FileSystem::write(std::string_view path, std::string_view text)
{
    // Creates the file if needed and replaces its content. If the open fails, or is refused
    // because the file is mapped, nothing is written and no error reaches the script.
    const Fs::FileDescriptor descriptor = openFile(
               path, Fs::e_OPEN_OR_CREATE, Fs::e_WRITE_ONLY, Fs::e_TRUNCATE);
    if (descriptor != Fs::k_INVALID_FD) {
        writeText(descriptor, text, path);
    }
}

void FileSystem::append(std::string_view path, std::string_view text)
{
    // Opens existing files only, so appending to a missing file does nothing instead of creating
    // it. As the content is kept, the check for mapped files is not needed.
    const Fs::FileDescriptor descriptor =
                        Fs::open(path, Fs::e_OPEN, Fs::e_APPEND_ONLY, Fs::e_KEEP);
    if (descriptor != Fs::k_INVALID_FD) {
        writeText(descriptor, text, path);
    }
}

kemd::Datum FileSystem::findMatchingPaths(zukt::CallContext *context,
                                          std::string_view   pattern)
{
    std::pmr::vector<std::pmr::string> paths(context->allocator());
    // A negative count means failure. Paths gathered before it are dropped, so the script gets an
    // empty array and not a partial list.
    if (Fs::findMatchingPaths(&paths, pattern) < 0) {
        paths.clear();
    }
    return stringArray(context, paths);
}

kemd::Datum FileSystem::getWorkingDirectory(zukt::CallContext *context)
{
    std::pmr::string *directory = arenaString(context);
    // On failure any text left in the string is cleared, so that the script sees an empty string.
    if (Fs::getWorkingDirectory(directory) < 0) {
        directory->clear();
    }
    return stringRef(context, directory);
}

void FileSystem::writeFromBlob(zukt::CallContext *context,
                               Blob              *blob,
                               std::string_view   path)
{
    kuwb::InBlobStreamBuf    in(blob->data());
    // Writing a blob from mapToBlob back to its own file is refused here while the view lives;
    // truncating would cut away the very bytes about to be copied.
    const Fs::FileDescriptor descriptor = openFile(
               path, Fs::e_OPEN_OR_CREATE, Fs::e_WRITE_ONLY, Fs::e_TRUNCATE);
    if (descriptor == Fs::k_INVALID_FD) {
        setUnspecified(context, "couldn't open for write");
        return;
    }
    // Opened as binary, unlike the buffer in writeText, so that the bytes reach the file
    // unchanged.
    kems::FdStreamBuf  out(descriptor, true, true, true);
    bool               failed = false;
    const std::int64_t written =
              StreamBufferUtil::copyBytes(std::nullopt, &in, &out, &failed);
    // The flush stands first in the condition so that it runs even when the copy has failed. From
    // here on failures are only logged; just a failed open is raised to the script.
    if (out.pubsync() != 0 || failed) {
        KIVL_LOG_WARN << "Failed to write a blob to '" << path << "': "
                      << written << " of " << blob->data()->length()
                      << " bytes taken";
    }
}

// ---- script members

kyrma::ManagedPtr<zukp::ScriptObject> FileSystem::newBlob(
                                                  zukt::CallContext *context,
                                                  Blob             **blob)
{
    const std::string_view                type = zuku::TypeNameUtil::name<Blob>();
    kyrma::ManagedPtr<zukp::ScriptObject> object;
    // The factory may be null or may not know the type. The object then stays empty and takes the
    // same error path as a failed creation.
    if (d_objectFactory_p && d_objectFactory_p->hasFactory(type)) {
        d_objectFactory_p->create(&object, context, type);
    }
    *blob = object ? Blob::fromObject(object.get()) : nullptr;
    // Also reached when an object was made but holds no blob; it is then released, so callers need
    // to test only the blob pointer. That pointer belongs to the object and is valid only while
    // the object is held.
    if (!*blob) {
        object.reset();
        // An error already set by the factory says more than the general one, so it is kept.
        if (!context->hasError()) {
            setUnspecified(context, quoted("Failed to construct object of type ",
                                           type, ""));
        }
    }
    return object;
}

kyrma::ManagedPtr<zukp::ScriptObject> FileSystem::mapToBlob(
                                                  zukt::CallContext *context,
                                                  std::string_view   path)
{
    // Blob buffers count in ints: a larger file is refused, not cut.
    const Fs::Offset size = Fs::getFileSize(path);
    // Zero is refused along with failures, since an empty range cannot be mapped. The upper bound
    // makes the later conversions to int exact.
    if (size <= 0 || size > INT_MAX) {
        setUnspecified(context, quoted("Failed to get size of file at ", path,
                                       ""));
        return nullptr;
    }
    const Fs::FileDescriptor descriptor =
                           Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY, Fs::e_KEEP);
    if (descriptor == Fs::k_INVALID_FD) {
        setUnspecified(context, quoted("Failed to open file at ", path, ""));
        return nullptr;
    }
    void     *address = nullptr;
    const int status  = Fs::map(descriptor, &address, 0, std::size_t(size),
                                Fs::e_MAP_READ);
    if (status != 0) {
        // No record owns the descriptor yet, so it must be closed by hand.
        Fs::close(descriptor);
        setUnspecified(context, quoted("Failed to map file at ", path,
                                       "; error " + std::to_string(status)));
        return nullptr;
    }
    std::shared_ptr<MappedFile> record;
    // Allocating the record may throw while the view and descriptor still have no owner. They are
    // released here and the exception goes on; once fill has run, the record's destructor does
    // this.
    try {
        record = std::allocate_shared<MappedFile>(
                       std::pmr::polymorphic_allocator<MappedFile>(allocator()));
    }
    catch (...) {
        Fs::unmap(address, std::size_t(size));
        Fs::close(descriptor);
        throw;
    }
    record->fill(descriptor, address, int(size));

    Blob                                 *blob = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject> object = newBlob(context, &blob);
    if (!blob) {
        return nullptr;  // the record goes, and with it the mapping
    }
    // The shared pointer points at the mapped bytes but shares ownership of the record. Copies of
    // the buffer therefore keep the mapping alive even after this blob is gone, and the last one
    // to go unmaps it.
    blob->data()->appendDataBuffer(kuwb::BlobBuffer(
              std::shared_ptr<char>(record, record->address()), int(size)));
    return object;
}

kyrma::ManagedPtr<zukp::ScriptObject> FileSystem::readToBlob(
                                                  zukt::CallContext *context,
                                                  std::string_view   path)
{
    const Fs::FileDescriptor descriptor =
                           Fs::open(path, Fs::e_OPEN, Fs::e_READ_ONLY, Fs::e_KEEP);
    if (descriptor == Fs::k_INVALID_FD) {
        setUnspecified(context, "file not found");
        return nullptr;
    }
    // Owns the descriptor from here on, so the early returns below close the file without further
    // code.
    kems::FdStreamBuf                     in(descriptor, false, true, true,
                                             allocator());
    Blob                                 *blob   = nullptr;
    kyrma::ManagedPtr<zukp::ScriptObject> object = newBlob(context, &blob);
    if (!blob) {
        return nullptr;
    }
    bool failed = false;
    {
        // The inner scope flushes and ends the writer before the blob is handed out, so that
        // nothing still writes to it.
        kuwb::OutBlobStreamBuf out(blob->data());
        StreamBufferUtil::copyBytes(std::nullopt, &in, &out, &failed);
        out.pubsync();
    }
    // A partly filled blob is not returned: the object is released with its content and the script
    // gets the error.
    if (failed) {
        setUnspecified(context, k_PUT_FAILED);
        return nullptr;
    }
    return object;
}

kyrma::ManagedPtr<zukp::ScriptObject> FileSystem::openStream(
                                    zukt::CallContext  *context,
                                    std::string_view    path,
                                    std::string_view    openPolicy,
                                    std::string_view    ioPolicy,
                                    std::string_view    truncatePolicy,
                                    bool                binary,
                                    const zuku::Reader &application)
{
    // The stream normally belongs to this object's registry. When an application is passed, its
    // registry is used instead, so the stream is tied to that application.
    zukp::DisposablesRegistry *owner = registry();
    if (application.type() != zuku::Reader::e_UNDEFINED) {
        // Anything but an application raises the reader's type error.
        ApplicationAdapter *adapter = application.toNative<ApplicationAdapter>();
        // An adapter may outlive the application behind it, so both are checked before the
        // registry is fetched.
        if (adapter->isDisposed() || !adapter->native()) {
            context->setDisposedError();
            return nullptr;
        }
        owner = adapter->native()->disposablesRegistry();
    }

    FileOpenPolicy     open;
    FileIOPolicy       io;
    FileTruncatePolicy truncate;
    // Evaluation stops at the first bad policy, so one error is set and the unset values are not
    // read. All arguments are checked before the open, so that a bad one cannot create or truncate
    // a file.
    if (parseOpenPolicy(context, &open, openPolicy)
        || parseIOPolicy(context, &io, ioPolicy)
        || parseTruncatePolicy(context, &truncate, truncatePolicy)) {
        return nullptr;
    }

    // Asking to truncate a mapped file ends in the same error as a file that cannot be opened; the
    // log tells the two apart.
    const Fs::FileDescriptor descriptor = openFile(path, open, io, truncate);
    if (descriptor == Fs::k_INVALID_FD) {
        setUnspecified(context, quoted("Failed to open file: ", path, ""));
        return nullptr;
    }
    // The other four policies, appending ones included, can write.
    const bool writable = io != Fs::e_READ_ONLY;
    kyrma::ManagedPtr<std::streambuf> buffer;
    // The descriptor has no owner until the buffer exists, so it is closed here if making the
    // buffer throws. Afterwards the buffer closes it, and must not be helped by a second close.
    try {
        buffer = kyrma::ManagedPtrUtil::make<kems::FdStreamBuf>(
                        allocator(), descriptor, writable, true, binary,
                        allocator());
    }
    catch (...) {
        Fs::close(descriptor);
        throw;
    }
    // Ownership of the buffer moves to the new script object, so the local pointer must not be
    // used after this.
    return StreamBuffer::create(engine(), allocator(), owner,
                                d_objectFactory_p, std::move(buffer));
}

}  // namespace gaxa
