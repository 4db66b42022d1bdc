/*
 * Exercises reading and lookup against real folders built under the system's temporary directory.
 * The tests write manifests and files through a scratch folder, read it, and check the bundles,
 * the archive items as a separate reader returns them, or the exact text of the error. They cover
 * packing and hashing, links that lead outside, the choice of version, and folders that must be
 * refused.
 */
#include <ostrel_bundlefolder.h>

#include <mefbt_btarstreambufreader.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ostrel::BundleFolder;

// A fresh folder, removed at the end of the test.
struct Scratch {
    fs::path path;
    // The process id keeps test processes running side by side apart. Within one process the name
    // must differ between scratch folders alive at the same time, because the constructor first
    // removes whatever is at the path.
    explicit Scratch(const std::string &name)
    : path(fs::temp_directory_path()
           / ("ostrel.bf." + name + "." + std::to_string(::getpid())))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }

    void write(const std::string &relative, const std::string &text) const
    {
        fs::create_directories((path / relative).parent_path());
        // An existing file is overwritten, which the hash test uses to change a script. The
        // temporary stream closes at the end of the statement, so the text is on disk before a
        // read follows.
        std::ofstream(path / relative, std::ios::binary) << text;
    }
};

// An empty name leaves the field out: manifest("", "2") gives {"content": {"version": "2"}}.
// Nothing is escaped, so the arguments must not hold quotes or backslashes.
std::string manifest(const std::string &name, const std::string &version)
{
    return "{\"content\": {" + (name.empty() ? "" : "\"name\": \"" + name + "\", ")
           + "\"version\": \"" + version + "\"}}";
}

// The items of an archive, name -> content, read back with the system's
// own reader.
std::map<std::string, std::string> items(const std::string &archive)
{
    std::stringbuf                     buffer(archive);
    mefbt::BtarStreamBufReader         reader(&buffer);
    std::map<std::string, std::string> result;
    EXPECT_TRUE(reader.isValid());
    for (int i = 0; i < reader.numItems(); ++i) {
        mefbt::BtarStreamBufReader::ItemInfo info;
        reader.itemInfo(&info, i);
        kyrma::ManagedPtr<std::streambuf> item;
        std::pmr::string                  error;
        EXPECT_EQ(0, reader.openItem(&item, i, nullptr, &error)) << error;
        std::string content;
        // A failed EXPECT does not stop the test, so a null item must be guarded against here; it
        // then counts as empty content.
        if (item) {
            content.assign(std::istreambuf_iterator<char>(item.get()), {});
        }
        // The map drops the order of the items and would merge two of the same name, so
        // comparisons with it check names and contents only.
        result[std::string(info.name)] = content;
    }
    return result;
}

// Gives the first bundle of that name, or null. The pointer goes into the folder object and must
// not be used after that object is read again.
const BundleFolder::Bundle *named(const BundleFolder &folder, const std::string &name)
{
    for (const BundleFolder::Bundle &b : folder.bundles()) {
        if (b.name == name) {
            return &b;
        }
    }
    return nullptr;
}

TEST(OstrelBundleFolder, PacksEachSubFolderWithAManifestAsOneArchive)
{
    Scratch s("pack");
    s.write("app/bundle.json", manifest("application", "1.2.0"));
    s.write("app/main.js", "main();");
    s.write("app/lib/util.js", "util();");
    s.write("boot/bundle.json", manifest("", "2"));  // named by its folder
    s.write("boot/bootstrap.js", "(function () {})");
    s.write("notes/readme.txt", "no manifest: not a bundle");
    s.write("top.txt", "a file at the top: not a bundle");

    BundleFolder folder;
    std::string  error;
    ASSERT_EQ(0, folder.read(s.path.string(), &error)) << error;
    ASSERT_EQ(2u, folder.bundles().size());

    const BundleFolder::Bundle *app = named(folder, "application");
    // Stops the test on null, since the lines below dereference the pointer.
    ASSERT_TRUE(app);
    EXPECT_EQ("1.2.0", app->version);
    EXPECT_EQ("1.2.0", app->fullVersion);
    const std::map<std::string, std::string> expected = {
        {"bundle.json", manifest("application", "1.2.0")},
        {"lib/util.js", "util();"},
        {"main.js", "main();"}};
    EXPECT_EQ(expected, items(app->archive));
    EXPECT_EQ(64u, app->sha.size());
    EXPECT_EQ(std::string::npos, app->sha.find_first_not_of("0123456789abcdef"));

    const BundleFolder::Bundle *boot = named(folder, "boot");
    ASSERT_TRUE(boot);
    EXPECT_EQ("2", boot->version);
    EXPECT_EQ("2.0.0", boot->fullVersion) << "the version a download asks for";
    EXPECT_NE(app->sha, boot->sha);

    // The hash names the contents: the same files give the same hash, a
    // changed file another.
    BundleFolder again;
    // A second object does the rereading, because a read clears the bundles that app and boot
    // point into.
    ASSERT_EQ(0, again.read(s.path.string(), &error));
    EXPECT_EQ(app->sha, named(again, "application")->sha);
    s.write("app/main.js", "main(2);");
    ASSERT_EQ(0, again.read(s.path.string(), &error));
    EXPECT_NE(app->sha, named(again, "application")->sha);
    // Only a file of app was changed, so the hash of boot must stay as it was.
    EXPECT_EQ(boot->sha, named(again, "boot")->sha);
}

