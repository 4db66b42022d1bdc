/*
 * Drives the file transfer adapter from script code and checks what reaches the host, what the
 * script handler hears and what is left on disk. A Fixture joins a script engine to a
 * TestFileTransferService that plays the host. Its run() starts a transfer, and events() pumps the
 * dispatcher and returns the handler's events as one string. Later steps wait for that pump, so a
 * test can change the service, the source file or the adapter between the call and the pump.
 */
#include <gawa_filetransfer.h>

#include <gawa_testfiletransfer.h>

#include <gaxm_scriptenvironmenttestutil.h>

#include <zukp_scriptobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gawa_filetransfer_test {
namespace {

using gawa::TestAnswerMode;

struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so the template must be a writable array.
        char pattern[] = "/tmp/gawa_filetransfer.XXXXXX";
        path           = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Without content this names a path and touches nothing, which serves both for a download
    // target that must not exist yet and for finding a file written earlier.
    std::string file(const std::string &name, const std::string *content = nullptr) const
    {
        const std::string name_ = path + "/" + name;
        if (content) {
            std::ofstream(name_, std::ios::binary) << *content;
        }
        return name_;
    }
};

// An unreadable file gives an empty string, just as an empty file does.
std::string readFile(const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Bytes that differ from one position to the next.
std::string pattern(std::size_t n)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        // The period 23 does not divide the chunk size 4096, so a repeated or swapped chunk shows:
        // position 4096 holds 'c' (4096 % 23 = 2) where position 0 holds 'a'. The letters a to w
        // need no escaping in a quoted script literal.
        bytes[i] = char('a' + i % 23);
    }
    return bytes;
}

// Members are destroyed in reverse order: the script object, the engine, the directory and last
// the service the adapter points to. The destructor body drops the service's callbacks before
// that, while the engine is still there.
struct Fixture {
    gawa::TestFileTransferService         service;   // outlives the engine
    TempDir                               dir;
    gaxm::ScriptEnvironmentTestUtil       env;
    kyrma::ManagedPtr<zukp::ScriptObject> object;

    Fixture()
    {
        object = gawa::FileTransfer::create(&env.engine(), env.allocator(), &service, &env.blobBufferFactory(),
                                            &env.dispatcher());
        env.setGlobal("ft", object.get());
        // An event is an object whose first key names it. show() prints a number with four
        // decimals, a string as it stands and anything else as a blob's text, so key progress with
        // value 0.4096 reads progress:0.4096.
        env.evaluate("var ev = []; function h(e) { ev.push(e) }"
                     "function show() { return ev.map(e => { const k = Object.keys(e)[0]; const v = e[k];"
                     " return k + ':' + (typeof v === 'number' ? v.toFixed(4) : typeof v === 'string' ? v"
                     " : 'blob ' + v.peekAllText()) }).join('|') }");
        env.setGlobal("ft", object.get());
    }
    ~Fixture() { service.forgetCallbacks(); }
    gawa::FileTransfer *adapter() { return dynamic_cast<gawa::FileTransfer *>(object->hostedObject()); }
    std::string         run(const std::string &source)
    {
        // The source lands inside String( ), so it must be a single expression. An exception comes
        // back as text, which lets success and failure be compared the same way.
        const std::string text =
            env.evaluate("try { String(" + source + ") } catch (e) { 'threw ' + e.message }");
        return text.substr(0, text.find('\n'));
    }
    std::string events()
    {
        // Pumping comes first because results reach the handler through the dispatcher. The list
        // is emptied afterwards, so a call reports just the events since the one before.
        env.pump();
        const std::string text = run("show()");
        env.evaluate("ev = []");
        return text;
    }
    std::string quoted(const std::string &path) { return "'" + path + "'"; }
};

