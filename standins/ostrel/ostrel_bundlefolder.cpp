/*
 * Turns the direct sub-folders of one folder into in-memory archives and picks among them by name
 * and version. Reading collects the sub-folders that hold a manifest, then for each one parses the
 * manifest, lists its files, packs them and hashes the result. The first failure ends the read
 * with a message, so the bundles are complete only after a return of 0. Lookup relies on that: it
 * takes for granted that a stored version parses.
 */
#include <ostrel_bundlefolder.h>

#include <ostrel_document.h>

#include <hlzt_versionutil.h>
#include <mefbt_btarwriter.h>

#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, since they go into the archive and its hash. An
// empty file gives empty contents and true.
bool readWhole(std::string *contents, const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    contents->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    static const char digits[] = "0123456789abcdef";
    std::string       out;
    // Each byte gives two digits, high half first: 0xa7 becomes "a7", and the 32-byte digest 64
    // characters.
    for (const unsigned char d : digest) {
        out += digits[d >> 4];
        out += digits[d & 15];
    }
    return out;
}

// The plain files below `root` (relative, '/'-separated, sorted), without
// following a link; what is neither file nor folder goes to `*skipped`.
int listFiles(std::vector<std::string> *files,
              std::vector<std::string> *skipped,
              const fs::path           &root,
              const std::string        &shownRoot,
              std::string              *error)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // This looks at the link itself, so a link to a plain file is neither file nor folder here
        // and ends up in skipped. The iterator's options likewise keep it from descending into a
        // linked folder.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            break;
        }
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (fs::is_directory(status)) {
            // A folder adds no entry of its own, so an empty one leaves no trace in the archive.
            continue;
        }
        if (fs::is_regular_file(status)) {
            files->push_back(relative);
        }
        else {
            skipped->push_back(shownRoot + "/" + relative);
        }
    }
    if (ec) {
        *error = "cannot read " + root.string() + ": " + ec.message();
        return -1;
    }
    // Directory order is unspecified. Sorting makes the same files give the same archive bytes,
    // and so the same hash.
    std::sort(files->begin(), files->end());
    return 0;
}

int pack(std::string *archive, const fs::path &root, const std::vector<std::string> &files,
         std::string *error)
{
    std::stringbuf    buffer;
    mefbt::BtarWriter writer(&buffer);
    for (const std::string &name : files) {
        std::string contents;
        if (!readWhole(&contents, root / name)) {
            *error = "cannot read " + (root / name).string();
            return -1;
        }
        if (writer.beginItem(name) != 0 || writer.write(contents.data(), contents.size()) != 0) {
            *error = "cannot pack " + (root / name).string();
            return -1;
        }
    }
    // The buffer is taken as the archive only once finish has succeeded; on any failure *archive
    // keeps its old value.
    if (writer.finish() != 0) {
        *error = "cannot pack " + root.string();
        return -1;
    }
    *archive = buffer.str();
    return 0;
}

// The bundle of the sub-folder `root`, whose manifest is `manifest`.
int readBundle(BundleFolder::Bundle     *bundle,
               std::vector<std::string> *skipped,
               const fs::path           &root,
               const fs::path           &manifest,
               std::string              *error)
{
    const std::string shown = root.filename().string();
    std::string       json;
    std::string       content;
    if (!readWhole(&json, manifest)) {
        *error = "cannot read " + manifest.string();
        return -1;
    }
    // The content object comes back as JSON text, which then serves as the document for the name
    // and version lookups.
    if (!Document::field(&content, json, "content")) {
        *error = shown + "/bundle.json: not a JSON object with a \"content\" object";
        return -1;
    }
    if (!Document::field(&bundle->name, content, "name") || bundle->name.empty()) {
        bundle->name = shown;
    }
    int major = 0, minor = 0, patch = 0;
    // The version stays as written while the three parsed numbers make the full form, so "2" is
    // kept as "2" and gives "2.0.0".
    if (!Document::field(&bundle->version, content, "version")
        || hlzt::VersionUtil::parse(bundle->version, &major, &minor, &patch) != 0) {
        *error = shown + "/bundle.json: content.version is missing or not a bundle version";
        return -1;
    }
    bundle->fullVersion = std::to_string(major) + "." + std::to_string(minor) + "."
                        + std::to_string(patch);
    std::vector<std::string> files;
    if (listFiles(&files, skipped, root, shown, error) != 0
        || pack(&bundle->archive, root, files, error) != 0) {
        return -1;
    }
    // The manifest is among the packed files, so changing only its version changes the hash too.
    bundle->sha = sha256Hex(bundle->archive);
    return 0;
}

}  // close unnamed namespace

