#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan into build-test/ and runs
# every test, with a throwaway MariaDB server on 127.0.0.1 for the database
# tests and a throwaway Dovecot and Postfix on loopback for the mail tests.
# ./run.sh keeps its release build apart, in build/.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

# The Windows leg (below) is part of every run; DIRAVID_WINDOWS_LEG=0 leaves
# it out of a quick local one.
WINDOWS_LEG=${DIRAVID_WINDOWS_LEG:-1}
if [[ $WINDOWS_LEG == 1 ]]; then
  scripts/install-deps.sh --windows
else
  scripts/install-deps.sh
fi

SANDBOX=$(mktemp -d /tmp/diravid-test.XXXXXX)
WINDOWS_PID=
cleanup() {
  if [[ -n $WINDOWS_PID ]]; then
    kill -- "-$WINDOWS_PID" 2>/dev/null || kill "$WINDOWS_PID" 2>/dev/null || true
  fi
  # The Windows tests' Wine servers linger a minute after the last program.
  if [[ $WINDOWS_LEG == 1 ]] && command -v wineserver >/dev/null 2>&1; then
    local prefix
    for prefix in build-windows/wine build-windows/tests/wine-root-store; do
      [[ -d $prefix ]] && WINEPREFIX=$ROOT/$prefix wineserver -k >/dev/null 2>&1 || true
    done
  fi
  if [[ -x scripts/mail-sandbox.sh ]]; then
    scripts/mail-sandbox.sh stop "$SANDBOX/mail" >/dev/null 2>&1 || true
  fi
  if [[ -x scripts/mariadb-sandbox.sh ]]; then
    scripts/mariadb-sandbox.sh stop "$SANDBOX/db" >/dev/null 2>&1 || true
  fi
  rm -rf "$SANDBOX"
}
trap cleanup EXIT

# The Windows build (its libraries cross-built from Debian's sources on a
# fresh machine, then the service and its test programs) runs beside the
# Linux build and tests, at the lowest priority: it takes what they leave
# of the cores (links, and tests waiting on servers) and so costs a run
# little time of its own. A cached, unchanged build is done in seconds.
if [[ $WINDOWS_LEG == 1 ]]; then
  set -m
  nice -n 19 bash -c 'scripts/windows-deps.sh && scripts/windows-build.sh' >"$SANDBOX/windows-build.log" 2>&1 &
  WINDOWS_PID=$!
  set +m
fi

# Sanitized tests need line tables for their reports, not full debug
# information, and gain nothing from -O2 but a build four times as long.
cmake -S . -B build-test -DDIRAVID_SANITIZE=ON -DDIRAVID_TESTS=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-Og -g1" -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1"
cmake --build build-test -j"$(nproc)"

if [[ -x scripts/mariadb-sandbox.sh ]]; then
  scripts/mariadb-sandbox.sh start "$SANDBOX/db"
  # shellcheck disable=SC1091
  source "$SANDBOX/db/env"
  export DIRAVID_REQUIRE_DB=1
fi

# One mail sandbox for the whole run; each test makes its own mailbox user in
# it, and tests that stop or restart a server start a sandbox of their own.
# Dovecot and Postfix need root to switch to their users; without it the mail
# tests skip.
if [[ -x scripts/mail-sandbox.sh ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    scripts/mail-sandbox.sh start "$SANDBOX/mail"
    # shellcheck disable=SC1091
    source "$SANDBOX/mail/env"
    export DIRAVID_REQUIRE_MAIL=1
  else
    echo "Not root: no mail sandbox, the tests that need Dovecot and Postfix are skipped." >&2
  fi
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build-test --output-on-failure -j"$(nproc)" "$@"

# The Windows leg: the libraries cross-built from Debian's sources (cached in
# /var/cache/diravid-windows, or DIRAVID_WINDOWS_CACHE), the service and its
# test programs cross-built into build-windows/ (above), the tests run under
# Wine with the same sandboxes.
if [[ $WINDOWS_LEG == 1 ]]; then
  if ! wait "$WINDOWS_PID"; then
    WINDOWS_PID=
    cat "$SANDBOX/windows-build.log" >&2
    echo "The Windows build failed (above)." >&2
    exit 1
  fi
  WINDOWS_PID=
  # Under Wine a test program now and then ends without any output (a few
  # in a thousand runs, on a loaded machine; the cause is not found yet, and
  # wine-run.sh names the exit status): a failed case runs once more. The Linux leg, which runs
  # the same cases, takes no second try. The programs spend half their
  # time waiting on Wine's server, so twice as many run as there are cores.
  ctest --test-dir build-windows --output-on-failure -j"$(($(nproc) * 2))" --repeat until-pass:2 "$@"
  # The package as an operator unpacks it: installed, started, cycled,
  # stopped and removed under Wine's service manager, and one --once run.
  scripts/windows-package.sh "$SANDBOX/KorvaneDiraVid-win64.zip"
  DIRAVID_WINDOWS_PACKAGE="$SANDBOX/KorvaneDiraVid-win64.zip" DIRAVID_REQUIRE_WINDOWS=1 \
    ctest --test-dir build-test --output-on-failure -R '^WindowsService\.'
fi
