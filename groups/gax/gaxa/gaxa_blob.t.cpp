/*
 * Tests the script class through two routes: scripts run in a V8 engine with the blob bound as a
 * global, and direct native calls for what a script cannot observe, such as buffer addresses,
 * error codes and registry calls. The fixture supplies the engine and a factory of tiny buffers,
 * and its helpers create a filled blob, run a script and return its result as text, and read the
 * bytes back natively. Many tests run several scripts against one blob, so the order of the
 * expectations matters: each starts from the bytes the previous one left. Failing calls are
 * usually followed by a check of what the blob still holds.
 */
#include <gaxa_blob.h>

#include <zuki_objectfactory.h>
#include <zuki_simpledisposablesregistry.h>
#include <zukp_scriptobject.h>
#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zuku_reader.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kemma_localsequentialallocator.h>
#include <kemd_manageddatum.h>
#include <kemd_datumarraybuilder.h>
#include <kyrma_defaultallocator.h>
#include <zuku_typenameutil.h>
#include <zukt_conversionexception.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>
#include <vector>

namespace {

using zu3u::V8TestUtil;
typedef kyrma::ManagedPtr<zukp::ScriptObject> ObjectPtr;

// Scripts drive Blobs on buffers of 4 bytes, so that most data spans
// several buffers.
class BlobTest : public ::testing::Test {
  protected:
    BlobTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    , d_factory(4)
    {
    }

    // Fills the blob natively, so a test can start from bytes that are not valid UTF-8 without
    // depending on the script methods it examines. The returned pointer owns the object and with
    // it the hosted Blob; pointers taken with fromObject are good only while it lives.
    ObjectPtr make(const std::string &bytes = std::string())
    {
        ObjectPtr object = gaxa::Blob::create(&d_engine, &d_factory, nullptr);
        kuwb::BlobUtil::appendBytes(gaxa::Blob::fromObject(object.get())->data(),
                                    bytes.data(), int(bytes.size()));
        return object;
    }

    // Runs `source` with `object` as the global `name`.
    std::string run(zukp::ScriptObject *object, const std::string &source,
                    const char *name = "b")
    {
        // Handles made by this run are released on return; the result leaves as a std::string, so
        // it does not depend on them. Globals stay in the engine's context, which lets a later run
        // use a variable or a bound object from an earlier one.
        v8::HandleScope scope(d_isolate);
        return V8TestUtil::runToText(d_engine.context(), name, object, source);
    }

    // Reads the content without going through a script, so expectations on it hold independently
    // of the peek methods and of how the engine decodes text.
    static std::string bytes(zukp::ScriptObject *object)
    {
        std::string out;
        kuwb::BlobUtil::copyToString(&out,
                                     *gaxa::Blob::fromObject(object)->data());
        return out;
    }