int BundleFolder::read(const std::string &folder, std::string *error)
{
    // Clearing first lets one object be read again; it also ends the life of pointers that find
    // returned earlier.
    d_bundles.clear();
    d_skipped.clear();
    std::error_code         ec;
    std::vector<fs::path>   roots;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // A linked sub-folder would pack what lies outside the folder.
        if (it->is_symlink(ec) || !it->is_directory(ec)) {
            continue;
        }
        // A linked manifest does not count. The loop's increment sets ec afresh, so a sub-folder
        // without a bundle.json is just passed over, and only a failure to open or advance the
        // listing reaches the check below.
        if (fs::is_regular_file(fs::symlink_status(it->path() / "bundle.json", ec))) {
            roots.push_back(it->path());
        }
    }
    if (ec) {
        *error = "cannot read the bundle folder " + folder + ": " + ec.message();
        return -1;
    }
    // Fixes the order of the bundles, and which of several bad sub-folders is reported.
    std::sort(roots.begin(), roots.end());
    std::set<std::pair<std::string, std::string>> seen;
    for (const fs::path &root : roots) {
        Bundle bundle;
        if (readBundle(&bundle, &d_skipped, root, root / "bundle.json", error) != 0) {
            return -1;
        }
        if (!seen.emplace(bundle.name, bundle.version).second) {
            *error = "two bundles " + bundle.name + " " + bundle.version + " in " + folder;
            return -1;
        }
        d_bundles.push_back(std::move(bundle));
    }
    return 0;
}

// The result points into d_bundles, so it lasts until the next read or the end of this object.
const BundleFolder::Bundle *BundleFolder::find(std::string_view name,
                                               std::string_view minVersion,
                                               std::string     *reason) const
{
    const Bundle *best    = nullptr;
    int           bestKey[3] = {0, 0, 0};
    bool          named   = false;
    for (const Bundle &bundle : d_bundles) {
        if (bundle.name != name) {
            continue;
        }
        named = true;
        bool ok = false;
        // The minimum is checked only against bundles of the wanted name, so a malformed minimum
        // for an unknown name is reported as a missing bundle.
        if (hlzt::VersionUtil::checkCompatible(&ok, minVersion, bundle.version) != 0) {
            *reason = "'" + std::string(minVersion) + "' is not a bundle version";
            return nullptr;
        }
        int key[3] = {0, 0, 0};
        hlzt::VersionUtil::parse(bundle.version, &key[0], &key[1], &key[2]);
        // Keys compare as numbers, so 1.10.0 ranks above 1.9.0, which a string comparison would
        // reverse. With 1.2.0, 1.5.0 and 2.0.0 and a minimum of "1", 1.2.0 is taken first, 1.5.0
        // replaces it, and 2.0.0 fails on its major number. On equal keys the earlier bundle
        // stays.
        if (ok && (!best || std::lexicographical_compare(bestKey, bestKey + 3, key, key + 3))) {
            best = &bundle;
            std::copy(key, key + 3, bestKey);
        }
    }
    if (!best) {
        *reason = named ? "no version of bundle '" + std::string(name)
                              + "' satisfies '" + std::string(minVersion) + "'"
                        : "no bundle '" + std::string(name) + "'";
    }
    return best;
}

}  // namespace ostrel
