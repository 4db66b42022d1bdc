#!/bin/bash
# Runs `scripts/run` as a person would, on the programs of this build.
# Usage: sorvel_run.test.sh <sorvel> <ostrel_standin> <scripts/run> hello|shm|lost|broken|datalayer|stages
#   hello   the example application end to end, its bundles resolved and
#           downloaded through the host (and once more from disk): its
#           output, the stage lines, its log records and exit code 0
#   shm     the same over the shared-memory link (--shm)
#   lost    the host's end of the link goes away while the application
#           runs (dropped over shared memory and over TLS, the host killed):
#           Sorvel takes its disconnect path once and ends with -4
#   broken  bad input: a missing folder, a bootstrap with a syntax error, a
#           bootstrap that throws at start-up, a bundle the host's
#           resolution does not know, a manifest without a version, a port
#           already taken
#   datalayer  the data application examples/datalayer: every grid it
#           prints on its three ticks equals what sorvel_datalayer.expect.awk
#           computes from the same generated data, its bad formula and bad
#           expression are reported with their texts; and a copy whose
#           worksheet holds a broken formula stops with that formula's text
#   stages  the stage lines of a run that is over while the command first
#           looks for Sorvel's log: a host stand-in (a script) writes the
#           log and ends just then, an order a wrapper of `ls` forces; and
#           a line the host's child writes after the host ended comes
#           before the command's last lines
set -u
export SORVEL_PROGRAM=$1 OSTREL_STANDIN=$2
run=$3
case_=$4
work=$(mktemp -d)
export TMPDIR=$work
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# start <name> [arguments...]: one bounded run; output in $work/<name>.out
# (standard output) and .err, status in $status.
start() {
    local name=$1
    shift
    timeout 60 "$run" "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    if [ "$status" -eq 124 ]; then fail "$name: no end within 60 s"; fi
}

expect_in() {  # expect_in <name> <file> <fixed text>
    if ! grep -qF -- "$3" "$2"; then
        fail "$1: '$3' not in $(basename "$2")"
        sed 's/^/    /' "$2"
    fi
}

# bundle <folder> <bootstrap source> [version]: an application folder
# (with the workers' bootstrap, which every resolution names).
bundle() {
    local name
    for name in sys-client-bootstrap sys-worker-bootstrap; do
        mkdir -p "$1/$name"
        echo "{\"content\": {\"name\": \"$name\", \"version\": \"${3:-1.0.0}\"}}" \
            >"$1/$name/bundle.json"
        printf '%s\n' "$2" >"$1/$name/bootstrap.js"
    done
}

# hello_run <name> [run options...]: the example application, checked.
hello_run() {
    local name=$1
    start "$@"
    [ "$status" -eq 0 ] || fail "$name: exit code $status, expected 0"
    for text in "sorvel run: host up: stand-in Ostrel host" \
                "sorvel run: Sorvel connected" \
                "sorvel run: bundle loaded: hello from " \
                "(resolved and downloaded through the host)" \
                "sorvel run: application started (" \
                "hello: started as sys-client-bootstrap 1.0.0" \
                'hello: read "Hello from a file in the bundle." from greeting.txt (downloaded bundle)' \
                "hello: the host clock says 20" \
                "hello: caught and reported a script error: Unexpected token" \
                "hello: a timer fired after 100 ms; ending with exit code 0" \
                "sorvel run: application ended (exit code 0)" \
                "sorvel run: logs: $work/sorvel-run."; do
        expect_in "$name" "$work/$name.out" "$text"
    done
    logs=$(sed -n 's/^sorvel run: logs: //p' "$work/$name.out")
    log=$(ls "$logs"/sorvel.[0-9]*[0-9].log 2>/dev/null | head -n 1)
    if [ -z "$log" ]; then
        fail "$name: no log in '$logs'"
    else
        expect_in "$name" "$log" "I:HELLO hello started"
        expect_in "$name" "$log" "E:HELLO caught a script error: Unexpected token"
        expect_in "$name" "$log" "Exiting main event loop (exit code 0)"
        # Both bootstraps resolved by the host, the client's downloaded.
        expect_in "$name" "$log" 'contentName = "sys-worker-bootstrap" contentType = BUNDLE version = "1.0.0"'
        expect_in "$name" "$log" "Downloaded sys-client-bootstrap-1.0.0"
    fi
}

