/*
 * Drives the script class from JavaScript and checks both what scripts see and which bytes arrive.
 * A Fixture offers scripts a StreamBuffer over a plain string, so a test can measure the archive
 * after each step. Finished archives are parsed back with mefbt::BtarStreamBufReader into one
 * comparable text. The tests cover finishing by dispose and by garbage collection, refused items,
 * bad constructor arguments, a stream disposed too early, and an encrypted file on disk.
 */
#include <gaxa_btarwriter.h>

#include <gaxa_streambuffer.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <epht_encryptionscheme.h>
#include <mefbt_btarstreambufreader.h>
#include <nire_aesdecryptbuf.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_newdeleteallocator.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_btarwriter_test {
namespace {

// A string buffer whose bytes outlive the StreamBuffer that owns it.
class SharedStringBuf : public std::streambuf {
  public:
    // `bytes` is borrowed: the string must outlive this buffer and whatever still writes through
    // it.
    explicit SharedStringBuf(std::string *bytes) : d_bytes_p(bytes) {}

  protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        // Appending straight to the string, with no put area in between, makes each write visible
        // in `size()` at once; the byte counts in the tests depend on that.
        d_bytes_p->append(s, std::size_t(n));
        return n;
    }
    int_type overflow(int_type c) override
    {
        // With no put area, single characters arrive here. An eof argument carries no character,
        // so nothing is stored, and `not_eof` turns the result into a value that means success.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            d_bytes_p->push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

  private:
    std::string *d_bytes_p;
};

// The environment with `W` the application's "BtarWriter" constructor, `s`
// a StreamBuffer over `d_bytes`, `E` the kernel's "EncryptionUtil" and the
// helpers `text(s)` and `err(f)`.
struct Fixture {
    Fixture()
    {
        kyrma::Allocator *a = kyrma::DefaultAllocator::singleton();
        d_stream            = gaxa::StreamBuffer::create(
            &d_env.engine(), a, nullptr, &d_env.objectFactory(),
            kyrma::ManagedPtr<std::streambuf>(new SharedStringBuf(&d_bytes),
                                              a));
        // The global keeps the stream reachable for scripts, so a collection during a test cannot
        // take it away from under a writer.
        d_env.setGlobal("s", d_stream.get());
        d_env.evaluate(
            "var W = application.BtarWriter; var E = kernel.EncryptionUtil;"
            "function text(s) { var b = kernel.Blob(); b.setFromText(s);"
            "  return b; }"
            "function err(f) { try { f(); return 'no error'; }"
            "  catch (e) { return String(e.message || e); } }");
        // `mkdtemp` replaces the X's in place, so the pattern has to be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/gaxa_btarwriter.XXXXXX";
        d_dir          = ::mkdtemp(pattern);
    }

    ~Fixture()
    {
        const std::string command = "rm -rf '" + d_dir + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }

    std::string eval(const std::string &source)
    {
        // Keeps the first line of the result only, so an error text followed by further lines
        // still compares equal to its message. Without a newline `find` gives npos and the whole
        // text is returned.
        const std::string text = d_env.evaluate(source);
        return text.substr(0, text.find('\n'));
    }

    gaxm::ScriptEnvironmentTestUtil       d_env;
    std::string                           d_bytes;
    kyrma::ManagedPtr<zukp::ScriptObject> d_stream;
    std::string                           d_dir;
};

// The items of the archive `bytes` as "name=content;" pairs, or the
// reader's error.
std::string readArchive(std::streambuf *in)
{
    // One item "a" holding "xyz" reads back as "a=xyz;", and a valid archive without items as the
    // empty string. Errors start with "invalid: " or "item <index>: ", which keeps them distinct
    // from the empty result.
    mefbt::BtarStreamBufReader reader(in);
    if (!reader.isValid()) {
        return "invalid: " + std::string(reader.errorMessage());
    }
    std::string items;
    for (int i = 0; i < reader.numItems(); ++i) {
        mefp::ArchiveReader::ItemInfo info;
        reader.itemInfo(&info, i);
        kuwb::Blob       blob;
        std::pmr::string error;
        // A nonzero result is a failure; it replaces the items gathered so far, so a partly
        // readable archive cannot pass for a shorter one.
        if (reader.readItem(&blob, i, &error)) {
            return "item " + std::to_string(i) + ": " + std::string(error);
        }
        std::string content;
        kuwb::BlobUtil::copyToString(&content, blob);
        items += std::string(info.name) + "=" + content + ";";
    }
    return items;
}

std::string readArchive(const std::string &bytes)
{
    std::stringbuf in(bytes);
    return readArchive(&in);
}

TEST(BtarWriterAdapterTest, LifeCycle)
{
    Fixture f;
    EXPECT_EQ("object", f.eval("var w = new W(s); typeof w"));
    EXPECT_EQ(28u, f.d_bytes.size());  // the header at once
    EXPECT_EQ("false", f.eval("w.disposed"));
    EXPECT_EQ("null", f.eval("String(w.dispose())"));
    // Finishing an archive without items adds 18 bytes to the 28 of the header: 28 + 18 = 46.
    EXPECT_EQ(46u, f.d_bytes.size());
    EXPECT_EQ("", readArchive(f.d_bytes));
    EXPECT_EQ("true", f.eval("w.disposed"));
    EXPECT_EQ("null", f.eval("String(w.dispose())"));  // nothing more
    EXPECT_EQ(46u, f.d_bytes.size());
    EXPECT_EQ("The object has already been garbage collected.",
              f.eval("err(function () { w.appendFile('a', text('x')); })"));
}

TEST(BtarWriterAdapterTest, ItemsAndRefusals)
{
    Fixture f;
    // Item i has i * 23 letters starting at letter i: "n0" is empty, "n1" runs from 'b' to 'x',
    // and "n29" has 667 letters. The last item has neither a name nor content.
    EXPECT_EQ("ok", f.eval(
        "var w = new W(s);"
        "for (var i = 0; i < 30; ++i) {"
        "  var c = ''; for (var j = 0; j < i * 23; ++j)"
        "    c += String.fromCharCode(97 + (i + j) % 26);"
        "  w.appendFile('n' + i, text(c)); }"
        "w.appendFile('', kernel.Blob());"
        "'ok'"));
    // The size before the refusal shows that a refused item leaves no partial bytes behind, which
    // would spoil the items after it.
    const std::size_t before = f.d_bytes.size();
    EXPECT_EQ("Failed to append file",
              f.eval("var big = ''; for (var i = 0; i < 8192; ++i) big += 'x';"
                     "err(function () { w.appendFile(big, text('abc')); })"));
    EXPECT_EQ(before, f.d_bytes.size());
    // `big` is still defined from the previous evaluation. Dropping one character gives 8,191, the
    // longest name accepted, and shows that the writer still works after a refusal.
    EXPECT_EQ("no error", f.eval("err(function () {"
                                 "  w.appendFile(big.substr(1), text('ok')); })"));
    // Conversion errors name the argument.
    EXPECT_EQ("Type Error: expected 'gaxa::Blob', but received 'string' from "
              "arguments[1]",
              f.eval("err(function () { w.appendFile('a', 'text'); })"));
    // The archive can be read back only now, since disposing writes the table of contents and the
    // footer.
    f.eval("w.dispose()");

    // Rebuilds the contents with the same letter formula as the script, so a lost, reordered or
    // altered item shows up as a difference.
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        expected += "n" + std::to_string(i) + "=";
        for (int j = 0; j < i * 23; ++j) {
            expected.push_back(char('a' + (i + j) % 26));
        }
        expected += ";";
    }
    // The nameless empty item gives "=;". The 8,192-character name and the call with a string for
    // content must leave no trace.
    expected += "=;" + std::string(8191, 'x') + "=ok;";
    EXPECT_EQ(expected, readArchive(f.d_bytes));
}

