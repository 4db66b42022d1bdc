/*
 * Checks the exact sequence of primitive calls behind each shaped write, using a writer that logs
 * every call as a line. The log is emptied between shapes, so each expectation starts from
 * nothing.
 */
#include <tucp_argumentwriter.h>

#include <tucp_testargumentwriter.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tucp_argumentwriter_t {
namespace {

using Lines = std::vector<std::string>;

TEST(ArgumentWriterTest, ShapedWritesAreNestedObjects)
{
    tucp::TestArgumentWriter writer;
    // The shaped writes are called through the base class, as recorded code would call them.
    tucp::ArgumentWriter    &protocol = writer;
    // Comparing addresses shows that chaining continues on the outer writer, not on the nested
    // handle.
    EXPECT_EQ(&protocol, &protocol.writeRange("rows", {5, 2}));
    EXPECT_EQ((Lines{"object 'rows'", "int 'Start' 5", "int 'Length' 2", "end"}),
              writer.log());

    writer.clear();
    // Moves the block {10, 4} to 3. The two closing "end" lines belong to "Source" first and then
    // to "move".
    protocol.writeMove("move", {3, {10, 4}});
    EXPECT_EQ((Lines{"object 'move'", "int 'Destination' 3", "object 'Source'",
                     "int 'Start' 10", "int 'Length' 4", "end", "end"}),
              writer.log());

    writer.clear();
    protocol.writeCells("cells", {0, 2}, {4, 1});
    EXPECT_EQ((Lines{"object 'cells'", "object 'Rows'", "int 'Start' 0",
                     "int 'Length' 2", "end", "object 'Columns'",
                     "int 'Start' 4", "int 'Length' 1", "end", "end"}),
              writer.log());

    writer.clear();
    protocol.writeCellMove("cellMove", {1, {2, 3}}, {4, {5, 6}});
    EXPECT_EQ((Lines{"object 'cellMove'", "object 'Rows'",
                     "int 'Destination' 1", "object 'Source'", "int 'Start' 2",
                     "int 'Length' 3", "end", "end", "object 'Columns'",
                     "int 'Destination' 4", "object 'Source'", "int 'Start' 5",
                     "int 'Length' 6", "end", "end", "end"}),
              writer.log());
}

}  // namespace
}  // namespace tucp_argumentwriter_t