if [ "$case_" = hello ]; then
    hello_run hello
    expect_in hello "$work/hello.out" "sorvel run: host up: stand-in Ostrel host on 127.0.0.1:"
    expect_in hello "$work/hello.out" "sorvel run: Sorvel connected: TLS link"
    if grep -qF "ostrel PID (from environment)" "$log"; then
        fail "hello: Sorvel took the shared-memory link"
    fi

    # The same application read from disk by Sorvel's disk loader.
    start disk --disk
    [ "$status" -eq 0 ] || fail "disk: exit code $status, expected 0"
    for text in "sorvel run: bundle loaded: hello from " "(disk loader)" \
                'hello: read "Hello from a file in the bundle." from greeting.txt (bundle on disk)' \
                "hello: the file system reads the same from " \
                "sorvel run: application ended (exit code 0)"; do
        expect_in disk "$work/disk.out" "$text"
    done
    # The run's files stay out of the tree.
    [ -z "$(ls -A "$(dirname "$run")/../examples/hello/sys-client-bootstrap" | grep -v '^bootstrap.js$\|^bundle.json$\|^greeting.txt$')" ] \
        || fail "hello: the run wrote into examples/hello"
fi

if [ "$case_" = shm ]; then
    # The host's clock answer in the output shows its services reached
    # Sorvel over the rings.
    hello_run shm --shm
    expect_in shm "$work/shm.out" "sorvel run: host up: stand-in Ostrel host, shared-memory link (16 pages per ring)"
    expect_in shm "$work/shm.out" "sorvel run: Sorvel connected: shared-memory link"
    [ -z "$log" ] || expect_in shm "$log" "ostrel PID (from environment) is "
fi

# exited <pid>: the process has ended (gone, or a zombie not yet reaped).
exited() {
    ! kill -0 "$1" 2>/dev/null || [[ "$(ps -o stat= -p "$1")" == Z* ]]
}

# count <file> <fixed text>: the lines holding the text.
count() { grep -cF -- "$2" "$1" 2>/dev/null; }

# until_true <seconds> <command...>: runs the command every 0.05 s until it
# succeeds or the time is up.
until_true() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}

