#ifndef INCLUDED_GAXA_FILESYSTEM
#define INCLUDED_GAXA_FILESYSTEM

// The script class "FileSystem" (the kernel's "FileSystem"): synchronous
// access to the local file system for scripts.  Path arithmetic as text,
// attribute queries, whole-file reads and writes as text, transfers between
// files and script Blobs (copied in, mapped in, written out), directory
// creation and removal, wildcard search, and files opened as script
// StreamBuffers with the policies a script names.  The object keeps no
// state between calls (no handle, cache or directory of its own): every
// call asks the system again, through `kems::FilesystemUtil`,
// `kems::PathUtil` and `kems::FdStreamBuf`.
//
// Paths are UTF-8 with '/' as the only separator; the root is the run of
// leading separators; trailing separators never form a component.  A path
// that is not UTF-8, or holds a NUL byte, behaves as one that does not
// exist.  Text files keep the CR LF convention on disk: reads turn CR LF
// into LF and stop at a Ctrl-Z (0x1A), writes store each LF as CR LF.
//
// Script methods, in this order: exists, getBasename, getDirname, glob,
// join, split, isFile, isFileFollowLink, isDir, isAbsPath, isHidden,
// mTime, getFileSize, read, readFromOffset, createDirs, removeFile,
// removeDir, write, append, findMatchingPaths, getWorkingDirectory,
// writeFromBlob (1 to 23: free functions, which work taken off the object),
// then mapToBlob, readToBlob, openStream (members: 'this' must be the
// FileSystem object, else the binding layer's bad-'this' error and nothing
// is touched).
//
// Reported failures (code 1; a path quoted as the script passed it):
//   join           "Could not append '<element>' onto '<joined so far>'."
//   mTime          "Could not get mtime for '<path>'."
//   writeFromBlob  "couldn't open for write"
//   readToBlob     "file not found"
//   mapToBlob      "Failed to get size of file at '<path>'" (missing,
//                  empty, a directory, or larger than 2^31 - 1 bytes),
//                  "Failed to open file at '<path>'",
//                  "Failed to map file at '<path>'; error <status>"
//   openStream     the three policy texts (`parseOpenPolicy` ...) and
//                  "Failed to open file: '<path>'"
//   readToBlob, mapToBlob
//                  "Failed to construct object of type 'gaxa::Blob'" when
//                  the object factory makes no Blob; "Failed to write to
//                  the stream buffer" when the Blob refuses bytes
// Every other failure is silent: the attribute tests answer false,
// getFileSize -1, read and readFromOffset (also for a negative offset) the
// empty string, glob the empty array, getWorkingDirectory the empty string;
// write, append, createDirs, removeFile and removeDir report nothing (a
// lost write is logged).
//
// mapToBlob maps the file read-only and copies nothing: the Blob's single
// buffer is the view, and the view and the descriptor stay until the last
// buffer sharing them goes, on whichever thread drops it.  Nothing keeps
// another process from shortening a mapped file meanwhile, and reading the
// lost part then raises SIGBUS: map only files that are not rewritten in
// place.  This class itself never truncates a file of this process's live
// views: write, writeFromBlob and openStream with truncate then fail as
// for a file that cannot be opened (the view's bytes stay readable).
//
// Thread safety: the script thread, except the release of a mapped Blob
// buffer (any thread).  `removeFile` may sleep through the file-system
// utility's retries (up to 2 seconds).
//
//   kyrma::ManagedPtr<zukp::ScriptObject> fs = gaxa::FileSystem::create(
//                          engine, allocator, registry, &objectFactory);
//   // script: FileSystem.write(FileSystem.join([dir, "a.txt"]), "x\n");
//   //         var s = FileSystem.openStream(p, "open", "read_only", "keep",
//   //                                       false);

#include <zuki_adaptedobject.h>

#include <kems_filesystemutil.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuki {
class ObjectFactory;
}

namespace gaxa {

class Blob;

class FileSystem : public zuki::AdaptedObject<FileSystem, FileSystem> {
  public:
    typedef kems::FilesystemUtil::FileOpenPolicy     FileOpenPolicy;
    typedef kems::FilesystemUtil::FileIOPolicy       FileIOPolicy;
    typedef kems::FilesystemUtil::FileTruncatePolicy FileTruncatePolicy;

    // An object of `engine` entered into `registry` (null: none), which is
    // also the owner of streams opened without an application; Blobs come
    // from `objectFactory` (null: none can be made).  Memory (stream
    // buffers, streams, mapped-file records) from `basicAllocator` (null:
    // the default).
    FileSystem(zukp::Engine              *engine,
               zukp::DisposablesRegistry *registry,
               const zuki::ObjectFactory *objectFactory,
               kyrma::Allocator          *basicAllocator = nullptr);

    // A new FileSystem script object; the process ends when the engine
    // cannot wrap it.
    static kyrma::ManagedPtr<zukp::ScriptObject> create(
                                   zukp::Engine              *engine,
                                   kyrma::Allocator          *allocator,
                                   zukp::DisposablesRegistry *registry,
                                   const zuki::ObjectFactory *objectFactory);

