#!/bin/sh
# debian_packages.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Builds the Debian packages with CPack, checks each one's control fields and
# its file list against what the package is for, unpacks all of them into a
# scratch root (dpkg -x) and checks that the files are where dpkg -c says,
# then builds the header's example against that root and runs it, with the
# unpacked tools, against the unpacked simulator.
set -eu
build=$1 source=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/with_simulator.sh"
for tool in dpkg-deb dpkg-shlibdeps pkg-config; do
  command -v $tool >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work/root"
(cd "$build" && cpack -B "$work/debs" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
version=$(sed -n 's/^toblix (\([^)]*\)).*/\1/p;q' "$source/packaging/changelog")

# package | what it must depend on (a grep -E of its Depends) | the files it must hold, one pattern a line
check() {
  package=$1 depends=$2
  deb=$(ls "$work/debs/${package}_${version}_"*.deb) || { echo "no package $package $version"; exit 1; }
  dpkg-deb -f "$deb" Depends | grep -Eq "$depends" ||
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
/usr/lib/pkgconfig/toblix.pc
/usr/lib/cmake/toblix/toblixConfig.cmake
/usr/share/doc/libtoblix-dev/changelog.Debian.gz"
check toblix-tools "libtoblix1 \\(= $version\\).*libstdc\\+\\+6" "/usr/bin/toblix
/usr/bin/toblix-sim
/usr/share/man/man1/toblix.1.gz
/usr/share/man/man1/toblix-sim.1.gz
/usr/share/bash-completion/completions/toblix
/usr/share/doc/toblix-tools/changelog.Debian.gz"
if [ -e "$build/toblix-bridge" ]; then
  check toblix-bridge "libtoblix1 \\(= $version\\).*libcpp-httplib" "/usr/bin/toblix-bridge
/usr/lib/systemd/system/toblix-bridge.service
/usr/share/doc/toblix-bridge/changelog.Debian.gz"
  "$work/root/usr/bin/toblix-bridge" --help | grep -q "Example: toblix-bridge"
fi

# Only the library package holds the library, only the tools the tools.
if grep -h '\.so' "$work/libtoblix-dev.list" "$work/toblix-tools.list" | grep -v '/libtoblix\.so$'; then
  echo "a library file outside libtoblix1"; exit 1
fi
zcat "$work/root/usr/share/doc/libtoblix1/changelog.Debian.gz" | head -1 | grep -q "($version)"
# ldconfig runs through dpkg's trigger; the programs and the library are shipped stripped.
dpkg-deb --ctrl-tarfile "$work/debs/libtoblix1_${version}_"*.deb | tar -xO ./triggers | grep -qx "activate-noawait ldconfig" ||
  { echo "libtoblix1 activates no ldconfig trigger"; exit 1; }
for file in usr/lib/libtoblix.so.1.0.0 usr/bin/toblix usr/bin/toblix-sim; do
  if readelf -S "$work/root/$file" | grep -q '\.symtab'; then echo "$file is not stripped"; exit 1; fi
done

# The unpacked root as a system: the pkg-config file seen through it.
flags=$(PKG_CONFIG_SYSROOT_DIR="$work/root" PKG_CONFIG_LIBDIR="$work/root/usr/lib/pkgconfig" \
        pkg-config --cflags --libs toblix)
sh "$here/overview_example.sh" "$source/include/toblix.h" >"$work/app.c"
# shellcheck disable=SC2086
cc "$work/app.c" $flags -Wl,-rpath,"$work/root/usr/lib" -o "$work/app"
"$work/root/usr/bin/toblix" --version | grep -q "MF1 20.00-090908"
start_simulator "$work/root/usr/bin/toblix-sim" "$work"
run_example "$work/app"
