/*
 * Checks the archive reader through scripts and directly, on archives built byte by byte in
 * memory. archiveOf lays out the bytes, Fixture puts them behind a StreamBuffer global `s` and a
 * reader global `r`, and eval returns the first line of what a script gives, so the script tests
 * compare texts. The last test calls the native members itself to see the error codes. WatchedBuf
 * raises a flag in its destructor, which shows a test when the stream has really been released.
 */
#include <gaxa_btarreader.h>

#include <gaxa_blob.h>
#include <gaxa_streambuffer.h>
#include <gaxm_scriptenvironmenttestutil.h>

#include <zuki_factoryutil.h>
#include <zukp_scriptobject.h>
#include <zukt_errorcode.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_newdeleteallocator.h>
#include <kyrma_managedptr.h>

#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace gaxa_btarreader_test {
namespace {

typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

const std::string k_ERROR = "error 1: Uncaught Error: ";
// k_ERROR must stay defined above this: constants of one file are initialized in the order of
// their definitions.
const std::string k_DISPOSED =
    k_ERROR + "The object has already been garbage collected.";

// Writes the high byte first. Each cast keeps eight bits, so anything above 16 bits is lost: 5054,
// which is 0x13BE, becomes the bytes 0x13 and 0xBE.
void put16(std::string *out, std::uint32_t value)
{
    out->push_back(char(value >> 8));
    out->push_back(char(value));
}

void put32(std::string *out, std::uint32_t value)
{
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// An archive laid out in the writing order of the system's archive writer:
// the header (table position 0: see the footer), each item's 4-byte header
// and content, the table and its entries, the footer.  A test may give an
// entry another type byte, or a size or position of its own.
struct Item {
    std::string   d_name;
    std::string   d_content;
    int           d_type     = 0;
    // Signed and 64 bits wide, so that -1 can mean "not given" while every unsigned 32-bit value
    // up to 0xFFFFFFFF can still be asked for.
    std::int64_t  d_size     = -1;  // -1: the content's
    std::int64_t  d_position = -1;  // -1: where it was written
};

// Positions are collected while the bytes grow, since the table repeats them. For k_TWO the items
// start at 28, 46 and 50: each takes 4 header bytes plus its content of 14, 0 or 5000 bytes, so
// the table starts at 5054.
std::string archiveOf(const std::vector<Item> &items)
{
    // The header comes to 28 bytes: 12 of signature, two 16-bit fields that hold this length, and
    // 12 zeros.
    std::string bytes = "ZUR%7067829~";
    put16(&bytes, 28);
    put16(&bytes, 28);
    bytes += std::string(12, '\0');
    std::vector<std::uint32_t> positions;
    for (const Item &item : items) {
        positions.push_back(std::uint32_t(bytes.size()));
        put16(&bytes, 4);
        put16(&bytes, 4);
        bytes += item.d_content;
    }
    const std::uint32_t toc = std::uint32_t(bytes.size());
    put16(&bytes, 6);
    put16(&bytes, 6);
    // The entry count sits 4 bytes into the table; BadArchivesFailEveryRead overwrites it at that
    // offset.
    put16(&bytes, std::uint32_t(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        // An entry has 20 fixed bytes (2 + 2 + 4 + 4 + 1 + 3 + 4) and then its name, so
        // "dir/a.txt" makes an entry of 29.
        put16(&bytes, std::uint32_t(20 + item.d_name.size()));
        put16(&bytes, 20);
        put32(&bytes, item.d_position < 0 ? positions[i]
                                          : std::uint32_t(item.d_position));
        put32(&bytes, item.d_size < 0 ? std::uint32_t(item.d_content.size())
                                      : std::uint32_t(item.d_size));
        bytes.push_back(char(item.d_type));
        bytes += std::string(3, '\0');
        put32(&bytes, std::uint32_t(item.d_name.size()));
        bytes += item.d_name;
    }
    // The footer is 12 bytes long and begins with the table position. The tests that patch or read
    // it count back 12 from the end, so a change of its length must be made there too.
    put32(&bytes, toc);
    put32(&bytes, std::uint32_t(bytes.size()) - toc);
    put16(&bytes, 12);
    put16(&bytes, 12);
    return bytes;
}

// A string stream buffer that says when it is destroyed.
class WatchedBuf : public std::stringbuf {
  public:
    // `destroyed` must outlive the buffer, whose destructor writes through it.
    WatchedBuf(const std::string &bytes, bool *destroyed)
    : std::stringbuf(bytes), d_destroyed(destroyed)
    {
        *d_destroyed = false;
    }
    ~WatchedBuf() override { *d_destroyed = true; }

  private:
    bool *d_destroyed;
};

// A test environment with the archive `bytes` as the StreamBuffer "s" and
// a reader of it as "r".
struct Fixture {
    explicit Fixture(const std::string &bytes)
    {
        kyrma::Allocator *a = kyrma::DefaultAllocator::singleton();
        d_stream = gaxa::StreamBuffer::create(
            &d_env.engine(), a, nullptr, &d_env.objectFactory(),
            kyrma::ManagedPtr<std::streambuf>(
                new WatchedBuf(bytes, &d_streamDestroyed), a));
        d_env.setGlobal("s", d_stream.get());
        d_env.evaluate("var r = new application.BtarReader(s)");
    }

    std::string eval(const std::string &source)
    {
        const std::string text = d_env.evaluate(source);
        // Later lines of the text are dropped. Without a line break find gives npos, and substr
        // then returns the whole text.
        return text.substr(0, text.find('\n'));
    }

    // The order of these members matters. They are destroyed in reverse, so the stream object goes
    // first, then the environment, and the flag is still there when WatchedBuf's destructor writes
    // to it.
    bool                            d_streamDestroyed = false;
    gaxm::ScriptEnvironmentTestUtil d_env;
    ObjectPtr                       d_stream;
};

// Three items: a plain one, an empty one and a longer one of type 7. Tests rely on this for the
// count of 3 and for 3 as the first index out of range.
const std::vector<Item> k_TWO = {{"dir/a.txt", "hello, archive"},
                                 {"empty", ""},
                                 {"typed", std::string(5000, 'x'), 7}};

TEST(BtarReaderTest, ClassMembers)
{
    Fixture f(archiveOf(k_TWO));
    EXPECT_EQ("dispose,disposed,itemAsBlob,itemInfo,numItems",
              f.eval("Object.getOwnPropertyNames(Object.getPrototypeOf(r))"
                     ".filter(n => n !== 'constructor').sort().join()"));
    EXPECT_EQ("false", f.eval("r.disposed"));
    // The property has no setter, and outside strict mode such an assignment is ignored without an
    // exception, so the value stays false.
    EXPECT_EQ("true", f.eval("r.disposed = true; r.disposed === false"));
}

TEST(BtarReaderTest, ItemsTheirInfoAndContent)
{
    Fixture f(archiveOf(k_TWO));
    EXPECT_EQ("3", f.eval("r.numItems()"));
    // The order of the keys is checked too; it follows the pushBack calls in itemInfo.
    EXPECT_EQ("type,size,name 0 14 dir/a.txt",
              f.eval("var i = r.itemInfo(0); Object.keys(i).join() + ' ' "
                     "+ i.type + ' ' + i.size + ' ' + i.name"));
    EXPECT_EQ("0 0 empty", f.eval("var i = r.itemInfo(1);"
                                  "i.type + ' ' + i.size + ' ' + i.name"));
    EXPECT_EQ("7 5000 typed", f.eval("var i = r.itemInfo(2);"
                                     "i.type + ' ' + i.size + ' ' + i.name"));
    EXPECT_EQ("14 hello, archive",
              f.eval("var b = r.itemAsBlob(0);"
                     "b.numBytes() + ' ' + b.peekAllText()"));
    EXPECT_EQ("0", f.eval("r.itemAsBlob(1).numBytes()"));
    EXPECT_EQ("5000 true", f.eval("var b = r.itemAsBlob(2);"
                                  "b.numBytes() + ' ' + "
                                  "(b.peekAllText() === 'x'.repeat(5000))"));
    // Each call reads anew into a new Blob; reading moves no table entry.
    EXPECT_EQ("false 14", f.eval("var x = r.itemAsBlob(0), y = r.itemAsBlob(0);"
                                 "(x === y) + ' ' + y.numBytes()"));
    // 3 is one past the last item and -1 one before the first, the nearest values on either side
    // of the valid range.
    for (const char *call : {"r.itemInfo(3)", "r.itemInfo(-1)",
                             "r.itemAsBlob(3)", "r.itemAsBlob(-1)"}) {
        EXPECT_EQ(k_ERROR + "Index out of range", f.eval(call)) << call;
    }
}

TEST(BtarReaderTest, SizesAbove31BitsStayPositive)
{
    // The sizes are mere claims in the table, as the content is 3 bytes long. 0x80000000 is the
    // first size above INT_MAX and 0xFFFFFFFF the largest that fits the field; as signed 32-bit
    // integers they would read -2147483648 and -1.
    Fixture f(archiveOf({{"huge", "abc", 0, 0x80000000ll},
                         {"max", "abc", 0, 0xFFFFFFFFll}}));
    EXPECT_EQ("2147483648 4294967295",
              f.eval("r.itemInfo(0).size + ' ' + r.itemInfo(1).size"));
    EXPECT_EQ(k_ERROR + "item too large for a blob, itemSize= 2147483648",
              f.eval("r.itemAsBlob(0)"));
}

TEST(BtarReaderTest, BadArchivesFailEveryRead)
{
    const std::string good = archiveOf(k_TWO);
    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string farTable = good;  // the footer names a table past the end
    // The new table position is 0x00FFFFFF, or 16777215, the number in the expected text. The
    // explicit length 4 keeps the leading zero byte, at which a plain C string would end.
    farTable.replace(farTable.size() - 12, 4, std::string("\x00\xff\xff\xff", 4));
    std::string shortTable = good;  // the table claims 200 entries
    const unsigned char *footer = reinterpret_cast<const unsigned char *>(
                                            good.data() + good.size() - 12);
    // Takes just the low two bytes of the table position, which is enough while it fits in 16
    // bits, as 5054 does. If k_TWO grew until its table started beyond 65535, all four bytes would
    // be needed.
    const std::size_t toc = std::size_t(footer[2]) << 8 | footer[3];
    // 0x00C8 is 200. Behind the three real entries only the 12 footer bytes remain, fewer than the
    // 20 fixed bytes of an entry, so a fourth cannot be complete.
    shortTable.replace(toc + 4, 2, std::string("\x00\xc8", 2));
    // `d_line` is printed when a check fails, to show which row it was. The row cut to 20 bytes is
    // shorter than the 28-byte header, so the short read is reported and not its bad signature.
    const struct {
        int         d_line;
        std::string d_bytes;
        std::string d_text;
    } cases[] = {
        {__LINE__, badMagic, "bad magic signature"},
        {__LINE__, "", "failed to read file header"},
        {__LINE__, badMagic.substr(0, 20), "failed to read file header"},
        {__LINE__, farTable, "failed to seek to toc position: 16777215"},
        {__LINE__, shortTable, "failed to read toc entry"},
    };
    for (const auto &c : cases) {
        Fixture f(c.d_bytes);
        // Construction succeeded; every read reports the parse.
        EXPECT_EQ("object", f.eval("typeof r")) << c.d_line;
        for (const char *call :
             {"r.numItems()", "r.itemInfo(0)", "r.itemAsBlob(0)"}) {
            EXPECT_EQ(k_ERROR + c.d_text, f.eval(call)) << c.d_line << call;
        }
    }
}

TEST(BtarReaderTest, FailedContentReadKeepsTheTable)
{
    // Position 1000000 lies far past the end of this small archive, while the size stays the true
    // 3. The failure must not make the whole reader invalid, or checkReadable would refuse the
    // calls that follow.
    Fixture f(archiveOf({{"lost", "abc", 0, -1, 1000000}, {"ok", "de"}}));
    EXPECT_EQ(k_ERROR + "failed to seek to item position, itemPosition= 1000000",
              f.eval("r.itemAsBlob(0)"));
    EXPECT_EQ("2 lost ok", f.eval("r.numItems() + ' ' + r.itemInfo(0).name "
                                  "+ ' ' + r.itemInfo(1).name"));
}

TEST(BtarReaderTest, ArgumentConversions)
{
    Fixture f(archiveOf(k_TWO));
    // Arguments are converted before the member runs, so none of these calls may get as far as
    // checkIndex; the absence of its text shows that.
    for (const char *call : {"r.itemInfo('1')", "r.itemInfo()",
                             "r.itemAsBlob({})", "r.itemAsBlob(0.5)"}) {
        const std::string text = f.eval(call);
        EXPECT_EQ(0u, text.find("error ")) << call;
        EXPECT_EQ(std::string::npos, text.find("Index out of range")) << call;
    }
    for (const char *call : {"new application.BtarReader()",
                             "new application.BtarReader(5)",
                             "new application.BtarReader(kernel.Blob())"}) {
        const std::string text = f.eval(call);
        EXPECT_NE(std::string::npos,
                  text.find("Type Error: expected 'gaxa::StreamBuffer'"))
            << call << ": " << text;
    }
    // Here numItems gets a Blob as its `this`. The script catches the exception and yields the
    // message alone, so the expected text has no k_ERROR prefix.
    EXPECT_EQ("Type Error: expected 'gaxa::BtarReader', but received 'bad "
              "'this' argument' from thisArgument",
              f.eval("var m; try { Object.getPrototypeOf(r).numItems.call("
                     "kernel.Blob()) } catch (e) { m = e.message } m"));
}

TEST(BtarReaderTest, DisposeReleasesTheReaderOnce)
{
    Fixture f(archiveOf(k_TWO));
    EXPECT_EQ("[nil]", f.eval("r.dispose()"));
    EXPECT_EQ("true", f.eval("r.disposed"));
    for (const char *call :
         {"r.numItems()", "r.itemInfo(0)", "r.itemAsBlob(0)"}) {
        EXPECT_EQ(k_DISPOSED, f.eval(call)) << call;
    }
    // The second call finds no native reader and must still return quietly.
    EXPECT_EQ("[nil]", f.eval("r.dispose()"));
    EXPECT_EQ("true", f.eval("r.disposed"));
    // The StreamBuffer is not the reader's to dispose.
    EXPECT_EQ("false", f.eval("s.disposed"));
}

TEST(BtarReaderTest, DisposedStreamBufferFailsContentReadsOnly)
{
    Fixture f(archiveOf(k_TWO));
    // The table was read at construction, so the count and the names outlast the stream, while
    // content does not.
    EXPECT_EQ("[nil]", f.eval("s.dispose()"));
    EXPECT_EQ(k_ERROR + "The StreamBuffer of this BtarReader has been disposed",
              f.eval("r.itemAsBlob(0)"));
    EXPECT_EQ("3 dir/a.txt", f.eval("r.numItems() + ' ' + r.itemInfo(0).name"));
    // Nor can a new reader be made over it.
    EXPECT_EQ(k_ERROR + "The StreamBuffer has been disposed",
              f.eval("new application.BtarReader(s)"));
}

TEST(BtarReaderTest, ReaderKeepsItsStreamBufferAliveUntilDisposed)
{
    Fixture f(archiveOf(k_TWO));
    // Both the global and the fixture's own reference are dropped, so what is left to hold the
    // StreamBuffer is `r`, through getReferences.
    f.d_env.setGlobal("s", nullptr);
    f.d_stream.reset();
    f.d_env.collectGarbage();
    EXPECT_FALSE(f.d_streamDestroyed) << "only the reader refers to it";
    EXPECT_EQ("hello, archive", f.eval("r.itemAsBlob(0).peekAllText()"));
    // `r` itself stays a global, so it is the dispose and not the end of the reader that lets the
    // stream go.
    f.eval("r.dispose()");
    f.d_env.collectGarbage();
    EXPECT_TRUE(f.d_streamDestroyed) << "no longer reported after dispose";
}

TEST(BtarReaderTest, CodesAndResultsOfTheNativeMembers)
{
    // Scripts see the texts; the codes are checked here.
    for (const bool valid : {true, false}) {
        std::string bytes = archiveOf(k_TWO);
        if (!valid) {
            // Damages the signature, so the parse fails when the reader is constructed.
            bytes[1] = 'X';
        }
        Fixture            f(bytes);
        auto              *stream = dynamic_cast<gaxa::StreamBuffer *>(
                                                f.d_stream->hostedObject());
        kyrma::Allocator  *a      = kyrma::DefaultAllocator::singleton();
        // A reader parses from the current position: back to the start.
        stream->native()->pubseekpos(0);
        // The adapter passes into a script object held by `object`. `reader` below is a plain
        // pointer into it and is good just as long as `object` is.
        ObjectPtr object = zuki::FactoryUtil::create(
            &f.d_env.engine(),
            kyrma::ManagedPtrUtil::make<gaxa::BtarReader>(
                a, &f.d_env.engine(), &f.d_env.blobBufferFactory(),
                &f.d_env.objectFactory(), stream, a));
        auto *reader = dynamic_cast<gaxa::BtarReader *>(object->hostedObject());
        ASSERT_NE(nullptr, reader);
        EXPECT_EQ(stream, reader->streamBuffer());

        kemd::ManagedDatum slot(a);
        // Success leaves the slot untouched, so it still holds nil; the count travels in the
        // return value.
        EXPECT_EQ(valid ? 3 : -1, reader->numItems(&slot));
        EXPECT_EQ(valid ? kemd::Datum::e_NIL : kemd::Datum::e_ERROR,
                  slot.datum().type());
        if (!valid) {
            EXPECT_EQ(int(zukt::ErrorCode::e_UNSPECIFIED_ERROR),
                      slot.datum().theError().code());
        }
        kemd::ManagedDatum range(a);
        // The index differs so that each round fails in another check: 3 passes checkReadable and
        // fails in checkIndex, while 0 is stopped by checkReadable. Both end in the same code.
        reader->itemInfo(&range, valid ? 3 : 0);
        ASSERT_EQ(kemd::Datum::e_ERROR, range.datum().type());
        EXPECT_EQ(int(zukt::ErrorCode::e_UNSPECIFIED_ERROR),
                  range.datum().theError().code());

        reader->dispose();
        EXPECT_TRUE(reader->disposed());
        EXPECT_EQ(nullptr, reader->streamBuffer());
        EXPECT_FALSE(reader->isDisposed()) << "dispose sets no flag";
        kemd::ManagedDatum gone(a);
        // The invalid round gives the disposed code here too, because checkReadable looks for the
        // native reader before it asks whether the parse went well.
        EXPECT_EQ(-1, reader->numItems(&gone));
        ASSERT_EQ(kemd::Datum::e_ERROR, gone.datum().type());
        EXPECT_EQ(int(zukt::ErrorCode::e_DISPOSED_OBJECT),
                  gone.datum().theError().code());
    }
}

}  // namespace
}  // close namespace gaxa_btarreader_test