// A progress event follows every chunk but the last, whose answer gives complete instead. For
// 10000 bytes the chunks are 4096, 4096 and 1808, with progress 4096/10000 = 0.4096 and 8192/10000
// = 0.8192.
TEST(FileTransferTest, UploadsGoInChunksOf4096)
{
    // An empty source still sends one empty chunk marked last, and 4096 bytes go as a single full
    // chunk with no empty one after it. 4097 is the smallest size that needs two; 4096/4097 prints
    // as 0.9998.
    struct Case {
        std::size_t size;
        const char *chunks;   // sizes, "*" marking the last
        const char *events;
    } cases[] = {
        {0, "0*", "complete:complete"},
        {100, "100*", "complete:complete"},
        {4096, "4096*", "complete:complete"},
        {4097, "4096 1*", "progress:0.9998|complete:complete"},
        {10000, "4096 4096 1808*", "progress:0.4096|progress:0.8192|complete:complete"},
    };
    for (const TestAnswerMode mode : {TestAnswerMode::e_INLINE, TestAnswerMode::e_THREAD}) {
        for (const bool fromBlob : {false, true}) {
            for (const Case &c : cases) {
                Fixture f;
                f.service.setMode(mode);
                const std::string content = pattern(c.size);
                const std::string path    = f.dir.file("source", &content);
                if (fromBlob) {
                    f.env.evaluate("var b = kernel.Blob(); b.setFromText('" + content + "')");
                    EXPECT_EQ("null", f.run("ft.uploadBlob(b, 'local://up', h)"));
                }
                else {
                    EXPECT_EQ("null", f.run("ft.upload(" + f.quoted(path) + ", 'local://up', h)"));
                }
                // Holds in inline mode too: the upload ends in the pump inside events(), not
                // during the call.
                EXPECT_EQ(1u, f.adapter()->numRunning());
                const std::string what = std::to_string(c.size) + (fromBlob ? " blob" : " file");
                EXPECT_EQ(c.events, f.events()) << what;
                std::string chunks;
                for (const auto &chunk : f.service.writer()->chunks()) {
                    chunks += (chunks.empty() ? "" : " ") + std::to_string(chunk.d_bytes.size())
                              + (chunk.d_isLast ? "*" : "");
                }
                EXPECT_EQ(c.chunks, chunks) << what;
                EXPECT_EQ(content, f.service.writer()->bytes()) << what;
                ASSERT_EQ(1u, f.service.requests().size());
                EXPECT_EQ("put", f.service.requests()[0].d_operation);
                EXPECT_EQ("local://up", f.service.requests()[0].d_url);
                EXPECT_EQ(std::int64_t(c.size), f.service.requests()[0].d_fileSize) << what;
                EXPECT_EQ(0u, f.adapter()->numRunning());
            }
        }
    }
}

// Takes a write lock on the first byte of `path` through an open file
// description of its own; the descriptor keeps it.
int lockExclusively(const std::string &path)
{
    // A write lock needs a descriptor open for writing, hence O_RDWR.
    const int    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // The zero initialisation matters: F_OFD_SETLK requires l_pid to be 0.
    struct flock lock {};
    lock.l_type   = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start  = 0;
    lock.l_len    = 1;
    // These locks belong to the open file description, so they conflict with other descriptors of
    // this same process, where plain F_SETLK locks would not. The call does not wait: a conflict
    // returns -1 at once.
    EXPECT_EQ(0, fcntl(fd, F_OFD_SETLK, &lock));
    return fd;
}

// Failures are taken stage by stage: arguments, source file, lock, then the host's answer. Each
// must reach the script as an exception from the call itself, and a refused upload must leave no
// running entry, lock or event.
TEST(FileTransferTest, UploadStartUpFailures)
{
    Fixture           f;
    const std::string content = "some bytes";
    const std::string path    = f.quoted(f.dir.file("source", &content));
    EXPECT_EQ("threw arguments[2]: expected function", f.run("ft.upload(" + path + ", 'u', {})"));
    EXPECT_EQ("threw arguments[2]: expected function", f.run("ft.upload(" + path + ", 'u', [])"));
    EXPECT_EQ("threw arguments[2]: expected function", f.run("ft.uploadBlob(kernel.Blob(), 'u', {})"));
    EXPECT_EQ(0u, f.run("ft.upload(" + path + ", 'u', 5)").find("threw ")) << "conversion error";
    EXPECT_EQ(0u, f.run("ft.uploadBlob('text', 'u', h)").find("threw "));
    EXPECT_EQ("threw source file does not exist", f.run("ft.upload('" + f.dir.path + "/none', 'u', h)"));
    // A directory gets the same answer as a missing path.
    EXPECT_EQ("threw source file does not exist", f.run("ft.upload('" + f.dir.path + "', 'u', h)"));
    EXPECT_TRUE(f.service.requests().empty()) << "nothing opened at the host";

    const int locker = lockExclusively(f.dir.file("source"));
    EXPECT_EQ("threw could not lock source file", f.run("ft.upload(" + path + ", 'u', h)"));
    ::close(locker);

    // The second answer is the one for uploads; later tests use the first for downloads and the
    // third for host transfers.
    f.service.setAnswers(0, -1, 0);
    EXPECT_EQ("threw failed to upload", f.run("ft.upload(" + path + ", 'u', h)"));
    EXPECT_EQ("threw failed to upload", f.run("ft.uploadBlob(kernel.Blob(), 'u', h)"));
    EXPECT_EQ(0u, f.adapter()->numRunning());
    // The check is the expectation inside lockExclusively, which fails if a shared lock is still
    // held.
    const int again = lockExclusively(f.dir.file("source"));   // the refused upload let go
    ::close(again);
    // Pumped before counting, so that a wrongly queued event would show.
    f.env.pump();
    EXPECT_EQ("0", f.run("ev.length"));
}

