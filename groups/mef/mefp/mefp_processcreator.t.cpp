#include <mefp_processcreator.h>

#include <mefp_processhandle.h>

#include <gtest/gtest.h>

namespace {

// Records the calls of the pure slot.
class RecordingCreator : public mefp::ProcessCreator {
  public:
    using mefp::ProcessCreator::create;

    int create(kyrma::ManagedPtr<mefp::ProcessHandle> *,
               const Arguments  &arguments,
               kyrma::Allocator *allocator) override
    {
        d_arguments = std::vector<std::string>(arguments.begin(),
                                               arguments.end());
        d_allocator = allocator;
        return 7;
    }

    std::vector<std::string> d_arguments;
    kyrma::Allocator        *d_allocator = nullptr;
};

TEST(ProcessCreatorTest, TheOptionsSlotForwardsWithoutOptions)
{
    RecordingCreator                       creator;
    mefp::ProcessCreator                  &protocol = creator;
    kyrma::ManagedPtr<mefp::ProcessHandle> handle;
    mefp::ProcessCreatorOptions            options;
    options.redirectStandardOutput = true;
    const mefp::ProcessCreator::Arguments arguments{"/bin/echo", "hi"};
    kyrma::Allocator *const allocator = reinterpret_cast<kyrma::Allocator *>(
                                                                      0x10);
    EXPECT_EQ(7, protocol.create(&handle, allocator, arguments, options));
    EXPECT_EQ((std::vector<std::string>{"/bin/echo", "hi"}),
              creator.d_arguments);
    EXPECT_EQ(allocator, creator.d_allocator);
}

TEST(ProcessCreatorTest, PlatformAndOptionDefaults)
{
    RecordingCreator creator;
    EXPECT_STREQ("windows", creator.platform());
    const mefp::ProcessCreatorOptions options;
    EXPECT_EQ(kemd::Datum::e_NIL, options.platformOptions.datum().type());
    EXPECT_FALSE(options.redirectStandardError);
    EXPECT_FALSE(options.redirectStandardInput);
    EXPECT_FALSE(options.redirectStandardOutput);
}

}  // namespace
