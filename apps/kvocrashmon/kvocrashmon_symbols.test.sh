#!/usr/bin/env bash
# The crash monitor carries its own classes under names that Sorvel's
# packages use too (kems::FilesystemUtil, kyrs::Assert, later
# vibc::CrashUtil); they live in namespace kvocrashmon, so that no symbol is
# defined twice and no program mixes the two.  This check reads the symbols:
#
#   kvocrashmon_symbols.test.sh --own LIB... --linked BIN... --sorvel LIB...
#
# - every global definition (not weak) of the monitor's own libraries
#   (--own) is a name in kvocrashmon::;
# - in the linked programs (--linked) every definition of the classes above
#   outside kvocrashmon:: is one of Sorvel's own package libraries (--sorvel)
#   as well: Sorvel's component linked on purpose, never a second one.
set -euo pipefail
export LC_ALL=C

own=() linked=() sorvel=() list=own
for argument in "$@"; do
  case "$argument" in
    --own) list=own ;;
    --linked) list=linked ;;
    --sorvel) list=sorvel ;;
    *) eval "$list+=(\"\$argument\")" ;;
  esac
done
[ ${#own[@]} -gt 0 ] && [ ${#linked[@]} -gt 0 ] && [ ${#sorvel[@]} -gt 0 ] || {
  echo "usage: $0 --own LIB... --linked BIN... --sorvel LIB..." >&2; exit 2; }

# Demangled definitions "<type> <name>", one a line.
definitions() { nm -C --defined-only "$@" 2>/dev/null | sed -n 's/^[0-9a-f]* \([A-Za-z]\) \(.*\)$/\1 \2/p'; }

# The entity a symbol names, without "vtable for " and the like.
strip_kind() { sed -E 's/^(vtable|typeinfo|typeinfo name|VTT|construction vtable|guard variable|non-virtual thunk|virtual thunk|covariant return thunk|reference temporary #[0-9]+) (for|to) //'; }

status=0

strong=$(definitions "${own[@]}" | sed -n 's/^[TDBRG] //p' | strip_kind)
if [ -z "$strong" ] || ! grep -q '^kvocrashmon::' <<<"$strong"; then
  echo "no definitions of kvocrashmon:: found in ${own[*]}: nothing was read" >&2
  exit 1
fi
if outside=$(grep -v '^kvocrashmon::' <<<"$strong"); then
  echo "the crash monitor's libraries define names outside kvocrashmon::" >&2
  sed 's/^/  /' <<<"$outside" >&2
  status=1
fi

classes='^(kems::(FilesystemUtil|PathUtil)|kyrs::(Assert|Review|ViolationRecord|ReviewRecord)|vibc::CrashUtil)\b'
sorvels=$(definitions "${sorvel[@]}" | cut -c3- | strip_kind | sort -u)
seen=0
for binary in "${linked[@]}"; do
  found=$(definitions "$binary" | cut -c3- | strip_kind | grep -E "$classes" | sort -u || true)
  [ -z "$found" ] || seen=$((seen + 1))
  if others=$(comm -23 <(printf '%s\n' "$found" | sed '/^$/d') <(printf '%s\n' "$sorvels") | grep .); then
    echo "$binary defines these outside kvocrashmon:: and not as Sorvel's own components:" >&2
    sed 's/^/  /' <<<"$others" >&2
    status=1
  fi
done
# The programs link Sorvel's kyrs::Assert (the base library's checks): a
# scan that finds none of the classes anywhere read nothing.
if [ "$seen" -eq 0 ]; then
  echo "none of the classes found in ${linked[*]}: nothing was read" >&2
  status=1
fi
exit $status
