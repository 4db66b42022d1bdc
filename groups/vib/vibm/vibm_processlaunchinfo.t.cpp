/*
 * Checks the launch record through its accessors: defaults, options of right and wrong types, and
 * the pipes of redirected streams. Small helpers build the nested option maps. The ownership tests
 * keep raw descriptor numbers past the record's lifetime and ask the system whether they are still
 * open. In each test the local allocator is declared before the record, so it is destroyed after
 * it.
 */
#include <vibm_processlaunchinfo.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include <fcntl.h>

namespace {

typedef mefp::ProcessCreator::Arguments Arguments;
typedef vibm::ProcessLaunchInfo        Info;

// Keeps the entries in the order given, which the environment check relies on. Maps nest by
// passing one result as a value of another.
kemd::Datum launchMap(
            std::initializer_list<std::pair<const char *, kemd::Datum>> entries)
{
    kemd::DatumMapBuilder builder;
    for (const auto &entry : entries) {
        builder.pushBack(entry.first, entry.second);
    }
    return builder.commit();
}

kemd::Datum launchText(const char *value)
{
    return kemd::Datum::copyString(value, nullptr);
}

// Takes over `platform`, so each options object here gets a datum of its own.
mefp::ProcessCreatorOptions launchOptions(const kemd::Datum &platform)
{
    mefp::ProcessCreatorOptions options;
    options.platformOptions.adopt(platform);
    return options;
}

TEST(ProcessLaunchInfoTest, DefaultsAndTheVerbatimCommandLine)
{
    kemma::LocalSequentialAllocator<1024> local;
    Info                                  info(&local);
    // The blank inside "a b" and the quotes around c pass through unchanged, and the two UTF-8
    // bytes of the last argument become one UTF-16 unit.
    info.build(mefp::ProcessCreatorOptions(),
               Arguments{"prog", "a b", "\"c\"", "\xc3\xa9"});
    EXPECT_EQ(u"prog a b \"c\" \u00e9", info.commandLine());
    EXPECT_TRUE(info.environment().empty());
    EXPECT_TRUE(info.currentDirectory().empty());
    EXPECT_TRUE(info.inheritHandles());
    // Without a `creationFlags` option the field holds just the bit that `build` adds.
    EXPECT_EQ(CREATE_UNICODE_ENVIRONMENT, info.creationFlags());
    EXPECT_EQ(sizeof(STARTUPINFOW), info.startupInfo().cb);
    // With nothing redirected, the standard-handles flag must stay clear as well.
    EXPECT_EQ(0u, info.startupInfo().dwFlags);
    for (Info::Stream s : {Info::e_STANDARD_ERROR, Info::e_STANDARD_INPUT,
                           Info::e_STANDARD_OUTPUT}) {
        EXPECT_EQ(-1, info.childEnd(s));
        EXPECT_EQ(-1, info.parentEnd(s).get());
    }
    EXPECT_FALSE(info.ownsProcessInformation());
}

TEST(ProcessLaunchInfoTest, PlatformOptionsOfTheRightTypeAreRead)
{
    // Mixes usable values with ones that must be dropped, to show that a bad entry does not stop
    // the reading of those after it.
    mefp::ProcessCreatorOptions options = launchOptions(launchMap({
        {"inheritHandles", kemd::Datum::createBoolean(false)},
        {"creationFlags", kemd::Datum::createInteger(0x10)},
        {"currentDirectory", launchText("/srv/d\xc3\xa9")},
        {"environment", launchMap({{"B", launchText("2")},
                                   {"N", kemd::Datum::createInteger(1)},
                                   {"A", launchText("x=y")}})},
        {"startupInfo",
         launchMap({{"desktop", launchText("winsta0\\default")},
                    {"title", launchText("T")},
                    {"x", kemd::Datum::createInteger(-1)},       // dropped
                    {"y", kemd::Datum::createInteger(5)},
                    {"xSize", kemd::Datum::createInteger64(4294967295LL,
                                                           nullptr)},
                    {"ySize", kemd::Datum::createInteger64(4294967296LL,
                                                           nullptr)},
                    {"xCountChars", launchText("80")},            // dropped
                    {"yCountChars", kemd::Datum::createInteger(25)},
                    {"fillAttribute", kemd::Datum::createInteger(7)},
                    {"showWindow", kemd::Datum::createInteger(70000)},
                    {"flags", kemd::Datum::createInteger(0x201)}})}}));
    kemma::LocalSequentialAllocator<1024> local;
    Info                                  info(&local);
    info.build(options, Arguments{"p"});

    // The option's false survives because no stream is redirected; a pipe would force it back to
    // true.
    EXPECT_FALSE(info.inheritHandles());
    EXPECT_EQ(0x410u, info.creationFlags());  // replaced, then 0x400 added
    EXPECT_EQ(u"/srv/d\u00e9", info.currentDirectory());
    // The length 10 is given explicitly, as the embedded nulls would otherwise end the literal
    // after "B=2". The integer entry N is left out without a gap, and B still comes before A, so
    // the block is not sorted.
    EXPECT_EQ(std::u16string(u"B=2\0A=x=y\0", 10),
              std::u16string(info.environment()));
    const STARTUPINFOW &si = info.startupInfo();
    // Building a string from the pointer reads up to the terminator, so this also shows that the
    // text is terminated and still in place.
    EXPECT_EQ(std::u16string(u"winsta0\\default"), si.lpDesktop);
    EXPECT_EQ(std::u16string(u"T"), si.lpTitle);
    EXPECT_EQ(0u, si.dwX);
    EXPECT_EQ(5u, si.dwY);
    // 4294967295 is the largest value a 32-bit field can hold. The next one, given for `ySize`, is
    // dropped and does not wrap.
    EXPECT_EQ(4294967295u, si.dwXSize);
    EXPECT_EQ(0u, si.dwYSize);
    // The text "80" is not parsed as a number, so the field keeps its 0.
    EXPECT_EQ(0u, si.dwXCountChars);
    EXPECT_EQ(25u, si.dwYCountChars);
    EXPECT_EQ(7u, si.dwFillAttribute);
    // 70000 is above the 16-bit limit of 65535; cut to 16 bits it would show up as 4464.
    EXPECT_EQ(0, si.wShowWindow);
    // The hot key bit 0x200 is kept here, because only redirection clears it.
    EXPECT_EQ(0x201u, si.dwFlags);
}

// Runs each malformed option set through a fresh record and expects the defaults. The first two
// cases fail the map check in `build`, while wrongly typed members are turned away by `lookUp` one
// at a time.
TEST(ProcessLaunchInfoTest, ValuesOfOtherTypesChangeNothing)
{
    kemd::DatumArrayBuilder array;
    const kemd::Datum       values[] = {kemd::Datum::createInteger(1)};
    array.append(values, 1);
    const struct {
        const char  *name;
        kemd::Datum  platform;
    } cases[] = {
        {"platform options as an array", array.commit()},
        {"platform options as a string", launchText("inheritHandles")},
        {"startupInfo as a string",
         launchMap({{"startupInfo", launchText("x")}})},
        {"wrong member types",
         launchMap({{"inheritHandles", kemd::Datum::createInteger(0)},
                    {"creationFlags", kemd::Datum::createDouble(16)},
                    {"environment", launchText("A=1")},
                    {"currentDirectory", kemd::Datum::createBoolean(true)}})},
        {"environment of numbers only",
         launchMap({{"environment",
                     launchMap({{"N", kemd::Datum::createInteger(1)}})}})},
        {"showWindow 65536", launchMap({{"startupInfo", launchMap({{
                                 "showWindow",
                                 kemd::Datum::createInteger(65536)}})}})},
    };
    for (const auto &c : cases) {
        kemma::LocalSequentialAllocator<1024> local;
        Info                                  info(&local);
        info.build(launchOptions(c.platform), Arguments{"p"});
        // In the wrong-types case `inheritHandles` is the integer 0, which must not be read as
        // false.
        EXPECT_TRUE(info.inheritHandles()) << c.name;
        EXPECT_EQ(CREATE_UNICODE_ENVIRONMENT, info.creationFlags()) << c.name;
        // A map holding only numbers must leave nothing behind, not even a name or a separator.
        EXPECT_TRUE(info.environment().empty()) << c.name;
        EXPECT_TRUE(info.currentDirectory().empty()) << c.name;
        EXPECT_EQ(0, info.startupInfo().wShowWindow) << c.name;
        // The pointer is set only when a desktop text is found, so it stays null here and does not
        // point at an empty string.
        EXPECT_EQ(nullptr, info.startupInfo().lpDesktop) << c.name;
    }
}

// Redirects each stream alone and then all three together, to catch a mix-up between streams as
// well as a missing pipe.
TEST(ProcessLaunchInfoTest, RedirectionMakesPipesAndOwnsEveryEnd)
{
    const struct {
        bool error, input, output;
    } cases[] = {{true, false, false}, {false, true, false},
                 {false, false, true}, {true, true, true}};
    for (const auto &c : cases) {
        // Asks for no inheritance and sets the hot key flag, the two settings that redirection has
        // to override.
        mefp::ProcessCreatorOptions options = launchOptions(launchMap(
              {{"inheritHandles", kemd::Datum::createBoolean(false)},
               {"startupInfo",
                launchMap({{"flags", kemd::Datum::createInteger(0x201)}})}}));
        options.redirectStandardError  = c.error;
        options.redirectStandardInput  = c.input;
        options.redirectStandardOutput = c.output;
        // Declared outside the inner block so that the numbers can be tested after the record is
        // gone.
        int ends[3][2];
        {
            kemma::LocalSequentialAllocator<1024> local;
            Info                                  info(&local);
            info.build(options, Arguments{"p"});
            EXPECT_TRUE(info.inheritHandles());  // forced by redirection
            // 0x201 gains the standard-handles bit 0x100 and loses the hot key bit 0x200, which
            // leaves 0x101.
            EXPECT_EQ(0x101u, info.startupInfo().dwFlags);  // no hot key
            // Listed in `Stream` order, so that index 0 is error, 1 input and 2 output.
            const bool wanted[3] = {c.error, c.input, c.output};
            for (int s = 0; s < 3; ++s) {
                const auto stream = static_cast<Info::Stream>(s);
                ends[s][0]        = info.childEnd(stream);
                ends[s][1]        = info.parentEnd(stream).get();
                // A stream that was not redirected must report -1 for both ends, even when its
                // neighbours have pipes.
                EXPECT_EQ(wanted[s], ends[s][0] >= 0) << s;
                EXPECT_EQ(wanted[s], ends[s][1] >= 0) << s;
                if (wanted[s]) {
                    // Only the parent's end may be non-blocking; a child that met the flag on its
                    // own stream could fail on ordinary reads or writes.
                    EXPECT_TRUE(::fcntl(ends[s][1], F_GETFL) & O_NONBLOCK);
                    EXPECT_FALSE(::fcntl(ends[s][0], F_GETFL) & O_NONBLOCK);
                    EXPECT_TRUE(::fcntl(ends[s][0], F_GETFD) & FD_CLOEXEC);
                }
            }
            // The parent's end for input is the write end.
            if (c.input) {
                EXPECT_EQ(info.pipe(Info::e_STANDARD_INPUT).writeEnd.get(),
                          ends[Info::e_STANDARD_INPUT][1]);
            }
        }
        // Must run before anything else opens a descriptor, because the system reuses closed
        // numbers and a reused one would look like a leak.
        for (auto &pair : ends) {  // the record closed all it owned
            for (int fd : pair) {
                if (fd >= 0) {
                    EXPECT_EQ(-1, ::fcntl(fd, F_GETFD)) << fd;
                }
            }
        }
    }
}

// Counterpart of the test above: an end given away must outlive the record, and the record must
// forget it at once.
TEST(ProcessLaunchInfoTest, ReleasedEndsStayOpen)
{
    mefp::ProcessCreatorOptions options;
    options.redirectStandardOutput = true;
    int released;
    {
        kemma::LocalSequentialAllocator<1024> local;
        Info                                  info(&local);
        info.build(options, Arguments{"p"});
        released = info.parentEnd(Info::e_STANDARD_OUTPUT).release();
        EXPECT_EQ(-1, info.parentEnd(Info::e_STANDARD_OUTPUT).get());
    }
    // The query succeeds only on an open descriptor, so the record's destructor has left this one
    // alone. It is now the test's to close.
    EXPECT_NE(-1, ::fcntl(released, F_GETFD));
    ::close(released);
}

}  // namespace
