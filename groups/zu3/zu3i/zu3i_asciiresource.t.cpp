/*
 * Checks the ASCII test at its limits, the copying and freeing of the block, and the hand-over to
 * V8. The counting allocator shows when the block is returned, first by a direct Dispose and then
 * by a garbage collection.
 */
#include <zu3i_asciiresource.h>

#include <zu3u_v8testenvironment.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>

namespace {

using zu3i::AsciiResource;

TEST(AsciiResourceTest, TellsAsciiText)
{
    // 0x7f is the last accepted byte and 0x80 the first refused one; the two bytes of a UTF-8
    // encoded letter are both above the limit.
    const struct {
        const char *text;
        bool        ascii;
    } cases[] = {
        {"", true},
        {"plain text with\ttabs\nand lines", true},
        {"\x7f", true},
        {"\x80", false},
        {"caf\xc3\xa9", false},
        {"\xff", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.ascii, AsciiResource::isAscii(c.text)) << c.text;
    }
}

TEST(AsciiResourceTest, HoldsACopyInOneBlockUntilDisposed)
{
    kyrma::TestAllocator allocator;
    std::string          text = "var answer = 42;";
    AsciiResource       *resource = AsciiResource::create(text, &allocator);
    // Changing the source afterwards shows that the resource holds its own bytes.
    text[0] = 'X';
    EXPECT_EQ(1, allocator.numBlocksInUse());
    EXPECT_EQ("var answer = 42;",
              std::string(resource->data(), resource->length()));
    resource->Dispose();
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(AsciiResourceTest, BecomesAnExternalStringOfV8)
{
    v8::Isolate       *isolate = zu3u::V8TestUtil::isolate();
    kyrma::TestAllocator allocator;
    {
        // The scope has to close before the collection below, because its handles keep the string
        // alive.
        v8::HandleScope       scope(isolate);
        v8::Local<v8::String> string =
            v8::String::NewExternalOneByte(
                isolate, AsciiResource::create("external text", &allocator))
                .ToLocalChecked();
        EXPECT_TRUE(string->IsExternalOneByte());
        v8::String::Utf8Value utf8(isolate, string);
        EXPECT_EQ("external text", std::string(*utf8, utf8.length()));
    }
    zu3u::V8TestUtil::collectGarbage();
    EXPECT_EQ(0, allocator.numBlocksInUse()) << "V8 disposed the resource";
}

}  // namespace
