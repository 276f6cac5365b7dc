#!/bin/sh
# debian_packages.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Builds the Debian packages with CPack, checks each one's control fields and
# its file list against what the package is for, has lintian check them all,
# unpacks all of them into a scratch root (dpkg -x) and checks that the files
# are where dpkg -c says, then builds the manual's first session against that
# root and runs it, with the unpacked tools, against the unpacked simulator.
set -eu
build=$1 source=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/with_simulator.sh"
for tool in dpkg-deb dpkg-shlibdeps dpkg-gensymbols pkg-config lintian; do
  command -v $tool >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work/root"
(cd "$build" && cpack -B "$work/debs" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
version=$(sed -n 's/^toblix (\([^)]*\)).*/\1/p;q' "$source/packaging/changelog")

# package | what it must depend on (a grep -E of its Depends) | the files it must hold, one pattern a line
check() {
  package=$1 depends=$2
  deb=$(ls "$work/debs/${package}_${version}_"*.deb) || { echo "no package $package $version"; exit 1; }
  dpkg-deb -f "$deb" Depends | grep -Eq -- "$depends" ||
    { echo "$package depends on '$(dpkg-deb -f "$deb" Depends)', not $depends"; exit 1; }
  # The long description is text to reflow: each line indented by one space
  # (two would make it preformatted).
  if dpkg-deb -f "$deb" Description | sed 1d | grep -v '^ [^ ]'; then
    echo "$package: a description line not indented by exactly one space"; exit 1
  fi
  dpkg -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | sort >"$work/$package.list"
  printf '%s\n' "$3" | while read -r file; do
    grep -qx "$file" "$work/$package.list" || { echo "$package lacks $file"; cat "$work/$package.list"; exit 1; }
  done
  # Every file the package names is where it says once unpacked.
  dpkg -x "$deb" "$work/root"
  while read -r file; do
    [ -e "$work/root$file" ] || [ -L "$work/root$file" ] || { echo "$package: $file is not in the root"; exit 1; }
  done <"$work/$package.list"
}

check libtoblix1 '^libc6' "/usr/lib/libtoblix.so.1
/usr/lib/libtoblix.so.1.0.0
/usr/share/doc/libtoblix1/changelog.Debian.gz
/usr/share/doc/libtoblix1/copyright"
check libtoblix-dev "^libtoblix1 \\(= $version\\)" "/usr/include/toblix.h
/usr/lib/libtoblix.so
/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/pkgconfig/toblix.pc
/usr/lib/cmake/toblix/toblixConfig.cmake
/usr/share/doc/libtoblix-dev/changelog.Debian.gz
/usr/share/doc/libtoblix-dev/examples/first_session.c
/usr/share/man/man3/toblix.h.3.gz
/usr/share/man/man3/KeyCard.3.gz
/usr/share/man/man3/AppendTex.3.gz"
check libtoblix-doc '^$' "/usr/share/doc/libtoblix-doc/html/index.html
/usr/share/doc/libtoblix-doc/html/toblix_8h.html
/usr/share/doc-base/libtoblix-doc
/usr/share/doc/libtoblix-doc/copyright"
check toblix-tools "libtoblix1 \\(= $version\\).*libstdc\\+\\+6" "/usr/bin/toblix
/usr/bin/toblix-sim
/usr/share/man/man1/toblix.1.gz
/usr/share/man/man1/toblix-sim.1.gz
/usr/share/bash-completion/completions/toblix
/usr/share/doc/toblix-tools/changelog.Debian.gz"
if [ -e "$build/toblix-bridge" ]; then
  check toblix-bridge "libtoblix1 \\(= $version\\).*libstdc\\+\\+6" "/usr/bin/toblix-bridge
/usr/lib/systemd/system/toblix-bridge.service
/usr/share/man/man1/toblix-bridge.1.gz
/etc/toblix/bridge.toml
/usr/share/doc/toblix-bridge/changelog.Debian.gz"
  dpkg-deb --ctrl-tarfile "$(ls "$work/debs/toblix-bridge_${version}_"*.deb)" | tar -xO ./conffiles | grep -qx /etc/toblix/bridge.toml ||
    { echo "toblix-bridge's configuration is no conffile"; exit 1; }
  "$work/root/usr/bin/toblix-bridge" --help | grep -q "Example: toblix-bridge"
fi

# Only the library package holds the library, only the tools the tools.
if grep -h '\.so' "$work/libtoblix-dev.list" "$work/toblix-tools.list" | grep -v '/libtoblix\.so$'; then
  echo "a library file outside libtoblix1"; exit 1
fi
zcat "$work/root/usr/share/doc/libtoblix1/changelog.Debian.gz" | head -1 | grep -q "($version)"
# ldconfig runs through dpkg's trigger and nothing else; the programs and the
# library are shipped stripped.
library_deb=$(ls "$work/debs/libtoblix1_${version}_"*.deb)
mkdir -p "$work/control"
dpkg-deb -e "$library_deb" "$work/control"
grep -qx "activate-noawait ldconfig" "$work/control/triggers" || { echo "libtoblix1 activates no ldconfig trigger"; exit 1; }
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || { echo "libtoblix1 has a $script:"; cat "$work/control/$script"; exit 1; }
done
# The symbols file lists exactly what the packaged library exports.
dpkg-gensymbols -plibtoblix1 -v"$version" -e"$work/root/usr/lib/libtoblix.so.1.0.0" -I"$work/control/symbols" \
  -O"$work/symbols.now" -c4 >"$work/symbols.log" 2>&1 || { cat "$work/symbols.log"; echo "libtoblix1's symbols file is not what it exports"; exit 1; }
[ "$(grep -c '@Base' "$work/control/symbols")" -eq 26 ] || { cat "$work/control/symbols"; echo "libtoblix1's symbols file does not list 26 exports"; exit 1; }
# Every function's manual page leads to the header's page.
for page in "$work"/root/usr/share/man/man3/*.3.gz; do
  zcat "$page" | grep -q '^\.TH "toblix.h" 3 ' || { echo "$page is not the header's manual page"; exit 1; }
done
[ "$(ls "$work"/root/usr/share/man/man3/ | wc -l)" -eq 27 ] || { ls "$work"/root/usr/share/man/man3/; echo "man3 holds more or less than the header's page and the 26 functions"; exit 1; }
zcat "$work/root/usr/share/man/man1/toblix-bridge.1.gz" 2>/dev/null | grep -q 'default: ~/.local/state/toblix\\-bridge/token' ||
  [ ! -e "$build/toblix-bridge" ] || { echo "toblix-bridge's man page names no token file, or the builder's home"; exit 1; }

# lintian has nothing to say: no error, no warning, and none of the notes on
# hardening, the symbols file or ldconfig.
lintian -I --tag-display-limit 0 --fail-on error,warning "$work"/debs/*.deb >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; echo "lintian finds fault with the packages"; exit 1; }
if grep -E 'hardening-|symbols|ldconfig|manual-page|copyright' "$work/lintian.log"; then
  echo "lintian notes the above"; exit 1
fi
for file in usr/lib/libtoblix.so.1.0.0 usr/bin/toblix usr/bin/toblix-sim; do
  if readelf -S "$work/root/$file" | grep -q '\.symtab'; then echo "$file is not stripped"; exit 1; fi
done

# The unpacked root as a system: the pkg-config file seen through it, and the
# first session as libtoblix-dev ships it.
flags=$(PKG_CONFIG_SYSROOT_DIR="$work/root" PKG_CONFIG_LIBDIR="$work/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/pkgconfig" \
        pkg-config --cflags --libs toblix)
# shellcheck disable=SC2086
cc "$work/root/usr/share/doc/libtoblix-dev/examples/first_session.c" $flags -Wl,-rpath,"$work/root/usr/lib" -o "$work/app"
# The header's release is the packages' version.
printf '#include <stdio.h>\n#include <toblix.h>\nint main(void) { printf("%%d.%%d.%%d %%s\\n", TOBLIX_RELEASE_MAJOR, TOBLIX_RELEASE_MINOR, TOBLIX_RELEASE_PATCH, TOBLIX_RELEASE_TEXT); return 0; }\n' >"$work/release.c"
# shellcheck disable=SC2086
cc "$work/release.c" $flags -o "$work/release"
upstream=${version%-*}
[ "$("$work/release")" = "$upstream $upstream" ] ||
  { echo "the packaged header says $("$work/release"), the packages $version"; exit 1; }
"$work/root/usr/bin/toblix" --version | grep -q "MF1 20.00-090908"
start_simulator "$work/root/usr/bin/toblix-sim" "$work"
run_example "$work/app"