// In held mode an upload stays open until answerHeld(), which leaves time to probe its lock. Two
// uploads of one path must coexist, while a write lock on the first byte is refused as long as
// either of them runs.
TEST(FileTransferTest, UploadsHoldASharedLockUntilTheyEnd)
{
    Fixture f;
    f.service.setMode(TestAnswerMode::e_HELD);
    const std::string content = pattern(5000);
    const std::string path    = f.dir.file("source", &content);
    EXPECT_EQ("null", f.run("ft.upload(" + f.quoted(path) + ", 'u', h)"));
    EXPECT_EQ("null", f.run("ft.upload(" + f.quoted(path) + ", 'u2', h)")) << "shared with another upload";
    // The lock is advisory: it affects those who ask for a lock, not those who open or read.
    std::ifstream other(path);
    EXPECT_TRUE(other.good()) << "other opens still work";
    const int    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    // l_whence and l_start stay 0, the start of the file, so this asks for the same byte the
    // uploads lock.
    lock.l_type = F_WRLCK;
    lock.l_len  = 1;
    EXPECT_EQ(-1, fcntl(fd, F_OFD_SETLK, &lock)) << "the first byte is locked";
    EXPECT_EQ(2u, f.adapter()->numRunning());
    f.service.writer()->answerHeld(-3, "transfer session closed by server");
    EXPECT_EQ("error:transfer session closed by server", f.events());
    EXPECT_EQ(1u, f.adapter()->numRunning()) << "the handler stays held for the other upload";
    // One upload ended and let its source go; the other still holds its
    // lock until its writer answers.
    EXPECT_EQ(-1, fcntl(fd, F_OFD_SETLK, &lock));
    ::close(fd);
}

// 9000 bytes make chunks of 4096, 4096 and 808. The first reports 4096/9000 = 0.4551, the second
// fails and the third must not be sent.
TEST(FileTransferTest, UploadErrorsEndTheUpload)
{
    Fixture f;
    f.service.setMode(TestAnswerMode::e_THREAD);
    f.env.evaluate("var b = kernel.Blob(); b.setFromText('" + pattern(9000) + "')");
    EXPECT_EQ("null", f.run("ft.uploadBlob(b, 'u', h)"));
    // Counted from 0, this is the second chunk. It can still be set here because that chunk waits
    // for the pump.
    f.service.writer()->failAt(1, 5, "Request got cancelled");
    EXPECT_EQ("progress:0.4551|error:Request got cancelled", f.events());
    EXPECT_EQ(2u, f.service.writer()->chunks().size()) << "no chunk after the error";
    EXPECT_EQ(0u, f.adapter()->numRunning());
}

TEST(FileTransferTest, ASourceThatShrinksEndsWithAnError)
{
    Fixture           f;
    const std::string content = pattern(10000);
    const std::string path    = f.dir.file("source", &content);
    EXPECT_EQ("null", f.run("ft.upload(" + f.quoted(path) + ", 'u', h)"));
    EXPECT_EQ(1u, f.service.writer()->chunks().size()) << "the first step runs at the call";
    // The cut falls between the first and second step. Of the 5000 bytes left, 904 follow the
    // first chunk where the original size calls for 4096 more; that short piece must not be sent,
    // so the chunk count stays at 1.
    ASSERT_EQ(0, ::truncate(path.c_str(), 5000));
    EXPECT_EQ("progress:0.4096|error:source file shrank during upload", f.events());
    EXPECT_EQ(1u, f.service.writer()->chunks().size());
    EXPECT_EQ(0u, f.adapter()->numRunning());
}