    // Members are constructed in this order and destroyed in reverse. The isolate must come before
    // the handle scope that is opened on it, and the engine comes last so that it is created
    // inside that scope and destroyed before the scope and the buffer factory go.
    v8::Isolate                   *d_isolate;
    v8::HandleScope                d_scope;
    kuwb::PooledBlobBufferFactory  d_factory;
    zu3i::Engine                   d_engine;
};

TEST_F(BlobTest, ClassHasTheSeventeenMethodsAndNoProperties)
{
    ObjectPtr b = make();
    // The methods live on the prototype, so they are listed from there; the sort makes the
    // expected text independent of registration order. A method added to or dropped from the class
    // must be changed here too.
    EXPECT_EQ("appendBytes,concat,consumeAllBytes,consumeAllText,"
              "consumeBytesFront,consumeTextFront,hexDump,numBytes,"
              "numCharacters,peekAllBytes,peekAllText,peekBytesFront,"
              "peekTextFront,removeAll,setFromBytes,setFromText,slice",
              run(b.get(), "Object.getOwnPropertyNames(Object.getPrototypeOf"
                           "(b)).filter(n => n !== 'constructor').sort()"
                           ".join()"));
    EXPECT_EQ("", run(b.get(), "Object.keys(b).join()"));
}

TEST_F(BlobTest, NewBlobIsEmpty)
{
    // An empty byte array joins to nothing, hence the two adjacent bars, and the empty dump as
    // last element leaves the trailing space in the expected text.
    ObjectPtr b = make();
    EXPECT_EQ("0 0  || true ", run(b.get(),
                                  "[b.numBytes(), b.numCharacters(), "
                                  "b.peekAllText(), '|' + b.peekAllBytes() + "
                                  "'|', b.hexDump() === '', b.hexDump()]"
                                  ".join(' ')"));
}

TEST_F(BlobTest, TextFrontWalksCharacters)
{
    ObjectPtr b = make();
    // "aé€xy": 1 + 2 + 3 + 1 + 1 bytes over buffers of 4.
    EXPECT_EQ("8 5", run(b.get(), "b.setFromText('a\\u00e9\\u20acxy');"
                                  "b.numBytes() + ' ' + b.numCharacters()"));
    // Two characters take 1 + 2 = 3 bytes and stay inside the first buffer of 4; three take 6
    // bytes and cross into the second, so the two peeks cover both ways of extracting text.
    EXPECT_EQ("a\xC3\xA9 8", run(b.get(), "b.peekTextFront(2) + ' ' + "
                                          "b.numBytes()"));
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC 8",
              run(b.get(), "b.peekTextFront(3) + ' ' + b.numBytes()"));
    EXPECT_EQ("|", run(b.get(), "'|' + b.peekTextFront(0)"));
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC" "xy",
              run(b.get(), "b.peekTextFront(5)"));
    EXPECT_EQ("threw Error: Blob does not contain the requested: 6",
              run(b.get(), "b.peekTextFront(6)"));
    // A consume that asks for too much must fail before it removes anything: the data has five
    // characters, six are requested, and all 8 bytes remain.
    EXPECT_EQ("threw Error: Blob does not contain the requested: 6",
              run(b.get(), "b.consumeTextFront(6)"));
    EXPECT_EQ(8, gaxa::Blob::fromObject(b.get())->numBytes());
    EXPECT_EQ("a\xC3\xA9 5", run(b.get(), "b.consumeTextFront(2) + ' ' + "
                                          "b.numBytes()"));
    EXPECT_EQ("\xE2\x82\xAC" "xy", bytes(b.get()));
    // A negative count is rejected while the argument is converted to unsigned int, so the blob is
    // not touched.
    EXPECT_TRUE(run(b.get(), "b.peekTextFront(-1)")
                    .find("threw Error: Type Error: expected 'unsigned int'")
                != std::string::npos);
    EXPECT_EQ("\xE2\x82\xAC" "xy", bytes(b.get()));
}

TEST_F(BlobTest, CutCharactersFailTheWalkButCount)
{
    // Counting treats a character cut off by the end of the data as one, while walking over it
    // fails. For E2 41 the lead byte asks for three bytes and only two exist: the count is 1, but
    // peeking one character is an error. For 80 41 42 43 44 the nibble 8 takes four bytes, leaving
    // D as the second character. The literals are split because a following A to D would otherwise
    // be read as part of the hexadecimal escape.
    struct Case {
        std::string data;
        int         characters;
        const char *peekOne;
    } cases[] = {
        {std::string("\xE2" "A"), 1,
         "threw Error: Blob does not contain the requested: 1"},
        // The engine shows the lone continuation byte as U+FFFD.
        {std::string("\x80" "ABCD"), 2, "\xEF\xBF\xBD" "ABC"},
        {std::string("\xF8" "A"), 1,
         "threw Error: Blob does not contain the requested: 1"},
        {std::string("AB\xC3"), 3, "A"},
    };
    for (const Case &c : cases) {
        ObjectPtr b = make(c.data);
        EXPECT_EQ(c.characters, gaxa::Blob::fromObject(b.get())->numCharacters())
            << c.data;
        EXPECT_EQ(c.peekOne, run(b.get(), "b.peekTextFront(1)")) << c.data;
        EXPECT_EQ(c.data, bytes(b.get()));
    }
}

