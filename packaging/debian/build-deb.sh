#!/bin/sh
# Builds kelto-service's Debian packages from a built binary, in OUTDIR: kelto-service_VERSION_ARCH.deb (the stripped
# binary, systemd unit, commented configuration, man page made from --help, catalogue and releases folders) and
# kelto-service-dbgsym_VERSION_ARCH.deb (the binary's debug information, split off and found by its build id).
# Usage: build-deb.sh BINARY VERSION OUTDIR
set -eu
[ $# -eq 3 ] || { echo "usage: build-deb.sh BINARY VERSION OUTDIR" >&2; exit 2; }
binary=$1 version=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
arch=$(dpkg --print-architecture)
umask 022

# The layout debhelper uses, so dpkg-shlibdeps finds the binary in its package's folder.
work=$out/work
rm -rf "$work"
root=$work/debian/kelto-service
dbgsym=$work/debian/kelto-service-dbgsym
mkdir -p "$root/DEBIAN" "$root/usr/bin" "$root/usr/lib/systemd/system" "$root/etc/kelto" \
  "$root/var/lib/kelto/catalogue" "$root/var/lib/kelto/releases" "$root/usr/share/man/man8" \
  "$root/usr/share/doc/kelto-service" "$dbgsym/DEBIAN"

build_id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
[ -n "$build_id" ] || { echo "build-deb.sh: $binary has no build id" >&2; exit 1; }
debug_dir=$dbgsym/usr/lib/debug/.build-id/$(printf %s "$build_id" | cut -c1-2)
debug_file=$debug_dir/$(printf %s "$build_id" | cut -c3-).debug
mkdir -p "$debug_dir" "$dbgsym/usr/share/doc"
objcopy --only-keep-debug --compress-debug-sections "$binary" "$debug_file"
chmod 0644 "$debug_file"
strip --remove-section=.comment --remove-section=.note -o "$root/usr/bin/kelto-service" "$binary"
objcopy --add-gnu-debuglink="$debug_file" "$root/usr/bin/kelto-service"
ln -s kelto-service "$dbgsym/usr/share/doc/kelto-service-dbgsym"

install -m 0644 "$here/kelto-service.service" "$root/usr/lib/systemd/system/"
install -m 0644 "$here/service.conf" "$root/etc/kelto/service.conf"
install -m 0644 "$here/copyright" "$root/usr/share/doc/kelto-service/copyright"
date=$(date -R ${SOURCE_DATE_EPOCH:+-d "@$SOURCE_DATE_EPOCH"})
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date/" "$here/changelog.in" | gzip -9n \
  >"$root/usr/share/doc/kelto-service/changelog.gz"
help2man --no-info --section=8 --name="Kelto driver service" --version-string="$version" \
  --include="$here/kelto-service.h2m" "$root/usr/bin/kelto-service" | gzip -9n \
  >"$root/usr/share/man/man8/kelto-service.8.gz"
for script in postinst prerm postrm; do
  install -m 0755 "$here/$script" "$root/DEBIAN/$script"
done
echo /etc/kelto/service.conf >"$root/DEBIAN/conffiles"

# control files: shared-library dependencies, sizes, checksums.
printf 'Source: kelto-service\n\nPackage: kelto-service\nArchitecture: any\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -edebian/kelto-service/usr/bin/kelto-service | sed -n 's/^shlibs:Depends=//p')
for package in "$root" "$dbgsym"; do
  (cd "$package" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0r md5sum \
    >DEBIAN/md5sums)
done
installed_size() { du -k -s --apparent-size --exclude=DEBIAN "$1" | cut -f1; }
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SHLIBS@/$shlibs/" \
  -e "s/@INSTALLED_SIZE@/$(installed_size "$root")/" "$here/control.in" >"$root/DEBIAN/control"
cat >"$dbgsym/DEBIAN/control" <<CONTROL
Package: kelto-service-dbgsym
Source: kelto-service
Version: $version
Architecture: $arch
Maintainer: Kelto <packages@kelto.example>
Installed-Size: $(installed_size "$dbgsym")
Depends: kelto-service (= $version)
Section: debug
Priority: optional
Auto-Built-Package: debug-symbols
Build-Ids: $build_id
Description: debug symbols for kelto-service
CONTROL

dpkg-deb --root-owner-group -Zxz --build "$root" "$out/kelto-service_${version}_${arch}.deb" >/dev/null
dpkg-deb --root-owner-group -Zxz --build "$dbgsym" "$out/kelto-service-dbgsym_${version}_${arch}.deb" >/dev/null
