#ifndef INCLUDED_OSTREL_ITEMSTORE
#define INCLUDED_OSTREL_ITEMSTORE

// The stand-in host's bundles and caches, kept as files in a folder, each
// item encrypted with AES-256-ECB (OpenSSL directly) under one 32-character
// key made when the store is created.  It serves, on a `Host`:
//
//   bundle services  ("local://bundleservice/a", "local://preloadedbundles/a")
//       {"bundle", "version", "sha"} -> {"success": true, "file",
//       "cipherKey", "crc" (INTEGER64, the CRC-32 of the encrypted file)}
//       and, when mappings are offered, "fmHandle" and "pid": a descriptor
//       of a shared-memory copy of the encrypted bytes, held open by a
//       helper process the store starts; an unknown bundle {"success":false}
//   bundle copies    ("local://obundles/getcopy") -> {"success", "file"}:
//       a plain copy of the bundle's contents
//   cache service    ("local://cacheservice/get", ".../create",
//       ".../createwithcontents") and cache management
//       ("local://cachemgmtservice/cachelist", ".../destroy",
//       ".../destroyAll", ".../info") over one folder per cache; item keys
//       are hex-encoded into file names, so no key names a path.  The info
//       reply is BSON, the list as the entry under the empty key, each
//       item's "expiration" a DATETIME (0 unless its create named one).
//
// Replies are BSON (the cache list JSON) and end their request; item
// sessions stay open.  Requests that cannot be read are answered with
// {"success": false} or a failed status.
//
// Thread safety: every operation from any thread; handlers run on the
// host's connection thread.
//
//   ostrel::Host      host;
//   ostrel::ItemStore store(&host, folder);
//   store.addBundle("app", "1.0.0", "0f3a9c77", "bootstrap bytes");
//   store.serveBundles("local://bundleservice/a");

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class Exchange;
class Host;

class ItemStore {
  public:
    // Keeps its files under `folder` (created when missing) and its
    // services on `host` (which outlives the store).
    ItemStore(Host *host, const std::string &folder);
    ItemStore(const ItemStore &)            = delete;
    ItemStore &operator=(const ItemStore &) = delete;

    // Ends the mapping holders.
    ~ItemStore();

    // The key every item is encrypted with (32 characters).
    const std::string &key() const { return d_key; }

    // Encrypts `bytes` with the store's key, as the items are kept.
    std::string encrypt(std::string_view bytes) const;

    // The CRC-32 of `bytes` (zlib).
    static std::uint32_t crc32(std::string_view bytes);

    // Stores a bundle encrypted; returns its file.
    std::string addBundle(std::string_view name,
                          std::string_view version,
                          std::string_view sha,
                          std::string_view contents);

    // Serves bundle requests at `url`.
    void serveBundles(std::string_view url);

    // Serves "local://obundles/getcopy".
    void serveCopies();

    // Serves the cache service and the cache management service.
    void serveCaches();

    // Settings of the bundle and item replies (default: CRC sent, no
    // mapping offered).
    void setSendCrc(bool send);
    void setOfferMapping(bool offer);

    // The file of cache item `key` of `cacheId` (it may not exist).
    std::string itemFile(std::string_view cacheId, std::string_view key) const;

    // The item reply (BSON) for `file` with the given fields; `crc` and
    // `fmHandle`/`pid` are left out when negative.
    std::string itemReply(const std::string &file,
                          const std::string &cipherKey,
                          std::int64_t       crc,
                          int                fmHandle = -1,
                          int                pid      = -1) const;

    // The number of mapping holders started so far.
    int numMappings() const;

  private:
    struct Holder {
        int pid;
        int input;  // write end of its standard input; closing it ends it
    };

    void        answerBundle(Exchange &exchange);
    void        answerCopy(Exchange &exchange);
    void        answerCache(Exchange &exchange);
    void        answerManagement(Exchange &exchange);
    std::string cacheFolder(std::string_view cacheId) const;
    int         startMapping(const std::string &bytes, int *pid);

    Host                              *d_host_p;
    std::string                        d_folder;
    std::string                        d_key;
    mutable std::mutex                 d_mutex;
    std::map<std::string, std::string> d_bundles;   // "name|version|sha" -> file
    std::map<std::string, std::string> d_contents;  // same key -> plain bytes
    std::map<std::string, std::string> d_expirations;  // item file -> ms text
    bool                               d_sendCrc      = true;
    bool                               d_offerMapping = false;
    std::vector<Holder>                d_holders;
    int                                d_nextFile = 0;
};

}  // namespace ostrel

#endif
