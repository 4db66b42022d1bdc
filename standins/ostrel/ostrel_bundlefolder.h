#ifndef INCLUDED_OSTREL_BUNDLEFOLDER
#define INCLUDED_OSTREL_BUNDLEFOLDER

// A folder of script bundles as the stand-in host offers them: every
// sub-folder holding a "bundle.json" is one bundle, named and versioned by
// its manifest's content.name and content.version (the sub-folder's name
// when the manifest names none).  Each bundle is packed once, when the
// folder is read, into a `.btar` archive of its regular files (names
// relative to the bundle, '/'-separated, in byte order), and is known by
// the SHA-256 of that archive in lower-case hexadecimal: the hash a client
// downloads it by.
//
// Only what lies inside the folder is packed: symbolic links and other
// entries that are not plain files or folders are left out (and named in
// `skipped`), so no archive carries a byte from outside.  Lookups go by
// name in memory; nothing a client sends ever becomes a path.
//
// Thread safety: `read` builds the value; a read value is safe to share.
//
//   ostrel::BundleFolder folder;
//   std::string          error;
//   if (folder.read("examples/hello", &error) != 0) { fail(error); }
//   const ostrel::BundleFolder::Bundle *b = folder.find("app", "1", &error);

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class BundleFolder {
  public:
    struct Bundle {
        std::string name;
        std::string version;      // as the manifest writes it
        std::string fullVersion;  // major.minor.patch, as downloads name it
        std::string sha;      // lower-case hex SHA-256 of `archive`
        std::string archive;  // the `.btar` bytes
    };

    // Reads the bundles of `folder`: 0, or -1 with `*error` set (the folder
    // cannot be read, a manifest is not a JSON object or has no valid
    // version, two sub-folders give one name and version, a file cannot be
    // read or packed).  A folder without bundles reads as empty.
    int read(const std::string &folder, std::string *error);

    const std::vector<Bundle> &bundles() const { return d_bundles; }

    // Entries left out of the archives (symbolic links, devices, ...),
    // as paths below the folder.
    const std::vector<std::string> &skipped() const { return d_skipped; }

    // The bundle `name` of the highest version that satisfies `minVersion`
    // (same major, minor and patch not lower); null with `*reason` set when
    // there is none or `minVersion` is not a bundle version.
    const Bundle *find(std::string_view name, std::string_view minVersion,
                       std::string *reason) const;

  private:
    std::vector<Bundle>      d_bundles;
    std::vector<std::string> d_skipped;
};

}  // namespace ostrel

#endif
