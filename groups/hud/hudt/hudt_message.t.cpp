/*
 * Checks that a message starts empty and that copying it keeps the elements' types, bytes and
 * order.
 */
#include <hudt_message.h>

#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MessageTest, ElementsKeepTypeBytesAndOrder)
{
    kuwb::PooledBlobBufferFactory factory(8);
    kuwb::Blob                    blob(&factory);
    // The text is 8 bytes long, as each escaped quote counts as one character.
    kuwb::BlobUtil::appendBytes(&blob, "{\"id\":1}", 8);

    hudt::Message message;
    EXPECT_TRUE(message.options().empty());
    EXPECT_TRUE(message.payload().empty());
    message.options().emplace_back("raw");
    message.payload().emplace_back("application/json", blob);
    message.payload().emplace_back("application/bson");

    // All checks below read the copy, so they cover both the insertion and the copy constructor.
    hudt::Message copy(message);
    ASSERT_EQ(1u, copy.options().size());
    ASSERT_EQ(2u, copy.payload().size());
    EXPECT_EQ("raw", copy.options()[0].type());
    EXPECT_EQ("application/json", copy.payload()[0].type());
    EXPECT_EQ("application/bson", copy.payload()[1].type());
    std::string text;
    kuwb::BlobUtil::copyToString(&text, copy.payload()[0].data());
    EXPECT_EQ("{\"id\":1}", text);
    // An element built from a type alone has zero bytes of data.
    EXPECT_EQ(0, copy.payload()[1].data().length());
}

}  // namespace