TEST_F(BlobTest, PeekInTheFirstBufferRefersToTheBytes)
{
    ObjectPtr   b    = make("abcdefgh");
    gaxa::Blob *blob = gaxa::Blob::fromObject(b.get());
    kyrma::Allocator *a = kyrma::DefaultAllocator::orDefault(nullptr);
    kemd::ManagedDatum result(a);
    kemd::Datum        text = blob->peekTextFront(&result, 3);
    ASSERT_EQ(kemd::Datum::e_STRING, text.type());
    EXPECT_EQ(blob->data()->buffer(0).data(), text.theString().data())
        << "no copy inside the first buffer";
    // Six bytes do not fit in the first buffer of 4, so the text has to be assembled elsewhere and
    // its address differs. Each text is checked before the next call reuses the same result slot.
    text = blob->peekTextFront(&result, 6);
    EXPECT_EQ("abcdef", std::string(text.theString()));
    EXPECT_NE(blob->data()->buffer(0).data(), text.theString().data());
    text = blob->consumeTextFront(&result, 2);
    EXPECT_EQ("ab", std::string(text.theString()));
    EXPECT_EQ("cdefgh", bytes(b.get()));
}

TEST_F(BlobTest, WholeTextAndBytes)
{
    ObjectPtr b = make("Hi\x01\xFF" "xyz");
    // The byte FF must come out as 255, not -1: bytes are unsigned in the array whatever the
    // signedness of char.
    EXPECT_EQ("72,105,1,255,120,121,122", run(b.get(), "b.peekAllBytes()"));
    EXPECT_EQ("72,105,1", run(b.get(), "b.peekBytesFront(3)"));
    EXPECT_EQ("72,105", run(b.get(), "b.consumeBytesFront(2)"));
    EXPECT_EQ("5", run(b.get(), "b.numBytes()"));
    EXPECT_EQ("threw Error: Blob does not contain the requested: 6",
              run(b.get(), "b.peekBytesFront(6)"));
    EXPECT_EQ("threw Error: Blob does not contain the requested: 6",
              run(b.get(), "b.consumeBytesFront(6)"));
    EXPECT_EQ("5", run(b.get(), "b.numBytes()"));
    // The operands are evaluated from left to right, so the count and the second peek already see
    // the emptied blob.
    EXPECT_EQ("1,255,120,121,122 0 ||",
              run(b.get(), "b.consumeAllBytes() + ' ' + b.numBytes() + ' |' "
                           "+ b.peekAllBytes() + '|'"));
    EXPECT_EQ("abcdefghij 10", run(b.get(), "b.setFromText('abcdefghij');"
                                            "b.peekAllText() + ' ' + "
                                            "b.numBytes()"));
    EXPECT_EQ("abcdefghij 0", run(b.get(), "b.consumeAllText() + ' ' + "
                                           "b.numBytes()"));
}

