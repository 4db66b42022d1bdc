/*
 * Tests the response message through the BER encoder and decoder, its printed form and its use of
 * memory. Most tests build a value, encode it to a string, decode that into another object and
 * compare the two; one starts from bytes written by hand, so that an error shared by encoder and
 * decoder cannot hide. Where a test allocator is used, the objects live in an inner block and the
 * count of blocks is checked after they are destroyed.
 */
#include <corvane_response.h>

#include <kofber_berdecoder.h>
#include <kofber_berencoder.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Uses EXPECT because ASSERT needs a function returning void; after a failed encoding the bytes
// written so far are still returned and the test goes on.
std::string encode(const corvane::Response &response)
{
    std::stringbuf     buffer;
    kofber::BerEncoder encoder;
    EXPECT_EQ(0, encoder.encode(&buffer, response))
        << encoder.loggedMessages();
    return buffer.str();
}

// Returns the decoder's code instead of checking it, so that a test can also expect a failure.
int decode(corvane::Response *response, const std::string &bytes,
           std::string *diagnostics = nullptr)
{
    std::stringbuf     buffer(bytes);
    kofber::BerDecoder decoder;
    const int          rc = decoder.decode(&buffer, response);
    // The messages are copied out because the decoder is local and ends with this function.
    if (diagnostics) {
        *diagnostics = std::string(decoder.loggedMessages());
    }
    return rc;
}

// The default of -1 prints on one line without a final newline; 4 gives the indented form, which
// ends in one.
template <class TYPE>
std::string printed(const TYPE &value, int spacesPerLevel = -1)
{
    std::ostringstream out;
    value.print(out, 0, spacesPerLevel);
    return out.str();
}

// A trace `depth` levels deep, each with two steps and one dependency.
corvane::ResolutionTrace trace(int depth)
{
    corvane::ResolutionTrace result;
    result.description() = "level " + std::to_string(depth);
    result.steps().emplace_back("first");
    result.steps().emplace_back("second");
    // The recursion ends at depth 1, which has no dependency: trace(3) holds "level 3", then
    // "level 2", then "level 1".
    if (depth > 1) {
        result.dependencyTrace().push_back(trace(depth - 1));
    }
    return result;
}

// Bytes written by hand (definite lengths) that pin the ids on the wire:
// a content response with one
// resolution of one version {a, 2.1.0, hash h1} and the key "k".
TEST(ResponseTest, HandWrittenBytes)
{
    // Tags 0x82, 0x84 and 0x86 are context tags 2, 4 and 6, the ids of contentName, version and
    // typeData. The length 0x0E is 3 + 7 + 4 = 14 bytes. The literals are split because a hex
    // escape takes in every hex digit that follows, so "\x01a" would be a single character.
    const std::string version = std::string("\x30\x0E", 2) + "\x82\x01" "a"
                                + "\x84\x05" "2.1.0" + "\x86\x02" "h1"
                                + "";
    // Each layer adds a tag and a length byte: the version's 16 bytes (0x10) become 18 (0x12),
    // then 20 (0x14). The value is then 22 bytes plus 3 for the key, 25 or 0x19.
    const std::string versions   = "\xA0\x10" + version;
    const std::string resolution = "\x30\x12" + versions;
    const std::string value = "\xA0\x14" + resolution + "\x81\x01" "k";
    const std::string body  = "\xA0\x19" + value;  // the value selection
    // Each choice wraps its selection in a context [0] element.
    const std::string bytes =
        "\x30\x21\xA0\x1F\xA0\x1D\xA0\x1B" + body;
    // Guards the lengths written by hand: body is 27 bytes, and the outer lengths 0x1D, 0x1F and
    // 0x21 each add 2 to the one inside.
    ASSERT_EQ(0x1Bu, body.size());

    corvane::Response response;
    ASSERT_EQ(0, decode(&response, bytes));
    ASSERT_TRUE(response.isResolveContentValue());
    ASSERT_TRUE(response.resolveContent().isValueValue());
    const corvane::ResolveContentResponseValue &v =
        response.resolveContent().value();
    EXPECT_EQ("k", v.resolutionKey());
    ASSERT_EQ(1u, v.resolutions().size());
    ASSERT_EQ(1u, v.resolutions()[0].versions().size());
    const corvane::ResolvedContentVersion &w = v.resolutions()[0].versions()[0];
    EXPECT_EQ("a", w.contentName());
    EXPECT_EQ("2.1.0", w.version());
    EXPECT_EQ("h1", w.typeData());
    // The bytes carry no contentType, so this is the default left in place.
    EXPECT_EQ(corvane::ContentType::e_BUNDLE, w.contentType());
    EXPECT_FALSE(v.cacheValid());
    EXPECT_FALSE(v.configurationResolutions());

    corvane::Response back;
    // Compares values and not bytes, so the encoder need not reproduce the handwritten form
    // exactly.
    ASSERT_EQ(0, decode(&back, encode(response)));
    EXPECT_EQ(response, back);
}

