#ifndef INCLUDED_KYPC_HVHOST
#define INCLUDED_KYPC_HVHOST

// The host database: machine numbers, aliases and attribute words of the
// machines of a site, from two plain-text files (log category
// "KYPC.HVHOST").
//
// Machine list (conventionally hvcpu.lst), one machine a line: host name,
// machine number in decimal, then attributes.  Alias list (hvcpu.alias):
// alias, an unused field, machine number.  Fields are separated by runs of
// SP, HT and CR; a line ends with LF (a last line without one is not read);
// SP, HT and CR at the start of each line are skipped.  The first of two
// machine-list lines with one number wins; an alias for a number no machine
// carries makes an alias-only entry.  A line without its number (too few
// fields), with a number that is not a decimal int, or with a field longer
// than 127 bytes is skipped with an ERROR record naming file and line.
//
// Files are read whole into one image each and indexed in place: the byte
// before each field becomes its length, the separators after it 0xFF.
// Entries point into the images and share their ownership, so an entry
// handed out stays valid after the database reloads or unloads.  A file is
// checked for changes at most once a second (by its modification time);
// a machine list that is missing is replaced by its ".sav" variant.
//
// Not thread-safe: a database and its query objects are used by one thread
// at a time.  Entries may be read from any thread.
//
//   kypc::HvHostDatabase db("/etc/site/hvcpu.lst", "/etc/site/hvcpu.alias");
//   kypc::HvHost host(&db, kypc::HvHost::e_NAME | kypc::HvHost::e_ALIAS);
//   std::shared_ptr<const kypc::HvHostEntry> e = host.lookup("alpha");

#include <kemt_datetime.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory_resource>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma { class Allocator; }

namespace kypc {

// One machine.
class HvHostEntry {
  public:
    HvHostEntry(const std::shared_ptr<const unsigned char> &image,
                const unsigned char                        *name,
                int                                         fieldCount,
                int                                         number);

    // The machine-list name (the line's first field); empty when the
    // machine is known only from the alias list.
    std::string_view name() const;
    bool hasName() const { return d_name_p != nullptr; }

    // The alias, empty when there is none.
    std::string alias() const;
    std::string_view aliasView() const;
    bool hasAlias() const { return d_alias_p != nullptr; }

    // The fields from the fourth on, in line order.
    std::vector<std::string> attributes() const;

    // Field `index` (1-based) of the machine-list line, empty when the line
    // has fewer fields.
    std::string_view field(int index) const;

    // Whether `name` equals the entry's name or its alias.
    bool matches(std::string_view name) const;

    int number() const { return d_number; }
    int fieldCount() const { return d_fieldCount; }

    void setAlias(const std::shared_ptr<const unsigned char> &image,
                  const unsigned char                        *alias);

  private:
    std::shared_ptr<const unsigned char> d_nameImage;
    const unsigned char                 *d_name_p;    // its length byte
    int                                  d_fieldCount;
    int                                  d_number;
    std::shared_ptr<const unsigned char> d_aliasImage;
    const unsigned char                 *d_alias_p;   // its length byte
};

// One loaded file.
class HvHostFile {
  public:
    // Seconds of a monotonic clock; replaceable so that tests need not
    // wait for the one-second spacing of modification checks.
    typedef std::function<double()> Clock;

    explicit HvHostFile(kyrma::Allocator *allocator = nullptr);

    void setName(std::string_view name) { d_name.assign(name); }
    void setClock(const Clock &clock) { d_clock = clock; }

    // Loads the file (or, when it cannot be opened, its ".sav" variant).
    // Returns the number of bytes read (0 for an empty file), or -1.
    int read();

    // Whether the file must be read again: no image yet, or (at most once
    // a second) a modification time other than the one read.
    bool isModified();

    // Drops the image (entries sharing it keep it alive).
    void release();

    const std::string &name() const { return d_name; }
    // The image: `size() + 1` bytes, the file's bytes from offset 1.
    const std::shared_ptr<unsigned char> &image() const { return d_image; }
    int size() const { return d_size; }

  private:
    std::string                    d_name;
    std::shared_ptr<unsigned char> d_image;
    int                            d_size;
    kemt::Datetime                 d_modified;
    Clock                          d_clock;
    double                         d_checkStart;
    bool                           d_checkRunning;
    kyrma::Allocator              *d_allocator_p;
};

class HvHostDatabase {
  public:
    typedef std::pmr::map<int, std::shared_ptr<HvHostEntry>> Entries;

    // Either name may be empty (that list is then not used).
    HvHostDatabase(std::string_view  machineList,
                   std::string_view  aliasList,
                   kyrma::Allocator *allocator = nullptr);
    HvHostDatabase(const HvHostDatabase &) = delete;
    HvHostDatabase &operator=(const HvHostDatabase &) = delete;

    void setClock(const HvHostFile::Clock &clock);

    // 1 when the data was (re)loaded, 0 when it is current, -1 on failure.
    int load();

    // Drops every entry and both images; the next `load` reads again.
    void unload();

    // The entry of `number`, or null (also while unloaded).
    std::shared_ptr<const HvHostEntry> entryByNumber(int number) const;

    const Entries &entries() const { return d_entries; }
    const HvHostFile &machineList() const { return d_machineList; }
    const HvHostFile &aliasList() const { return d_aliasList; }
    int generation() const { return d_generation; }

  private:
    void parseMachineList();
    void parseAliasList();

    HvHostFile        d_machineList;
    HvHostFile        d_aliasList;
    Entries           d_entries;
    int               d_generation;
    bool              d_needsLoad;
    kyrma::Allocator *d_allocator_p;
};

// A query object with its own name index over a database.
class HvHost {
  public:
    enum Option {
        e_ALIAS         = 1,    // index each entry's alias
        e_NAME          = 2,    // index each entry's name
        e_ATTRIBUTES    = 4,    // index each field from the fourth on
        e_NUMERIC       = 8,    // a decimal name also selects that number
        e_THIRD_FIELD   = 16    // index each entry's third field
    };

    // Requires `database` to outlive this object.
    HvHost(HvHostDatabase   *database,
           int               options,
           kyrma::Allocator *allocator = nullptr);

    // Adds the machine numbers that `name` selects to `*numbers`.  0, or
    // -1 when the database cannot be loaded or nothing matches.
    int lookupNumbers(std::set<int> *numbers, std::string_view name);

    // The entry of the one machine that `name` selects and that carries
    // `name` as its name or alias; null otherwise.
    std::shared_ptr<const HvHostEntry> lookup(std::string_view name);

  private:
    void index();

    int                                             d_options;
    int                                             d_generation;
    typedef std::pmr::map<std::string_view, std::pmr::set<int>> Index;

    Index                                           d_index;  // into images
    HvHostDatabase                                 *d_database_p;
};

}  // namespace kypc

#endif
