#ifndef INCLUDED_KEMD_DATUMMAPCONVERTUTIL
#define INCLUDED_KEMD_DATUMMAPCONVERTUTIL

// Conversions between a MAP datum and an ordered map from string keys to
// managed datums, the form in which the application shell keeps its
// configuration (settings from an options file, option strings and the
// command line merged in order of precedence).
//
// Requires: the datum given to `toManagedMap` is a MAP (anything else is a
// contract violation and converts nothing).  Thread safety: pure functions
// over the caller's objects.
//
//   kemd::DatumMapConvertUtil::ManagedMap settings;
//   kemd::DatumMapConvertUtil::toManagedMap(&settings, optionsFile.datum());
//   kemd::DatumMapConvertUtil::fromManagedMap(&merged, settings);

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <functional>
#include <map>
#include <memory_resource>
#include <string>

namespace kemd {

struct DatumMapConvertUtil {
    // Keys ordered by their bytes; lookups may use a `std::string_view`.
    typedef std::pmr::map<std::pmr::string, ManagedDatum, std::less<>>
        ManagedMap;

    // For each entry of the MAP `map` in stored order, stores a deep copy
    // of its value under its key in `*result`: an existing slot keeps its
    // allocator and gets the new value (so of duplicate keys the last
    // wins); a new slot holds its value in the default allocator.  On
    // allocation failure the exception propagates; entries converted so
    // far stay, and the failing entry leaves its slot as it was.
    static void toManagedMap(ManagedMap *result, const Datum &map);

    // Makes `*result` a MAP owning copies of the keys (extended kind 1, not
    // marked sorted) with deep copies of the values, in key order, all in
    // `result->allocator()`; an empty `map` gives the empty MAP.  On
    // allocation failure the exception propagates and `*result` keeps its
    // value.
    static void fromManagedMap(ManagedDatum *result, const ManagedMap &map);
};

}  // namespace kemd

#endif