if [ "$case_" = lost ]; then
    # An application that runs until told otherwise (a minute at most).
    bundle "$work/stays" '(function (kernel) {
    kernel.applicationStarted();
    kernel.timerService.setTimeout(function () { kernel.quit(); }, 60000);
})'
    for how in drop-shm drop-tls kill-shm; do
        logs="$work/$how/logs"
        mkdir -p "$logs"
        { echo "caFile = $work/$how/ca.pem"
          echo "env.HALVORN_HOST_CA_FILE = $work/$how/ca.pem"
          echo "envInfo = {\"TempDir\": \"$work/$how\", \"LogDir\": \"$logs\"}"
          echo "startupParam = stays -l $logs -v 4 -o {\"loaderConfiguration\":{\"disk\":{\"path\":\"$work/stays\"}}}"
          echo "env.HALVORN_LOG_DIR = $logs"
          echo "env.HALVORN_TEMP_DIR = $work/$how"
          [ "$how" = drop-tls ] || echo "shmPages = 4"
        } >"$work/$how.settings"
        "$OSTREL_STANDIN" "$work/$how.settings" "$SORVEL_PROGRAM" >/dev/null 2>"$work/$how.err" &
        host=$!
        started() { grep -qF "Main app status changed to: 0" "$logs"/sorvel.[0-9]*[0-9].log 2>/dev/null; }
        if ! until_true 60 started; then
            fail "$how: the application did not start"
            kill -KILL "$host" 2>/dev/null
            wait "$host" 2>/dev/null
            continue
        fi
        log=$(ls "$logs"/sorvel.[0-9]*[0-9].log | head -n 1)
        sorvel=$(pgrep -P "$host" | head -n 1)
        if [ "${how%%-*}" = drop ]; then
            # The host drops its end and stays: Sorvel's exit code is its.
            kill -USR1 "$host"
            if ! until_true 30 exited "$host"; then
                fail "$how: Sorvel did not end within 30 s after the link dropped"
                [ -z "$sorvel" ] || kill -KILL "$sorvel" 2>/dev/null
            fi
            kill -KILL "$host" 2>/dev/null
            wait "$host"
            status=$?
            [ "$status" -eq 252 ] || fail "$how: exit code $status, expected 252 (-4)"
        else
            # The host ends at once; Sorvel, no longer its child, still ends.
            kill -KILL "$host"
            wait "$host" 2>/dev/null
            [ -n "$sorvel" ] || fail "$how: no Sorvel process under the host"
            [ -z "$sorvel" ] || until_true 30 exited "$sorvel" \
                || { fail "$how: Sorvel did not end within 30 s after the host was killed"; kill -KILL "$sorvel"; }
        fi
        [ "$(count "$log" "Disconnected from terminal, Posting WM_QUIT")" = 1 ] \
            || fail "$how: the disconnect record $(count "$log" "Disconnected from terminal") times, expected once"
        expect_in "$how" "$log" "Exiting main event loop (exit code -4)"
        if [ "$how" != drop-tls ]; then
            [ "$(count "$log" "Shared memory socket closed")" = 1 ] \
                || fail "$how: 'Shared memory socket closed' $(count "$log" "Shared memory socket closed") times, expected once"
        fi
    done
fi