TEST(ResponseTest, ValueRoundTrip)
{
    kyrma::TestAllocator ta;
    {
        corvane::Response                    response(&ta);
        corvane::ResolveContentResponseValue &v =
            response.makeResolveContent().makeValue();
        v.resolutions().resize(1);
        v.resolutions()[0].versions().resize(2);
        v.resolutions()[0].versions()[0].contentName() = "a";
        v.resolutions()[0].versions()[0].contentId()   = -7;
        // Needs more than 32 bits, so a narrowed integer would show up in the comparison.
        v.resolutions()[0].versions()[0].versionId()   = 1LL << 40;
        v.resolutions()[0].versions()[1].contentName() = "host";
        v.resolutions()[0].versions()[1].contentType() =
            corvane::ContentType::e_OSTL_COMPONENT;
        v.resolutions()[0].versions()[1].isDeprecated() = true;
        // Present and false, which has to stay distinct from absent.
        v.cacheValid()          = false;
        v.hasFailedDependency() = true;
        // The optional cannot pass its allocator on, so it is given to the new value explicitly.
        v.trace().emplace(trace(5), v.get_allocator());
        corvane::ConfigurationResolution &c =
            v.configurationResolutions().emplace(v.get_allocator());
        c.configurations().resize(1);
        c.configurations()[0].configurationId() = 12;
        c.configurations()[0].data()            = {'\x0A', '\x0B', '\xFF'};
        v.configurationResolutionKey().emplace("ck", v.get_allocator());

        corvane::Response back(&ta);
        ASSERT_EQ(0, decode(&back, encode(response)));
        EXPECT_EQ(response, back);
        const corvane::ResolutionTrace *t =
            &*back.resolveContent().value().trace();
        for (int depth = 5; depth > 0; --depth) {
            EXPECT_EQ("level " + std::to_string(depth),
                      std::string(t->description()));
            EXPECT_EQ("first", t->steps().at(0));
            EXPECT_EQ("second", t->steps().at(1));
            // The innermost trace has no dependency, and at(0) on its empty list would throw.
            t = depth > 1 ? &t->dependencyTrace().at(0) : nullptr;
        }

        EXPECT_EQ("[ configurationId = 12 data = [ 0A0BFF ] ]",
                  printed(c.configurations()[0]));
        EXPECT_EQ("[\n    configurationId = 12\n    data = [ 0A0BFF ]\n]\n",
                  printed(c.configurations()[0], 4));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Absent configurations differ from present and empty ones, also on the
// wire.
TEST(ResponseTest, AbsentAndEmptyConfigurations)
{
    corvane::Response absent;
    absent.makeResolveContent().makeValue();
    // The copy starts equal to absent, so the emplaced list is the only difference between them.
    corvane::Response empty(absent);
    empty.resolveContent().value().configurationResolutions().emplace();
    EXPECT_NE(absent, empty);

    corvane::Response back;
    ASSERT_EQ(0, decode(&back, encode(absent)));
    EXPECT_FALSE(back.resolveContent().value().configurationResolutions());
    ASSERT_EQ(0, decode(&back, encode(empty)));
    ASSERT_TRUE(back.resolveContent().value().configurationResolutions());
    EXPECT_TRUE(back.resolveContent()
                    .value()
                    .configurationResolutions()
                    ->configurations()
                    .empty());

    const corvane::ResolveContentResponseValue value;
    EXPECT_EQ("[ resolutions = [ ] resolutionKey = \"\" expiryTime = "
              + printed(kemt::DatetimeTz())
              + " cacheValid = NULL trace = NULL hasFailedDependency = NULL "
                "configurationResolutions = NULL configurationResolutionKey = "
                "NULL ]",
              printed(value));
    EXPECT_EQ(kemt::DatetimeTz(), value.expiryTime());
}

TEST(ResponseTest, ErrorsAndSelections)
{
    kyrma::TestAllocator ta;
    {
        corvane::Response response(&ta);
        EXPECT_EQ("[ SELECTION UNDEFINED\n ]", printed(response));
        EXPECT_EQ("[\n    SELECTION UNDEFINED\n]\n", printed(response, 4));

        corvane::ResolveContentResponseError &error =
            response.makeResolveContent().makeError();
        error.makeGeneric(std::pmr::string(std::string(200, 'x')));
        // Counted while the 200 characters hold a block of their own. The 14 characters of the
        // next description fit inside the string object in the common standard libraries, so the
        // count must fall.
        const int withText = ta.numBlocksInUse();
        // Making another selection destroys the previous one.
        error.makeResolution().description() = "no such bundle";
        EXPECT_LT(ta.numBlocksInUse(), withText);
        EXPECT_EQ("[ resolveContent = [ error = [ resolution = [ description "
                  "= \"no such bundle\" trace = NULL ] ] ] ]",
                  printed(response));

        corvane::Response back(&ta);
        ASSERT_EQ(0, decode(&back, encode(response)));
        EXPECT_EQ(response, back);

        // A configuration answer is a different selection.
        back.makeResolveConfiguration().makeError().makeGeneric("bad");
        EXPECT_EQ(1, back.selectionId());
        EXPECT_STREQ("resolveConfiguration", back.selectionName());
        corvane::Response again(&ta);
        ASSERT_EQ(0, decode(&again, encode(back)));
        EXPECT_EQ("bad", again.resolveConfiguration().error().generic());

        // Clears only the inner choice; the outer one still selects resolveContent.
        response.resolveContent().reset();
        EXPECT_EQ(corvane::ResolveContentResponse::e_SELECTION_ID_UNDEFINED,
                  response.resolveContent().selectionId());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// A trace nested deeper than the decoder's depth limit fails with the
// decoder's diagnostics instead of recursing without bound.
TEST(ResponseTest, DeepTraceFailsToDecode)
{
    corvane::Response response;
    response.makeResolveContent().makeValue().trace().emplace(trace(40));
    // Encoding 40 levels is expected to succeed; only decoding them fails.
    const std::string bytes = encode(response);
    corvane::Response back;
    std::string       diagnostics;
    EXPECT_NE(0, decode(&back, bytes, &diagnostics));
    EXPECT_FALSE(diagnostics.empty());

    corvane::Response shallow;
    shallow.makeResolveContent().makeValue().trace().emplace(trace(8));
    // Decodes into the object left by the failed attempt, so nothing from that attempt may remain
    // in the result.
    ASSERT_EQ(0, decode(&back, encode(shallow)));
    EXPECT_EQ(shallow, back);
}

}  // close unnamed namespace
