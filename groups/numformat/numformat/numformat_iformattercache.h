#ifndef INCLUDED_NUMFORMAT_IFORMATTERCACHE
#define INCLUDED_NUMFORMAT_IFORMATTERCACHE

// The protocol of a cache of parsed number formats, keyed by the format
// text.  `get` parses a text on its first request and keeps the formatter;
// invalid texts are never kept, so each request for one parses it again.
// The key is the text alone: the formatter kept by the first successful
// request serves every later one, whatever utf8 flag it passes.
//
// Formatters are handed out as plain pointers, valid until the entry is
// removed or the cache cleared; callers use them without holding a share,
// so `remove` and `clear` must not run while another thread formats with
// an entry they drop.
//
// Thread safety: implementations are fully thread-safe.
//
//   const NumFormat::Formatter *f =
//       NumFormat::formatterCache()->get("nc|d2", true);
//   if (f) f->format(buffer, value, sizeof buffer);

#include <memory>
#include <string_view>

namespace NumFormat {

class Formatter;

class IFormatterCache {
  public:
    // Keeps `formatter` under `text`, releasing any formatter kept there.
    virtual void put(std::string_view                  text,
                     std::shared_ptr<const Formatter>  formatter) = 0;

    // Drops the entry of `text`, if any.
    virtual void remove(std::string_view text) = 0;

    // Drops every entry.
    virtual void clear() = 0;

    // The formatter kept under `text`, or null; never parses.
    virtual const Formatter *find(std::string_view text) = 0;

    // The formatter kept under `text`; when there is none, parses `text`
    // with `utf8` and keeps the result if valid.  Null for an invalid text.
    virtual const Formatter *get(std::string_view text, bool utf8) = 0;

    virtual ~IFormatterCache();
};

}  // namespace NumFormat

#endif
