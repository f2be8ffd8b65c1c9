#!/usr/bin/env bash
# The Debian package on this machine: build it, lintian without errors,
# install it, the service's user, folder and unit, --check as the user
# diravid against the sandboxes, an upgrade, then remove (ini and log stay) and purge
# (the folder goes, the user stays). Needs root and dpkg (else exit 77,
# skipped); a machine that has diravid installed is left alone (77 too).
#
# Usage: tests/package/package_test.sh OUTPUT_FOLDER
set -euo pipefail

skip() { echo "skipped: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "needs root"
for tool in dpkg dpkg-deb dpkg-shlibdeps lintian adduser runuser; do
  command -v "$tool" >/dev/null || skip "$tool missing"
done
if dpkg-query -W -f='${Status}' diravid 2>/dev/null | grep -q ' installed$'; then
  skip "diravid is installed on this machine"
fi

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${1:?output folder}
home=/var/lib/diravid
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect_eq() { [[ $2 == "$3" ]] || fail "$1: expected '$3', got '$2'"; }

db_name=diravid_package
cleanup() {
  dpkg -P diravid >/dev/null 2>&1 || true
  if [[ -n ${DIRAVID_TEST_DB_SCRIPT:-} ]]; then
    "$DIRAVID_TEST_DB_SCRIPT" drop "$DIRAVID_TEST_DB_SANDBOX" "$db_name" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

start=$(date +%s)
deb=$("$src/scripts/make-deb.sh" "$out")
echo "built $(basename "$deb") in $(($(date +%s) - start)) s"

# Errors fail; warnings and the rest are shown.
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
[[ -n $lint ]] && echo "$lint"
grep -q '^E: ' <<<"$lint" && fail "lintian reports errors"

dpkg -i "$deb" >/dev/null

IFS=: read -r _ _ uid _ _ user_home shell < <(getent passwd diravid) || fail "no user diravid"
expect_eq "home of diravid" "$user_home" "$home"
((uid < 1000)) || fail "diravid is no system user (uid $uid)"
case $shell in */nologin | */false) ;; *) fail "diravid has the login shell $shell" ;; esac
expect_eq "folder" "$(stat -c '%U:%G %a' "$home")" "diravid:diravid 750"
unit=/lib/systemd/system/diravid.service
for line in "Type=notify" "User=diravid" "ConditionPathExists=$home/diravid.ini" \
            "ExecStart=/usr/sbin/diravid --home $home" "ReadWritePaths=$home" "ProtectHome=yes" \
            "WatchdogSec=270" "Restart=on-abnormal"; do
  grep -qxF "$line" "$unit" || fail "unit lacks $line"
done
[[ -x /usr/sbin/diravid ]] || fail "no /usr/sbin/diravid"
[[ -s /usr/share/man/man8/diravid.8.gz ]] || fail "no man page"
zcat /usr/share/man/man8/diravid.8.gz | grep -q '^\\fB\\-\\-check\\fR$' || fail "the man page lacks --check"

# --check as the service's user, against the sandboxes when they run.
if [[ -n ${DIRAVID_TEST_DB_SCRIPT:-} ]]; then
  install -d -o diravid -g diravid -m 0750 "$home/Anlagen"
  "$DIRAVID_TEST_DB_SCRIPT" fixture "$DIRAVID_TEST_DB_SANDBOX" "$db_name" --demo "$home/Anlagen"
  {
    "$DIRAVID_TEST_DB_SCRIPT" ini "$DIRAVID_TEST_DB_SANDBOX" "$db_name"
    if [[ -n ${DIRAVID_SMTP_PORT:-} ]]; then
      printf '[SMTP]\nHost=%s\nPort=%s\nUsername=%s\nPasswort=%s\nMailAdresse=%s\n[StartTLS]\nAktiv=1\n' \
        "$DIRAVID_MAIL_HOST" "$DIRAVID_SMTP_PORT" "$DIRAVID_MAIL_USER" "$DIRAVID_MAIL_PASSWORD" \
        "$DIRAVID_MAIL_USER@$DIRAVID_MAIL_DOMAIN"
    fi
  } >"$home/diravid.ini"
  chown diravid:diravid "$home/diravid.ini"
  chmod 0640 "$home/diravid.ini"
  if check=$(runuser -u diravid -- /usr/sbin/diravid --check --home "$home" 2>&1); then
    echo "$check"
  else
    echo "$check"
    fail "--check as diravid"
  fi
  [[ -z ${DIRAVID_SMTP_PORT:-} ]] || grep -q '^SMTP .*: OK' <<<"$check" || fail "--check did not reach SMTP"
else
  echo "no database sandbox: --check left out"
  printf '[Database]\nHostname=127.0.0.1\n' >"$home/diravid.ini"
fi
# What the running service leaves: its log.
runuser -u diravid -- sh -c "echo 'a line' >'$home/KorvaneDiraVid.log'"

# An upgrade (the same package again) keeps the operator's ini and folder.
ini_before=$(md5sum <"$home/diravid.ini")
dpkg -i "$deb" >/dev/null
expect_eq "ini after the upgrade" "$(md5sum <"$home/diravid.ini")" "$ini_before"
expect_eq "folder after the upgrade" "$(stat -c '%U:%G %a' "$home")" "diravid:diravid 750"

dpkg -r diravid >/dev/null
[[ ! -e /usr/sbin/diravid ]] || fail "remove kept the executable"
[[ ! -e $unit ]] || fail "remove kept the unit"
[[ -f $home/diravid.ini && -f $home/KorvaneDiraVid.log ]] || fail "remove took the ini or the log"

dpkg -P diravid >/dev/null
[[ ! -e $home ]] || fail "purge kept $home"
getent passwd diravid >/dev/null || fail "purge removed the user"

((failures == 0)) || exit 1
echo "package test passed in $(($(date +%s) - start)) s"