TEST(BtarWriterAdapterTest, ConstructorArguments)
{
    Fixture f;
    EXPECT_EQ("Type Error: expected 'gaxa::StreamBuffer', but received "
              "'aggregate' from arguments[0]",
              f.eval("err(function () { new W({}); })"));
    EXPECT_EQ("Type Error: expected 'gaxa::StreamBuffer', but received "
              "'undefined' from arguments[0]",
              f.eval("err(function () { new W(); })"));
    EXPECT_EQ("The object has already been garbage collected.",
              f.eval("s.dispose(); err(function () { new W(s); })"));
    // None of the three failed constructions may have written a header.
    EXPECT_TRUE(f.d_bytes.empty());
}

TEST(BtarWriterAdapterTest, StreamDisposedUnderTheWriter)
{
    Fixture f;
    f.eval("var w = new W(s); w.appendFile('a', text('abc')); s.dispose();");
    const std::size_t before = f.d_bytes.size();
    // The header's 28 bytes and 7 for the item "a" with its 3 bytes of content; disposing the
    // stream adds nothing.
    EXPECT_EQ(35u, before);
    EXPECT_EQ("Failed to append file",
              f.eval("err(function () { w.appendFile('b', text('x')); })"));
    EXPECT_EQ("no error", f.eval("err(function () { w.dispose(); })"));
    EXPECT_EQ("true", f.eval("w.disposed"));
    EXPECT_EQ(before, f.d_bytes.size());  // nothing finished
}

TEST(BtarWriterAdapterTest, CollectedWriterFinishes)
{
    Fixture f;
    // `w` is local to a function that has returned, so nothing in the script reaches the writer
    // any more. The trailing 0 keeps the evaluation's result unrelated to it.
    f.eval("(function () { var w = new W(s); w.appendFile('a', text('xyz'));"
           " })(); 0");
    EXPECT_EQ(35u, f.d_bytes.size());
    f.d_env.collectGarbage();
    // Collection alone adds the 39 bytes that complete a one-item archive: 35 + 39 = 74.
    EXPECT_EQ(74u, f.d_bytes.size());
    EXPECT_EQ("a=xyz;", readArchive(f.d_bytes));
}

TEST(BtarWriterAdapterTest, EncryptedArchiveIntoAFile)
{
    Fixture           f;
    const std::string path = f.d_dir + "/bundle.btar.enc";
    // AES-256 takes a key of 32 bytes; the script passes the same characters as text.
    const std::string key(32, 'K');
    f.eval("var e = E.openEncryptingStream('" + path + "', 'AES_256_CBC', '"
           + key + "'); var w = new W(e);"
           "w.appendFile('main.js', text('print(1)'));"
           "w.appendFile('lib/x.js', text('var x = 2;'));"
           "w.dispose(); 0");  // finishing flushes the final block
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const epht::EncryptionScheme scheme(
        epht::EncryptionScheme::k_AES_256_CBC,
        std::vector<unsigned char>(key.begin(), key.end()),
        std::vector<unsigned char>(16, 0));
    nire::AesDecryptBuf in(fd, scheme, true);
    // A negative size would mean that the file did not decrypt, so the test stops before parsing
    // it.
    ASSERT_GE(in.decryptedSize(), 0);
    std::ostringstream plain;
    plain << &in;
    // The double semicolon is right: one ends the script text "var x = 2;", the other is the
    // separator `readArchive` adds.
    EXPECT_EQ("main.js=print(1);lib/x.js=var x = 2;;",
              readArchive(plain.str()));
}

}  // close unnamed namespace
}  // close namespace gaxa_btarwriter_test