TEST_F(BlobTest, SetAndAppendBytes)
{
    ObjectPtr b = make("q");
    // Integers are reduced to their low eight bits: 256 becomes 0 and -1 becomes 255. The earlier
    // "q" is replaced.
    EXPECT_EQ("0,255,65", run(b.get(), "b.setFromBytes([256, -1, 65]);"
                                       "b.peekAllBytes()"));
    // In a script 8.0 is the same number as 8, so it passes as an integer, whereas 2.5 below does
    // not.
    EXPECT_EQ("0,255,65,7,8", run(b.get(), "b.appendBytes([7, 8.0]);"
                                           "b.peekAllBytes()"));
    EXPECT_EQ("threw Error: Expected: int but received: string from "
              "arguments[0][1]",
              run(b.get(), "b.appendBytes([1, 'x'])"));
    EXPECT_EQ("0,255,65,7,8", run(b.get(), "b.peekAllBytes()"))
        << "a failing element appends nothing";
    // Setting removes the old content before the new array is converted, so a bad element leaves
    // the blob empty rather than with its former five bytes. Appending, by contrast, leaves the
    // old bytes as they were.
    EXPECT_EQ("threw Error: Expected: int but received: double from "
              "arguments[0][1]",
              run(b.get(), "b.setFromBytes([1, 2.5])"));
    EXPECT_EQ("0", run(b.get(), "b.numBytes()")) << "setFromBytes empties";
    b = make("abc");
    EXPECT_TRUE(run(b.get(), "b.appendBytes(5)")
                    .find("threw Error: Expected: array but received: ")
                == 0);
    EXPECT_EQ("abc", bytes(b.get()));

    // Element and array mismatches carry UNEXPECTED_TYPE.  Readers take
    // their memory from an arena, as a call's readers do.
    kemma::LocalSequentialAllocator<2048> arena;
    kyrma::Allocator                     *a = &arena;
    kemd::DatumArrayBuilder builder(2, a);
    const kemd::Datum       values[] = {kemd::Datum::createInteger(1),
                                        kemd::Datum::createBoolean(true)};
    builder.append(values, 2);
    kemd::ManagedDatum array(a);
    array.adopt(builder.commit());
    // The first value is an array whose second element is a boolean, the second a plain integer
    // where an array is expected. Both must raise the same code and leave "abc" unchanged.
    for (const kemd::Datum *value :
         {&array.datum(), &values[0]}) {
        zuku::Reader reader(a, *value);
        try {
            gaxa::Blob::fromObject(b.get())->appendBytes(reader);
            ADD_FAILURE() << "no mismatch";
        }
        catch (const zukt::ConversionException &error) {
            EXPECT_EQ(5, error.code()) << error.message();
        }
    }
    EXPECT_EQ("abc", bytes(b.get()));
}

TEST_F(BlobTest, HexDump)
{
    ObjectPtr b = make("Hello");
    // The hexadecimal column is 40 characters wide, here 11 used and 29 blank, and the text column
    // 16, here 5 used and 11 blank.
    const std::string line = "     0:   48656C6C 6F" + std::string(29, ' ')
                             + "|Hello" + std::string(11, ' ') + "|\n";
    EXPECT_EQ(line, run(b.get(), "b.hexDump()"));
    // A limit above the length dumps everything, and null counts as no limit. A limit of 0 leaves
    // just the line that reports the remaining bytes.
    EXPECT_EQ(line, run(b.get(), "b.hexDump(100)"));
    EXPECT_EQ(line, run(b.get(), "b.hexDump(null)"));
    EXPECT_EQ("\t+ 5 more bytes. (5 total)", run(b.get(), "b.hexDump(0)"));
    EXPECT_EQ("threw Error: Invalid range", run(b.get(), "b.hexDump(-1)"));
}

TEST_F(BlobTest, SliceSharesBuffers)
{
    ObjectPtr b = make("abcdefghij");
    EXPECT_EQ("abcdefghij", run(b.get(), "b.slice(0).peekAllText()"));
    EXPECT_EQ("cdefg", run(b.get(), "b.slice(2, 7).peekAllText()"));
    EXPECT_EQ("0", run(b.get(), "b.slice(10).numBytes()"));
    EXPECT_EQ("0", run(b.get(), "b.slice(3, 3).numBytes()"));
    // In turn: a negative begin, an end before the begin, an end past the 10 bytes, and a begin
    // past them. A begin equal to the length is still valid and gives an empty blob, as checked
    // above.
    for (const char *bad :
         {"b.slice(-1)", "b.slice(2, 1)", "b.slice(0, 11)", "b.slice(11)"}) {
        EXPECT_EQ("threw Error: Invalid range", run(b.get(), bad)) << bad;
    }
    run(b.get(), "var s = b.slice(1, 6); b.removeAll(); 0");
    // The slice keeps the shared buffers after the source let go of them.
    EXPECT_EQ("bcdef", run(b.get(), "s.peekAllText()"));
    EXPECT_EQ("", bytes(b.get()));
}