if [ "$case_" = broken ]; then
    start missing "$work/no-such-app"
    [ "$status" -eq 2 ] || fail "missing: exit code $status, expected 2"
    expect_in missing "$work/missing.err" "no application folder at '$work/no-such-app'"

    bundle "$work/syntax" '(function (kernel) {
    var x = ;
})'
    start syntax "$work/syntax"
    [ "$status" -ne 0 ] || fail "syntax: exit code 0"
    expect_in syntax "$work/syntax.err" "its bootstrap.js has a syntax error"
    expect_in syntax "$work/syntax.err" "SyntaxError: Unexpected token ';'"
    expect_in syntax "$work/syntax.err" "sys-client-bootstrap-1.0.0:bootstrap.js:2:"

    # (A short version in the manifest: the download asks for 1.2.0.)
    bundle "$work/throws" '(function (kernel) {
    throw new Error("broken at start-up");
})' 1.2
    start throws "$work/throws"
    [ "$status" -ne 0 ] || fail "throws: exit code 0"
    expect_in throws "$work/throws.err" "its bootstrap threw"
    expect_in throws "$work/throws.err" "Uncaught Error: broken at start-up"
    expect_in throws "$work/throws.err" "bootstrap.js:2:"

    # A folder without the workers' bootstrap: the host's resolution answers
    # with its error, which Sorvel and the command report; no hang.
    bundle "$work/noworker" '(function (kernel) { kernel.quit(); })'
    rm -r "$work/noworker/sys-worker-bootstrap"
    start noworker "$work/noworker"
    [ "$status" -ne 0 ] || fail "noworker: exit code 0"
    expect_in noworker "$work/noworker.err" "the host's version resolution refused the application's bundles"
    expect_in noworker "$work/noworker.err" "Got error response from corvane: cannot resolve: no bundle 'sys-worker-bootstrap'"

    # A manifest without a version: the host does not start, and says why.
    bundle "$work/noversion" '(function (kernel) { kernel.quit(); })'
    echo '{"content": {"name": "sys-client-bootstrap"}}' \
        >"$work/noversion/sys-client-bootstrap/bundle.json"
    start noversion "$work/noversion"
    [ "$status" -ne 0 ] || fail "noversion: exit code 0"
    expect_in noversion "$work/noversion.err" "sys-client-bootstrap/bundle.json: content.version is missing or not a bundle version"
    expect_in noversion "$work/noversion.err" "stopped before 'host up'"

    # Sorvel under the host without the host's CA: the link does not
    # verify, Sorvel ends with -1 (255), and exits cleanly (it once
    # crashed in the TLS library's exit-time cleanup: 139).  A named CA
    # file that cannot be read stops it before the link.
    for ca in "" "$work/no-such-ca.pem"; do
        mkdir -p "$work/untrusted/logs"
        { echo "env.HALVORN_LOG_DIR = $work/untrusted/logs"
          [ -z "$ca" ] || echo "env.HALVORN_HOST_CA_FILE = $ca"; } >"$work/untrusted.settings"
        timeout 60 "$OSTREL_STANDIN" "$work/untrusted.settings" "$SORVEL_PROGRAM" \
            >/dev/null 2>"$work/untrusted.err"
        status=$?
        if [ "$status" -ne 255 ]; then
            fail "untrusted '$ca': exit code $status, expected 255"
            # A sanitizer's report goes to standard error: show it, as the
            # folder goes with the test.
            head -n 80 "$work/untrusted.err"
        fi
        [ -z "$ca" ] || expect_in untrusted "$work/untrusted.err" \
            "sorvel: HALVORN_HOST_CA_FILE: cannot read $ca"
    done

    # A port held by another stand-in host.
    echo "secure = 0" >"$work/holder.settings"
    "$OSTREL_STANDIN" "$work/holder.settings" >"$work/holder.out" &
    holder=$!
    for _ in $(seq 100); do
        grep -q '^port ' "$work/holder.out" && break
        sleep 0.05
    done
    port=$(sed -n 's/^port //p' "$work/holder.out")
    if [ -z "$port" ]; then
        fail "taken: the holding host did not start"
    else
        start taken --port "$port"
        [ "$status" -ne 0 ] || fail "taken: exit code 0"
        expect_in taken "$work/taken.err" "port $port is already taken"
    fi
    kill -TERM "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
fi

if [ "$case_" = datalayer ]; then
    here=$(cd "$(dirname "$0")" && pwd)
    example="$(dirname "$run")/../examples/datalayer"
    start datalayer "$example"
    [ "$status" -eq 0 ] || fail "datalayer: exit code $status, expected 0"
    for text in "sorvel run: bundle loaded: datalayer from " \
                "datalayer: a bad formula caught: SUM(quantity: ')' expected" \
                "datalayer: a bad expression caught: quantity >: primary expected" \
                "datalayer: done after 3 ticks; ending with exit code 0" \
                "sorvel run: application ended (exit code 0)"; do
        expect_in datalayer "$work/datalayer.out" "$text"
    done
    awk -f "$here/sorvel_datalayer.expect.awk" >"$work/expected.txt"
    grep '^datalayer: ' "$work/datalayer.out" \
        | grep -v 'bad formula\|bad expression\|done after' >"$work/printed.txt"
    [ "$(wc -l <"$work/expected.txt")" -gt 100 ] || fail "datalayer: the expectation is short"
    if ! diff "$work/expected.txt" "$work/printed.txt" >"$work/grids.diff"; then
        fail "datalayer: the printed grids differ from the computed ones"
        sed 's/^/    /' "$work/grids.diff" | head -40
    fi

    # A worksheet formula broken in a copy of the application.
    cp -r "$example" "$work/broken-sheet"
    sed -i "s/'AVERAGE(quantity)'/'AVERAGE(quantity'/" \
        "$work/broken-sheet/sys-client-bootstrap/bootstrap.js"
    start broken-sheet "$work/broken-sheet"
    expect_in broken-sheet "$work/broken-sheet.out" \
        "datalayer: stopped by an unexpected error: AVERAGE(quantity: ')' expected"