// Content arrives in pieces of 4096: 9000 bytes report 0.4551 and 8192/9000 = 0.9102, and the last
// 808 bytes give complete without a progress event.
TEST(FileTransferTest, DownloadsToFilesAndBlobs)
{
    for (const TestAnswerMode mode : {TestAnswerMode::e_INLINE, TestAnswerMode::e_THREAD}) {
        Fixture           f;
        const std::string content = pattern(9000);
        f.service.setMode(mode);
        f.service.setReaderContent(content, 9000);
        // The path is named but not created, since a download refuses a destination that exists.
        const std::string known = f.dir.file("known");
        EXPECT_EQ("null", f.run("ft.download('local://a', " + f.quoted(known) + ", h)"));
        EXPECT_EQ("progress:0.4551|progress:0.9102|complete:complete", f.events());
        EXPECT_EQ(content, readFile(known));
        EXPECT_EQ(0, f.service.requests().back().d_fileSize);

        // A size of -1 means unknown: there is no total to divide by, yet the bytes and the final
        // event are the same.
        f.service.setReaderContent(content, -1);
        const std::string unknown = f.dir.file("unknown");
        EXPECT_EQ("null", f.run("ft.download('local://a', " + f.quoted(unknown) + ", h)"));
        EXPECT_EQ("complete:complete", f.events()) << "no progress without a size";
        EXPECT_EQ(content, readFile(unknown));

        f.service.setReaderContent("blob bytes", 10);
        EXPECT_EQ("null", f.run("ft.downloadBlob('local://b', h)"));
        EXPECT_EQ("complete:blob blob bytes", f.events());
        // An empty download still completes with a blob; its text is empty, so nothing follows the
        // last space.
        f.service.setReaderContent("", -1);
        EXPECT_EQ("null", f.run("ft.downloadBlob('local://b', h)"));
        EXPECT_EQ("complete:blob ", f.events());
        EXPECT_EQ(0u, f.adapter()->numRunning());
    }
}

// A failed download must neither harm a file that was there before nor leave a partial one of its
// own.
TEST(FileTransferTest, DownloadFailures)
{
    Fixture           f;
    const std::string content = "old";
    const std::string existing = f.quoted(f.dir.file("existing", &content));
    EXPECT_EQ("threw arguments[2]: expected function", f.run("ft.download('u', " + existing + ", {})"));
    EXPECT_EQ("threw arguments[1]: expected function", f.run("ft.downloadBlob('u', {})"));
    EXPECT_EQ("threw destination file already exists", f.run("ft.download('u', " + existing + ", h)"));
    EXPECT_EQ("threw destination file already exists", f.run("ft.download('u', '" + f.dir.path + "', h)"));
    // The link's target does not exist, so a check that follows links would find nothing there.
    // The link itself has to count as an existing destination.
    ASSERT_EQ(0, ::symlink((f.dir.path + "/nowhere").c_str(), (f.dir.path + "/link").c_str()));
    EXPECT_EQ("threw destination file already exists", f.run("ft.download('u', '" + f.dir.path + "/link', h)"));
    EXPECT_FALSE(std::filesystem::exists(f.dir.path + "/nowhere")) << "a link is not followed";
    EXPECT_EQ("threw could not open file for writing",
              f.run("ft.download('u', '" + f.dir.path + "/missing/file', h)"));
    EXPECT_TRUE(f.service.requests().empty());
    EXPECT_EQ("old", readFile(f.dir.file("existing")));

    const std::string target = f.quoted(f.dir.file("target"));
    f.service.setAnswers(-1, 0, 0);
    EXPECT_EQ("threw failed to download", f.run("ft.download('u', " + target + ", h)"));
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("target"))) << "the refused download left nothing";
    EXPECT_EQ("threw failed to download", f.run("ft.downloadBlob('u', h)"));
    f.service.setAnswers(0, 0, 0);

    f.service.setReaderContent(pattern(9000), 9000);
    f.service.setMode(TestAnswerMode::e_THREAD);
    EXPECT_EQ("null", f.run("ft.download('u', " + target + ", h)"));
    // Fails the second read, after 4096 bytes have arrived, so the cleanup of a started download
    // is exercised.
    f.service.reader()->failAt(1, -2, "transfer session closed by server");
    EXPECT_EQ("progress:0.4551|error:transfer session closed by server", f.events());
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("target"))) << "removed after the error";
    EXPECT_EQ(0u, f.adapter()->numRunning());
    // Succeeds because the failed attempt removed its file; a leftover would be refused as already
    // existing.
    EXPECT_EQ("null", f.run("ft.download('u', " + target + ", h)")) << "a retry starts afresh";
    EXPECT_EQ("progress:0.4551|progress:0.9102|complete:complete", f.events());
}

