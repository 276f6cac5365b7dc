#!/bin/sh
# staged_install.sh BUILD_DIR SOURCE_DIR WORK_DIR
# Installs into a scratch prefix as a user would, then builds the manual's
# first session (as installed) against it with pkg-config and with CMake's find_package,
# and runs both against the installed simulator. The installed tools must
# take the installed library, the man pages list the commands.
set -eu
build=$1 source=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/with_simulator.sh"
command -v pkg-config >/dev/null || { echo "pkg-config is not installed: skipped"; exit 77; }
rm -rf "$work" && mkdir -p "$work"
stage=$work/stage

cmake --install "$build" --prefix "$stage" >"$work/install.log"
cp "$stage/share/doc/libtoblix-dev/examples/first_session.c" "$work/app.c"

# pkg-config, from the staged prefix alone.
flags=$(PKG_CONFIG_PATH="$stage/lib/pkgconfig" pkg-config --cflags --libs toblix)
case $flags in *"$stage"*) ;; *) echo "pkg-config gives $flags, not the staged prefix"; exit 1 ;; esac
# shellcheck disable=SC2086
cc "$work/app.c" $flags -Wl,-rpath,"$stage/lib" -o "$work/app-pkg-config"

# find_package, from the staged prefix alone.
mkdir -p "$work/cmake-host"
cp "$work/app.c" "$work/cmake-host/app.c"
cat >"$work/cmake-host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(toblix 1 REQUIRED)
add_executable(app app.c)
target_link_libraries(app PRIVATE toblix::toblix)
CMAKE
cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -DCMAKE_PREFIX_PATH="$stage" >"$work/cmake.log"
cmake --build "$work/cmake-host/build" >>"$work/cmake.log"

# The installed toblix finds the installed library through its run path
# (toblix-sim holds what it needs itself).
ldd "$stage/bin/toblix" | grep -Eq "libtoblix\.so\.1 => $stage/(bin/\.\./)?lib/libtoblix\.so\.1 " ||
  { ldd "$stage/bin/toblix"; echo "toblix does not take the staged library"; exit 1; }
"$stage/bin/toblix" --version | grep -q "MF1 20.00-090908"
zcat "$stage/share/man/man1/toblix.1.gz" | grep -q '^\.SS "toblix issue guest"' ||
  { echo "the man page lacks toblix issue guest"; exit 1; }

start_simulator "$stage/bin/toblix-sim" "$work"
run_example "$work/app-pkg-config"
stop_simulator
start_simulator "$stage/bin/toblix-sim" "$work"
run_example "$work/cmake-host/build/app"