TEST(OstrelBundleFolder, PacksNothingFromOutsideTheFolder)
{
    Scratch outside("outside");
    outside.write("secret.txt", "TOP SECRET");
    // This is a complete bundle in its own right, so only the check for links can keep it out when
    // it is linked into the folder below.
    outside.write("elsewhere/bundle.json", manifest("elsewhere", "1"));
    outside.write("elsewhere/stolen.js", "TOP SECRET");

    Scratch s("links");
    s.write("app/bundle.json", manifest("app", "1"));
    s.write("app/main.js", "main();");
    // Three kinds of link are tried: to a file and to a folder inside a bundle, and to a whole
    // bundle folder beside it.
    fs::create_symlink(outside.path / "secret.txt", s.path / "app" / "secret.txt");
    fs::create_directory_symlink(outside.path, s.path / "app" / "linked");
    fs::create_directory_symlink(outside.path / "elsewhere", s.path / "elsewhere");

    BundleFolder folder;
    std::string  error;
    ASSERT_EQ(0, folder.read(s.path.string(), &error)) << error;
    ASSERT_EQ(1u, folder.bundles().size()) << "a linked bundle folder is not served";
    const std::string &archive = folder.bundles()[0].archive;
    EXPECT_EQ(std::string::npos, archive.find("TOP SECRET"));
    // The two items are bundle.json and main.js.
    EXPECT_EQ(2u, items(archive).size());
    // The linked folder is named once, with nothing from below it. The linked bundle folder is
    // missing from the list because read passes over it before listing any files.
    const std::vector<std::string> skipped = {"app/linked", "app/secret.txt"};
    std::vector<std::string>       actual  = folder.skipped();
    // Entries are skipped in directory order, which is unspecified, so they are sorted before the
    // comparison.
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(skipped, actual);
}

TEST(OstrelBundleFolder, FindsTheHighestVersionThatSatisfiesTheMinimum)
{
    Scratch s("find");
    // The sub-folders are named differently from the bundle, so that looking up "a1" shows that a
    // folder's name does not count when the manifest gives another.
    s.write("a1/bundle.json", manifest("app", "1.2.0"));
    s.write("a15/bundle.json", manifest("app", "1.5.0"));
    s.write("a2/bundle.json", manifest("app", "2.0.0"));
    BundleFolder folder;
    std::string  error;
    ASSERT_EQ(0, folder.read(s.path.string(), &error)) << error;

    // For a minimum of "1.6", 1.5.0 is too low and 2.0.0 has another major number, so nothing
    // fits. The malformed "abc" is paired with "app" because the minimum is examined only once a
    // name matches.
    const struct {
        const char *name;
        const char *minimum;
        const char *version;  // null: none, with `reason`
        const char *reason;
    } cases[] = {
        {"app", "1", "1.5.0", ""},
        {"app", "1.2", "1.5.0", ""},
        {"app", "1.5.0", "1.5.0", ""},
        {"app", "1.6", nullptr, "no version of bundle 'app' satisfies '1.6'"},
        {"app", "2", "2.0.0", ""},
        {"app", "3", nullptr, "no version of bundle 'app' satisfies '3'"},
        {"app", "abc", nullptr, "'abc' is not a bundle version"},
        {"other", "1", nullptr, "no bundle 'other'"},
        {"../a1", "1", nullptr, "no bundle '../a1'"},
        {"a1", "1", nullptr, "no bundle 'a1'"},  // folders are not names
        {"", "1", nullptr, "no bundle ''"},
    };
    for (const auto &c : cases) {
        std::string                 reason;
        const BundleFolder::Bundle *found = folder.find(c.name, c.minimum, &reason);
        if (c.version) {
            ASSERT_TRUE(found) << c.name << " " << c.minimum << ": " << reason;
            EXPECT_EQ(c.version, found->version) << c.name << " " << c.minimum;
        }
        else {
            EXPECT_FALSE(found) << c.name << " " << c.minimum;
            EXPECT_EQ(c.reason, reason) << c.name << " " << c.minimum;
        }
    }
}

TEST(OstrelBundleFolder, RefusesAFolderItCannotServeTruthfully)
{
    // The manifest goes to sub-folder b and the second, where there is one, to c. In the last row
    // both parse well, and only the repeated name and version make the read fail.
    const struct {
        const char *manifest;
        const char *second;  // a second bundle's manifest, or null
        const char *error;
    } cases[] = {
        {"not json", nullptr, "b/bundle.json: not a JSON object with a \"content\" object"},
        {"{\"version\": \"1\"}", nullptr, "b/bundle.json: not a JSON object with a \"content\" object"},
        {"{\"content\": {\"name\": \"b\"}}", nullptr,
         "b/bundle.json: content.version is missing or not a bundle version"},
        {"{\"content\": {\"version\": \"1.x.\"}}", nullptr,
         "b/bundle.json: content.version is missing or not a bundle version"},
        {"{\"content\": {\"name\": \"x\", \"version\": \"1.0\"}}",
         "{\"content\": {\"name\": \"x\", \"version\": \"1.0\"}}", "two bundles x 1.0 in "},
    };
    for (const auto &c : cases) {
        // The same name can be used in each round because the previous folder is removed at the
        // end of its round.
        Scratch s("refuse");
        s.write("b/bundle.json", c.manifest);
        if (c.second) {
            s.write("c/bundle.json", c.second);
        }
        BundleFolder folder;
        std::string  error;
        EXPECT_EQ(-1, folder.read(s.path.string(), &error)) << c.manifest;
        // Only the start of the message is compared, since the one about two bundles ends with the
        // scratch path, which changes with the process id.
        EXPECT_EQ(0u, error.find(c.error)) << c.manifest << ": " << error;
    }
    BundleFolder folder;
    std::string  error;
    EXPECT_EQ(-1, folder.read("/no/such/folder", &error));
    // The rest of this message is the system's own error text, so it is left out of the
    // comparison.
    EXPECT_EQ(0u, error.find("cannot read the bundle folder /no/such/folder")) << error;
}

}  // namespace