TEST(FileTransferTest, InvalidUtf8DestinationIsRefused)
{
    Fixture             f;
    kemd::ManagedDatum  result;
    // The bytes 0xff and 0xfe never occur in valid UTF-8.
    const std::string   path = f.dir.path + "/bad\xff\xfe";
    // Through the member: scripts cannot hand over text that is not UTF-8.
    zukp::ScriptObject *h = nullptr;
    {
        kemd::ManagedDatum value;
        ASSERT_EQ(0, f.env.run(&value, nullptr, "h"));
        h = static_cast<zukp::ScriptObject *>(value.datum().theUdt().data());
    }
    f.adapter()->download(&result, "u", path, h);
    // Called directly, the member reports failure as an error datum in result, where a script
    // would see an exception.
    ASSERT_EQ(kemd::Datum::e_ERROR, result.datum().type());
    EXPECT_EQ("could not open file for writing", std::string(result.datum().theError().message()));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The service addresses these transfers by the order they were started, 0 and 1, and each ends on
// its own.
TEST(FileTransferTest, HostTransfers)
{
    Fixture f;
    EXPECT_EQ("threw arguments[2]: expected function", f.run("ft.transfer('a', 'b', {})"));
    EXPECT_EQ("null", f.run("ft.transfer('local://from', 'local://to', h)"));
    EXPECT_EQ("null", f.run("ft.transfer('x', 'y', h)"));
    EXPECT_EQ(2u, f.adapter()->numRunning());
    // 0 of 0 divides to NaN, which the script receives as it is; 5 of 10 gives 0.5.
    f.service.progress(0, 0, 0);
    f.service.progress(0, 5, 10);
    f.service.complete(0, 0, "");
    EXPECT_EQ("progress:NaN|progress:0.5000|complete:complete", f.events());
    EXPECT_EQ(1u, f.adapter()->numRunning()) << "still held for the second transfer";
    f.service.complete(1, 7, "Request got cancelled");
    EXPECT_EQ("error:Request got cancelled", f.events());
    EXPECT_EQ(0u, f.adapter()->numRunning());
    EXPECT_EQ("local://to", f.service.requests()[0].d_destination);
    f.service.setAnswers(0, 0, -1);
    EXPECT_EQ("threw failed to transfer", f.run("ft.transfer('a', 'b', h)"));
    EXPECT_EQ(0u, f.adapter()->numRunning());
}

// Covers disposal of an adapter whose script object lives on, then destruction of a bare adapter.
// In neither case may an open transfer call the handler or run another step.
TEST(FileTransferTest, DisposalAndDestructionEndTransfersSilently)
{
    {
        Fixture f;
        f.service.setMode(TestAnswerMode::e_HELD);
        f.service.setReaderContent(pattern(9000), 9000);
        EXPECT_EQ("null", f.run("ft.downloadBlob('u', h)"));
        EXPECT_EQ("null", f.run("ft.transfer('a', 'b', h)"));
        f.service.reader()->answerHeld();   // a step queued before the disposal
        f.adapter()->dispose();
        std::pmr::vector<zukp::ScriptObject *> refs;
        // With no references reported, the adapter no longer keeps the handler alive for the
        // garbage collector.
        f.adapter()->getReferences(&refs);
        EXPECT_TRUE(refs.empty());
        f.service.complete(0, 0, "");
        f.env.pump();
        EXPECT_EQ("0", f.run("ev.length"));
        EXPECT_EQ(1, f.service.reader()->numReads()) << "no further step ran";
    }
    gawa::TestFileTransferService service;
    service.setMode(TestAnswerMode::e_HELD);
    service.setReaderContent(pattern(100), 100);
    gaxm::ScriptEnvironmentTestUtil env;
    kemd::ManagedDatum              result;
    zukp::ScriptObject             *h = nullptr;
    kemd::ManagedDatum              value;
    // This handler throws if it is ever called, and value stays in scope for as long as h is used.
    ASSERT_EQ(0, env.run(&value, nullptr, "(function (e) { throw new Error('called') })"));
    h = static_cast<zukp::ScriptObject *>(value.datum().theUdt().data());
    {
        // Built on the stack and not through create(), so the end of the block is the exact moment
        // of destruction.
        gawa::FileTransfer adapter(&env.engine(), &service, &env.blobBufferFactory(), &env.dispatcher(),
                                   env.allocator());
        adapter.downloadBlob(&result, "u", h);
        EXPECT_EQ(1u, adapter.numRunning());
    }
    service.reader()->answerHeld();   // after the adapter is gone
    // The late answer must not even queue a step, as no adapter is left to run it.
    EXPECT_EQ(0, env.dispatcher().numQueued());
    service.forgetCallbacks();
}

}  // close unnamed namespace
}  // close namespace gawa_filetransfer_test
