/*
 * Checks what a conversion exception owns, where that storage lives and how it prints. Counting
 * allocators stand in for both the given and the default allocator, so the block counts tell which
 * of them a copy or a move uses, and that everything is returned in the end. The printed form
 * serves as a compact comparison of code, message and path together.
 */
#include <zukt_conversionexception.h>

#include <zukt_errorcode.h>

#include <meft_objectpath.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

namespace {

using zukt::ConversionException;
using zukt::ErrorCode;

// Goes through the stream operator, so that it is covered along with print().
std::string printed(const ConversionException &exception)
{
    std::ostringstream out;
    out << exception;
    return out.str();
}

TEST(ConversionExceptionTest, CopiesMessageAndPathIntoItsAllocator)
{
    kyrma::TestAllocator ta;
    {
        std::string message = "a message longer than any small buffer";
        const meft::ObjectPath argument(1, meft::ObjectPath::argumentsRoot());
        std::string            field = "name";
        const meft::ObjectPath name(field, &argument);
        const ConversionException exception(ErrorCode::e_UNEXPECTED_TYPE,
                                            message, &name, &ta);
        // Both sources are overwritten after construction; the checks below pass only if the
        // exception copied the message and also the name inside the path element.
        message.assign(message.size(), 'x');
        field.assign(field.size(), 'x');  // the path keeps its own name
        EXPECT_EQ(5, exception.code());
        EXPECT_EQ("a message longer than any small buffer",
                  exception.message());
        EXPECT_EQ(std::string(exception.what()), exception.message());
        ASSERT_NE(nullptr, exception.path());
        EXPECT_NE(&name, exception.path());
        std::ostringstream path;
        exception.path()->print(path);
        EXPECT_EQ("arguments[1].name", path.str());
        // At least two blocks are in use, since the message is too long for the string's internal
        // buffer and the path is cloned separately.
        EXPECT_LT(1, ta.numBlocksInUse());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ConversionExceptionTest, Printing)
{
    const meft::ObjectPath argument(0, meft::ObjectPath::argumentsRoot());
    const struct {
        int                     line;
        int                     code;
        const char             *message;
        const meft::ObjectPath *path;
        const char             *expected;
    } k_CASES[] = {
        {__LINE__, 5, "not a string", nullptr,
         "ConversionException: UNEXPECTED_TYPE: \"not a string\""},
        {__LINE__, 1, "bad", &argument,
         "ConversionException: UNSPECIFIED_ERROR: \"bad\" from: arguments[0]"},
        {__LINE__, 2, "", &argument,
         "ConversionException: DISPOSED_OBJECT from: arguments[0]"},
        {__LINE__, -1, "Type Error", nullptr,
         "ConversionException: (* UNKNOWN zukt::ErrorCode *): \"Type Error\""},
    };
    // Between them the cases leave out the message, the path or neither, and -1 shows that a code
    // without a name still prints.
    for (const auto &c : k_CASES) {
        const ConversionException exception(c.code, c.message, c.path);
        EXPECT_EQ(c.expected, printed(exception)) << "line " << c.line;
    }
}

TEST(ConversionExceptionTest, CopiesGoToTheDefaultAllocator)
{
    kyrma::TestAllocator ta, defaultMemory;
    // The default allocator is process-wide state, so it is swapped only for this test and put
    // back before defaultMemory goes out of scope.
    kyrma::Allocator    *saved =
        kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(&defaultMemory);
    {
        const meft::ObjectPath root("thisArgument");
        const ConversionException original(3, "a long enough message text",
                                           &root, &ta);
        // Taken after the original is built: an unchanged count after copying proves that the copy
        // took nothing from the original's allocator.
        const std::int64_t inUse = ta.numBlocksInUse();
        const ConversionException copy(original);
        EXPECT_EQ(inUse, ta.numBlocksInUse());
        EXPECT_LT(0, defaultMemory.numBlocksInUse());
        EXPECT_EQ(printed(original), printed(copy));

        // A move takes the storage along.
        ConversionException source(1, "moved message, long enough to block",
                                   &root, &ta);
        // The source gives up its path pointer, so when both objects are destroyed the path is
        // freed once, and the final counts are zero.
        const ConversionException moved(std::move(source));
        EXPECT_EQ("moved message, long enough to block", moved.message());
        ASSERT_NE(nullptr, moved.path());
        EXPECT_EQ(nullptr, source.path());
    }
    kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(saved);
    EXPECT_EQ(0, ta.numBlocksInUse());
    EXPECT_EQ(0, defaultMemory.numBlocksInUse());
}

TEST(ConversionExceptionTest, RaiseThrowsByValue)
{
    const meft::ObjectPath root("<root>");
    try {
        // No allocator is passed, so the message and the path's copy come from the default
        // allocator, which is still there in the handler.
        ConversionException::raise(&root, 1, "invalid index: 2");
        FAIL() << "raise returned";
    }
    catch (const ConversionException &exception) {
        EXPECT_EQ(1, exception.code());
        EXPECT_EQ("invalid index: 2", exception.message());
        EXPECT_EQ(
            "ConversionException: UNSPECIFIED_ERROR: \"invalid index: 2\" "
            "from: <root>",
            printed(exception));
    }
}

TEST(ConversionExceptionTest, AllocationFailurePropagates)
{
    kyrma::TestAllocator ta;
    const meft::ObjectPath root("arguments");
    // The message uses up the single permitted allocation, so cloning the path fails inside the
    // constructor body.
    ta.setAllocationLimit(1);  // the message, not the path
    EXPECT_THROW(ConversionException(1, "a message that needs a block",
                                     &root, &ta),
                 std::bad_alloc);
    // The exception's destructor never ran, so this shows that the message block was released by
    // unwinding the finished member.
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