TEST_F(BlobTest, SliceSharesTheSourceBytes)
{
    ObjectPtr   b      = make("abcdefgh");
    gaxa::Blob *source = gaxa::Blob::fromObject(b.get());
    kemd::ManagedDatum result;
    ObjectPtr   piece  = source->slice(&result, 1, 7);
    ASSERT_TRUE(piece);
    gaxa::Blob *sliced = gaxa::Blob::fromObject(piece.get());
    // Equal addresses prove that no bytes were copied: the slice starts one byte into the source's
    // first buffer. The range [1, 7) holds 6 bytes.
    EXPECT_EQ(source->data()->buffer(0).data() + 1,
              sliced->data()->buffer(0).data());
    EXPECT_EQ(6, sliced->numBytes());
}

TEST_F(BlobTest, ConcatJoinsWithoutChanging)
{
    ObjectPtr b = make("ab"), x = make("cde"), y = make("f");
    // Each run binds a single object, so these two runs exist just to install x and y as globals
    // for the scripts below.
    run(x.get(), "0", "x");
    run(y.get(), "0", "y");
    EXPECT_EQ("abcdef ab cde f",
              run(b.get(), "b.concat(x, y).peekAllText() + ' ' + "
                           "b.peekAllText() + ' ' + x.peekAllText() + ' ' + "
                           "y.peekAllText()"));
    EXPECT_EQ("abab", run(b.get(), "b.concat(b).peekAllText()"));
    EXPECT_EQ("threw Error: Function expecting 1 arguments called with 0.",
              run(b.get(), "b.concat()"));
    // The first argument is a valid Blob and the second is not; the error names the position of
    // the bad one, counted from 0.
    EXPECT_EQ("threw Error: Type Error: expected 'gaxa::Blob', but received "
              "'integer' from arguments[1]",
              run(b.get(), "b.concat(x, 5)"));
    EXPECT_EQ("ab", bytes(b.get()));
}

TEST_F(BlobTest, WrongThisAndDisposal)
{
    ObjectPtr b = make("abc");
    EXPECT_EQ("threw Error: Type Error: expected 'gaxa::Blob', but received "
              "'bad 'this' argument' from thisArgument",
              run(b.get(), "b.numBytes.call({})"));
    EXPECT_EQ("0", run(b.get(), "b.removeAll(); b.numBytes()"));
    // Removing all data must also let go of the buffers, not merely set the length to zero.
    EXPECT_EQ(0, gaxa::Blob::fromObject(b.get())->data()->numBuffers());

    // Counts the calls instead of keeping the objects. It is declared before the blob that holds a
    // pointer to it, so it outlives that blob.
    struct CountingRegistry : zukp::DisposablesRegistry {
        void add(zukp::Disposable *) override { ++added; }
        void remove(zukp::Disposable *) override { ++removed; }
        int  added = 0, removed = 0;
    } counting;
    gaxa::Blob blob(&d_engine, &d_factory, &counting, nullptr);
    kuwb::BlobUtil::appendBytes(blob.data(), "xyz", 3);
    EXPECT_EQ(1, counting.added);
    blob.dispose();
    // The second call must do nothing, otherwise the blob would leave its registry twice and the
    // count below would be 2.
    blob.dispose();
    EXPECT_TRUE(blob.isDisposed());
    EXPECT_EQ(1, counting.removed);
    EXPECT_EQ(0, blob.data()->numBuffers());
}