fi

if [ "$case_" = stages ]; then
    # The command's looks for the log go through this `ls`: the first look
    # that finds nothing lets the host go on, and returns only once the host
    # has written the log, ended and been reaped.  The host prints its port,
    # waits for that, writes the three records the stage lines follow and
    # ends with 0.
    hooks="$work/hooks"
    mkdir -p "$hooks/bin"
    real_ls=$(type -P ls)
    cat >"$hooks/bin/ls" <<EOF
#!/bin/bash
out=\$("$real_ls" "\$@")
rc=\$?
if [ -z "\$out" ] && mkdir "$hooks/released" 2>/dev/null; then
    for _ in \$(seq 600); do
        [ -s "$hooks/pid" ] && ! kill -0 "\$(cat "$hooks/pid")" 2>/dev/null && break
        sleep 0.05
    done
fi
[ -z "\$out" ] || printf '%s\n' "\$out"
exit \$rc
EOF
    cat >"$hooks/host" <<EOF
#!/bin/bash
logs=\$(sed -n 's/^env.HALVORN_LOG_DIR = //p' "\$1")
echo \$\$ >"$hooks/pid.new" && mv "$hooks/pid.new" "$hooks/pid"
echo "port 1"
for _ in \$(seq 600); do
    [ -d "$hooks/released" ] && break
    sleep 0.05
done
stamp="29DEC2026_12:00:00.000000 1:1"
{ echo "\$stamp I:larrp.chp laz handshake OK"
  echo "\$stamp D:a_hlzlaz.bdo Downloaded sys-client-bootstrap-1.0.0"
  echo "\$stamp D:GAWM.TERMINALAPPLICATION Main app status changed to: 0"
} >"\$logs/sorvel.20261229.log"
# A child holding the host's output writes its line once the command's
# log watcher has ended, and once the command has reported the end if it
# does so within a second: a command that reports the end before the
# host's output has ended shows it.
( for _ in \$(seq 600); do
      [ -e "$hooks/tailed" ] && break
      sleep 0.05
  done
  for _ in \$(seq 20); do
      grep -qF "sorvel run: application ended" "$work/stages.out" && break
      sleep 0.05
  done
  echo "stages: a line written after the host ended" ) &
EOF
    # The log watcher's `tail` notes when it has ended.
    real_tail=$(type -P tail)
    cat >"$hooks/bin/tail" <<EOF
#!/bin/bash
"$real_tail" "\$@"
rc=\$?
touch "$hooks/tailed"
exit \$rc
EOF
    chmod +x "$hooks/bin/ls" "$hooks/bin/tail" "$hooks/host"
    bundle "$work/stages" '(function (kernel) { kernel.quit(); })'
    path=$PATH
    PATH="$hooks/bin:$PATH" OSTREL_STANDIN="$hooks/host" SORVEL_PROGRAM=$(type -P true)
    start stages "$work/stages"
    PATH=$path
    [ -d "$hooks/released" ] || fail "stages: the log was there at the first look: the order was not forced"
    [ "$status" -eq 0 ] || fail "stages: exit code $status, expected 0"
    for text in "sorvel run: Sorvel connected: TLS link to the host up, handshake done" \
                "sorvel run: bundle loaded: stages from $work/stages (resolved and downloaded through the host)" \
                "sorvel run: application started (" \
                "sorvel run: application ended (exit code 0)"; do
        expect_in stages "$work/stages.out" "$text"
    done
    late=$(grep -nF "stages: a line written after the host ended" "$work/stages.out" | cut -d: -f1)
    ended=$(grep -nF "sorvel run: application ended" "$work/stages.out" | cut -d: -f1)
    [ -n "$late" ] && [ -n "$ended" ] && [ "$late" -lt "$ended" ] \
        || fail "stages: the command ended before the host's output did (line ${late:-none}, its end at line ${ended:-none})"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all passed"
