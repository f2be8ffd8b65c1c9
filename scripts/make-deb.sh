#!/usr/bin/env bash
# Builds the Debian package diravid_<version>_amd64.deb from a release build
# of the program alone, with dpkg-deb (no debhelper).
#
# Usage: scripts/make-deb.sh [OUTPUT_FOLDER]   (default: build-deb/)
# Environment: DIRAVID_DEB_BUILD, the build folder (default build-deb/release);
# DIRAVID_DEB_JOBS, parallel compile jobs (default 2).
#
# The executable goes to /usr/sbin: it is a daemon that only the
# administrator starts (INSTALL, --check, --oauth2-anmelden are run as root
# or as the user diravid), as Debian keeps system daemons there.
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(mkdir -p "${1:-$src/build-deb}" && cd "${1:-$src/build-deb}" && pwd)
build=${DIRAVID_DEB_BUILD:-$out/release}
jobs=${DIRAVID_DEB_JOBS:-2}

upstream=$(sed -n 's/^project(KorvaneDiraVid VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[[ -n $upstream ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
# The first packaging of this version; the changelog is then Debian's own.
version=$upstream-1
deb=$out/diravid_${version}_amd64.deb
# A build of the same sources gives the same package.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)}

# The compiler cache, where there is one, makes a rebuild of unchanged
# sources (every test run's) take seconds.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDIRAVID_SANITIZE=OFF -DDIRAVID_TESTS=OFF \
  -DDIRAVID_BENCH=OFF -DDIRAVID_FUZZ=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target diravid -j"$jobs" >/dev/null

root=$(mktemp -d "$out/root.XXXXXX")
work=$(mktemp -d "$out/work.XXXXXX")
trap 'rm -rf "$root" "$work"' EXIT
chmod 0755 "$root"

install -D -m 0755 "$build/diravid" "$root/usr/sbin/diravid"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/sbin/diravid"

# The unit is the one INSTALL writes for the package's home folder (written
# for an empty stand-in, so an ini of this machine cannot change it), run as
# the user diravid and only once the operator has written the ini.
home=/var/lib/diravid
standin=$work/home
mkdir -p "$standin" "$work/units"
DIRAVID_SYSTEMD_DIR=$work/units "$root/usr/sbin/diravid" /INSTALL /SILENT --home "$standin"
install -d -m 0755 "$root/lib/systemd/system"
sed -e "s|$root/usr/sbin/diravid|/usr/sbin/diravid|g" -e "s|$standin|$home|g" \
    -e "/^\[Unit\]\$/a ConditionPathExists=$home/diravid.ini" \
    -e '/^\[Service\]$/a User=diravid' -e '/^\[Service\]$/a Group=diravid' \
    "$work/units/diravid.service" >"$root/lib/systemd/system/diravid.service"
chmod 0644 "$root/lib/systemd/system/diravid.service"

doc=$root/usr/share/doc/diravid
install -d -m 0755 "$doc" "$root/usr/share/man/man8"
date_rfc=$(date -u -R -d "@$SOURCE_DATE_EPOCH")
maintainer="KorvaneDiraVid <diravid@korvane.invalid>"
printf 'diravid (%s) unstable; urgency=medium\n\n  * Release %s of KorvaneDiraVid.\n\n -- %s  %s\n' \
  "$version" "$upstream" "$maintainer" "$date_rfc" | gzip -9n >"$doc/changelog.Debian.gz"
gzip -9n <"$src/README.md" >"$doc/README.md.gz"
cat >"$doc/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: KorvaneDiraVid

Files: *
Copyright: $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y) Korvane
License: proprietary
 All rights reserved. Distributed to Korvane's customers with the
 incident-management system.
COPYRIGHT
"$src/scripts/make-manpage.sh" "$src/README.md" "$version" "$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)" |
  gzip -9n >"$root/usr/share/man/man8/diravid.8.gz"
chmod 0644 "$doc"/* "$root/usr/share/man/man8/diravid.8.gz"

# Depends: what the executable links (dpkg-shlibdeps), and what it loads at
# run time: TLS (libssl3), the database client (libmariadb3) and HTTPS for
# the OAuth token endpoints (libcurl4); adduser for the maintainer scripts.
mkdir -p "$work/shlibs/debian"
printf 'Source: diravid\n\nPackage: diravid\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
linked=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$root/usr/sbin/diravid" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $linked ]] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

install -d -m 0755 "$root/DEBIAN"
installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: diravid
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $linked, libssl3, libmariadb3, libcurl4, adduser
Recommends: ca-certificates
Section: mail
Priority: optional
Description: mail service of the Korvane incident journal
 KorvaneDiraVid sends the journal messages of the incident-management
 database (MariaDB) as mail and files incoming mail (POP3, IMAP) into the
 journal. It runs as the systemd service diravid, as the system user
 diravid in /var/lib/diravid, once /var/lib/diravid/diravid.ini exists.
CONTROL
for script in postinst prerm postrm; do
  install -m 0755 "$src/scripts/deb/$script" "$root/DEBIAN/$script"
done
(cd "$root" && find usr lib -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
