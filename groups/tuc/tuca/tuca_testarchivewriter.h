#ifndef INCLUDED_TUCA_TESTARCHIVEWRITER
#define INCLUDED_TUCA_TESTARCHIVEWRITER

// An archive writer for tests: keeps a copy of every item it is given and
// describes each as one line, so that a test states what an archive wrote
// as a list of lines; optionally also writes each line (and a newline) to a
// stream buffer it owns, flushing after each, so that a test sees the file
// grow and sees a full or closed file fail.  `describe` gives the same
// forms for items and for the argument lists of argument writers.
//
// Lines, without timestamps: "header VERSION FREQUENCY", "function COOKIE
// NAME TYPE", "argument COOKIE NAME", "call INSTANCE COOKIE", "data ARGS",
// "return".  ARGS is a comma-separated list of "KEY=VALUE" (KEY alone when
// the value is absent), KEY the cookie (the name, for named arguments);
// VALUE is "-" for no selection, the number, "true"/"false", "'TEXT'" for
// string, binary and udt, "dec:DIGITS", "NUs" for an interval, "NL" for a
// 64-bit integer, "error(CODE,'MESSAGE')", the printed date or time,
// "{ARGS}" for an object and "[VALUES]" for an array.
//
// Thread safety: `write` on one thread at a time; the accessors from any
// thread (one mutex); `waitForItems` blocks until enough items came;
// between `hold` and `release`, `write` waits, so that a test can let an
// archive's calls pile up before any is written.
//
//   tuca::TestArchiveWriter *writer;  // owned by the archive
//   ...;  EXPECT_EQ("return", writer->lines().back());

#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>

#include <kyrma_managedptr.h>

#include <condition_variable>
#include <memory_resource>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace nyqt {
class NamedArgument;
}

namespace tuca {

class TestArchiveWriter : public tucp::ArchiveWriter {
  public:
    // Records only; with `output`, also writes the lines there.
    TestArchiveWriter();
    explicit TestArchiveWriter(kyrma::ManagedPtr<std::streambuf> output);
    TestArchiveWriter(const TestArchiveWriter &)            = delete;
    TestArchiveWriter &operator=(const TestArchiveWriter &) = delete;
    ~TestArchiveWriter() override;

    // Records `item`; with an output, writes its line and flushes: non-zero
    // when that fails (the item is still recorded).
    int write(const nyqt::ArchiveItem &item) override;

    // Copies of the items, and their lines, in the order written.
    std::vector<nyqt::ArchiveItem> items() const;
    std::vector<std::string>       lines() const;

    // How many times `write` was called.
    int numWrites() const;

    // Waits until at least `count` items were written.
    void waitForItems(int count) const;

    // Makes `write` wait until `release`.
    void hold();
    void release();

    // The line of `item`, and the ARGS form of an argument writer's list.
    static std::string describe(const nyqt::ArchiveItem &item);
    static std::string describe(
                            const std::pmr::vector<nyqt::NamedArgument> &list);

  private:
    mutable std::mutex                d_mutex;
    mutable std::condition_variable   d_written;
    std::vector<nyqt::ArchiveItem>    d_items;
    bool                              d_held = false;
    kyrma::ManagedPtr<std::streambuf> d_output;
};

}  // namespace tuca

#endif