    // The class description: "FileSystem" and its 26 methods in order.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- policies (script texts matched whole, ASCII case ignored)

    // 0 with the policy in `*result`; otherwise code 1 "Unexpected
    // FileOpenPolicy '<text>'.  Expected one of: 'OPEN', 'CREATE',
    // 'OPEN_OR_CREATE'." in `context` and non-zero.
    static int parseOpenPolicy(zukt::CallContext *context,
                               FileOpenPolicy    *result,
                               std::string_view   text);

    // The same for "read_only", "write_only", "append_only", "read_write",
    // "read_append" ("Unexpected FileIOPolicy '<text>'.  Expected one of:
    // 'READ_ONLY', 'WRITE_ONLY', 'APPEND_ONLY', 'READ_WRITE',
    // 'READ_APPEND'.").
    static int parseIOPolicy(zukt::CallContext *context,
                             FileIOPolicy      *result,
                             std::string_view   text);

    // The same for "truncate", "keep" ("Unexpected FileTruncatePolicy
    // '<text>'.  Expected one of: 'TRUNCATE', 'KEEP'.").
    static int parseTruncatePolicy(zukt::CallContext  *context,
                                   FileTruncatePolicy *result,
                                   std::string_view    text);

    // ---- path arithmetic (text only; also for native callers)

    // Appends to `*result` the components of `path` from the root on: the
    // root itself first when there is one, then each component; nothing
    // for the empty path.
    static void splitPath(std::pmr::vector<std::pmr::string> *result,
                          std::string_view                     path);

    // Stores the join of `parts` in `*result` and returns 0: no parts give
    // the empty text, one gives it unchanged; otherwise each further part
    // is added after the trailing separators of the text so far (never
    // those of its root) are dropped, without its own trailing separators,
    // with one separator between when the text has a leaf (an empty part
    // adds nothing).  Returns the index (>= 1) of the first part that has
    // a root, `*result` then holding what was joined before it.
    static int joinPaths(std::pmr::string                          *result,
                         const std::pmr::vector<std::pmr::string>  &parts);

    // ---- script functions 1 to 23

    static bool        exists(std::string_view path);
    static kemd::Datum getBasename(zukt::CallContext *context,
                                   std::string_view   path);
    static kemd::Datum getDirname(zukt::CallContext *context,
                                  std::string_view   path);
    static kemd::Datum glob(zukt::CallContext *context,
                            std::string_view   pattern);
    static kemd::Datum join(zukt::CallContext                        *context,
                            const std::pmr::vector<std::pmr::string> &parts);
    static kemd::Datum split(zukt::CallContext *context,
                             std::string_view   path);
    static bool        isFile(std::string_view path);
    static bool        isFileFollowLink(std::string_view    path,
                                        std::optional<bool> followLinks);
    static bool        isDir(std::string_view path);
    static bool        isAbsPath(std::string_view path);
    static bool        isHidden(std::string_view path);
    static kemd::Datum mTime(zukt::CallContext *context,
                             std::string_view   path);
    static kemd::Datum getFileSize(zukt::CallContext *context,
                                   std::string_view   path);
    static kemd::Datum read(zukt::CallContext *context,
                            std::string_view   path);
    static kemd::Datum readFromOffset(zukt::CallContext *context,
                                      std::string_view   path,
                                      std::int64_t       offset);
    static void        createDirs(std::string_view path);
    static void        removeFile(std::string_view path);
    static void        removeDir(std::string_view path);
    static void        write(std::string_view path, std::string_view text);
    static void        append(std::string_view path, std::string_view text);
    static kemd::Datum findMatchingPaths(zukt::CallContext *context,
                                         std::string_view   pattern);
    static kemd::Datum getWorkingDirectory(zukt::CallContext *context);
    static void        writeFromBlob(zukt::CallContext *context,
                                     Blob              *blob,
                                     std::string_view   path);

    // ---- script members 24 to 26

    kyrma::ManagedPtr<zukp::ScriptObject> mapToBlob(
                                                zukt::CallContext *context,
                                                std::string_view   path);
    kyrma::ManagedPtr<zukp::ScriptObject> readToBlob(
                                                zukt::CallContext *context,
                                                std::string_view   path);

    // Opens `path` with the named policies as a StreamBuffer (binary or
    // text mode) owned by `application`'s module registry, or by this
    // object's registry when `application` is undefined; writable unless
    // read_only.  Null after a stored error; nothing is opened when an
    // argument is refused.
    kyrma::ManagedPtr<zukp::ScriptObject> openStream(
                                    zukt::CallContext  *context,
                                    std::string_view    path,
                                    std::string_view    openPolicy,
                                    std::string_view    ioPolicy,
                                    std::string_view    truncatePolicy,
                                    bool                binary,
                                    const zuku::Reader &application);

    const zuki::ObjectFactory *objectFactory() const { return d_objectFactory_p; }

  private:
    // A new empty Blob script object with its Blob in `*blob`, or empty
    // with the construction error in `context`.
    kyrma::ManagedPtr<zukp::ScriptObject> newBlob(zukt::CallContext *context,
                                                  Blob             **blob);

    const zuki::ObjectFactory *d_objectFactory_p;
};

}  // namespace gaxa

#endif