TEST_F(BlobTest, ReaderAndFactoryInstances)
{
    ObjectPtr b = make("abc");
    kemma::LocalSequentialAllocator<1024> readers;
    kyrma::Allocator *a = &readers;
    zuku::Reader      reader(a, b.get());
    // The reader yields the very Blob that the script object hosts, not a copy, so the pointers
    // are equal.
    EXPECT_EQ(gaxa::Blob::fromObject(b.get()), gaxa::Blob::fromReader(reader));
    zuku::Reader number(a, kemd::Datum::createInteger(3));
    EXPECT_THROW(gaxa::Blob::fromReader(number), zukt::ConversionException);

    zuki::ObjectFactory factory(&d_engine);
    int                 made = 0;
    // The creator is registered under the type name of the class, which is the key that
    // createShared looks up; the counter shows that one call makes one object.
    factory.registerFactory(
        zuku::TypeNameUtil::name<gaxa::Blob>(), [&](zukt::CallContext *) {
            ++made;
            return gaxa::Blob::create(&d_engine, &d_factory, nullptr);
        });
    kemma::LocalSequentialAllocator<256> arena;
    zukt::CallContext                    context(&arena);
    std::shared_ptr<zukp::ScriptObject>  shared =
        gaxa::Blob::createShared(factory, &context);
    ASSERT_TRUE(shared);
    EXPECT_EQ(1, made);
    EXPECT_NE(nullptr, gaxa::Blob::fromObject(shared.get()));
}

TEST_F(BlobTest, CreateThroughAFactoryReportsWhatIsMissing)
{
    const std::string name(zuku::TypeNameUtil::name<gaxa::Blob>());
    kemma::LocalSequentialAllocator<1024> arena;
    auto message = [](const zukt::CallContext &context) {
        return std::string(context.pendingError().message());
    };

    // Each failing case gets a context of its own, so an error left by one cannot satisfy the
    // expectation of the next.
    zukt::CallContext noFactory(&arena);
    EXPECT_FALSE(gaxa::Blob::createThrough(nullptr, &noFactory));
    ASSERT_TRUE(noFactory.hasError());
    EXPECT_EQ(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
              noFactory.pendingError().code());
    EXPECT_EQ("No creator is registered for " + name, message(noFactory));

    zuki::ObjectFactory empty(&d_engine);
    zukt::CallContext   noCreator(&arena);
    EXPECT_FALSE(gaxa::Blob::createThrough(&empty, &noCreator));
    ASSERT_TRUE(noCreator.hasError());
    EXPECT_EQ("No creator is registered for " + name, message(noCreator));

    // Here a creator exists but returns an empty pointer, which is reported with a different
    // message than a missing creator.
    zuki::ObjectFactory nothing(&d_engine);
    nothing.registerFactory(name, [](zukt::CallContext *) {
        return ObjectPtr();
    });
    zukt::CallContext madeNothing(&arena);
    EXPECT_FALSE(gaxa::Blob::createThrough(&nothing, &madeNothing));
    ASSERT_TRUE(madeNothing.hasError());
    EXPECT_EQ("Failed to construct object of type '" + name + "'",
              message(madeNothing));

    // The creator is called with the creation context when one is given.
    zuki::ObjectFactory       factory(&d_engine);
    // Records which context the creator receives: the caller's own when no creation context is
    // passed, otherwise the creation context. Neither successful call may leave an error in the
    // caller's context.
    const zukt::CallContext  *seen = nullptr;
    factory.registerFactory(name, [&](zukt::CallContext *context) {
        seen = context;
        return gaxa::Blob::create(&d_engine, &d_factory, nullptr);
    });
    zukt::CallContext context(&arena), creation(&arena);
    ObjectPtr made = gaxa::Blob::createThrough(&factory, &context);
    ASSERT_TRUE(made);
    EXPECT_NE(nullptr, gaxa::Blob::fromObject(made.get()));
    EXPECT_EQ(&context, seen);
    made = gaxa::Blob::createThrough(&factory, &context, &creation);
    ASSERT_TRUE(made);
    EXPECT_EQ(&creation, seen);
    EXPECT_FALSE(context.hasError());
}

}  // namespace
