#!/bin/bash
# Runs the built program with bad and good command lines and checks its exit
# codes, what it tells on standard error and what it logs.
# Usage: sorvel_program.test.sh <path of the sorvel program>
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run <name> <expected status> [args...]: runs the program with the
# environment prepared by the caller; stderr goes to $work/<name>.err.
run() {
    local name=$1 expected=$2
    shift 2
    "$program" "$@" 2>"$work/$name.err" >"$work/$name.out"
    local status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "$name: exit status $status, expected $expected"
        cat "$work/$name.err"
    fi
}

expect_in() {  # expect_in <name> <file or directory> <fixed text>
    if ! grep -rqF -- "$3" "$2"; then fail "$1: '$3' not found in $2"; fi
}

expect_not_in() {
    if grep -rqF -- "$3" "$2"; then fail "$1: '$3' found in $2"; fi
}

unset HALVORN_LOG_DIR HALVORN_LLG HALVORN_OSTREL_LAZ_VERSION HALVORN_OSTREL_PID HALVORN_TRACEBACKTRACK

# An option the table does not hold: -1 (255), the parser's message and the
# invocation in the log, the message on standard error.
mkdir -p "$work/bad/logs"
HALVORN_LOG_DIR="$work/bad/logs" run unknown 255 --colour blue
expect_in unknown "$work/unknown.err" "Error parsing commandline"
expect_in unknown "$work/bad/logs" "Error parsing commandline: "
expect_in unknown "$work/bad/logs" "Invoked: "
expect_in unknown "$work/bad/logs" "--colour "
expect_in unknown "$work/bad/logs" "] started"
expect_not_in unknown "$work/unknown.err" "cannot run yet"

# A malformed value of a known option.
mkdir -p "$work/malformed/logs"
HALVORN_LOG_DIR="$work/malformed/logs" run malformed 255 -p notaport
expect_in malformed "$work/malformed.err" "Error parsing commandline"
expect_in malformed "$work/malformed/logs" "notaport"

# Good options with a shared-memory handle: the entry's own steps pass,
# then the shared-memory socket cannot be made in this build: -1 (255).
mkdir -p "$work/good/logs"
HALVORN_LOG_DIR="$work/good/logs" run good 255 -p 1234 --shmem 77 -y 2
expect_not_in good "$work/good.err" "Error parsing"
expect_in good "$work/good/logs" "sorvel (*NO VERSION*) [$program] started"
expect_in good "$work/good/logs" "Failed to create shared memory slave socket: rc -1"
expect_not_in good "$work/good/logs" "Connecting to ostrel..."

# Without HALVORN_LOG_DIR the logs go to $TMPDIR/Halvorn/Log.
mkdir -p "$work/tmp/Halvorn/Log"
TMPDIR="$work/tmp" run tempdir 255 --shmem 1
expect_in tempdir "$work/tmp/Halvorn/Log" "] started"

# The exported entry points of DLL peers are in the dynamic symbol table.
if command -v nm >/dev/null; then
    for name in lakr_dll_setup lakr_dll_emp lakr_dll_sendMessage lakr_dll_stop; do
        nm -D --defined-only "$program" | grep -qw "$name" || fail "$name is not exported"
    done
fi

# No log directory and an unusable temporary path: -5 (251), silently.
long=$(printf '/x%.0s' $(seq 1 200))
TMPDIR="$long" run nolog 251 -p 1
if [ -s "$work/nolog.err" ]; then fail "nolog: wrote to standard error"; fi

# With traceback tracking every allocation goes through the memory tracker:
# the program behaves the same.
mkdir -p "$work/tracked/logs"
HALVORN_TRACEBACKTRACK=2 HALVORN_LOG_DIR="$work/tracked/logs" run tracked 255 -p 1234 --shmem 77
expect_in tracked "$work/tracked/logs" "Failed to create shared memory slave socket: rc -1"
expect_in tracked "$work/tracked/logs" "] started"

# The heap report is exported by name.
if command -v nm >/dev/null && ! nm -D --defined-only "$program" | grep -qw KVOMemStatsExt; then
    fail "KVOMemStatsExt is not exported"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all passed"
