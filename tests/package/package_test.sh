#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh made, as a user gets them:
# unpacks them into a throw-away root, checks what they hold and declare, builds
# examples/minimal_app against the unpacked files through CMake and through
# pkg-config, and runs the apps and tvqctl against the unpacked tvq-sim.
#   tests/package/package_test.sh [--arch arm64|armhf] DEB_DIR
# With --arch it checks the packages that scripts/package.sh --arch made: the
# apps are cross-built against them and run, with tvqctl, under qemu-user.
set -euo pipefail
# Outputs are captured before grep looks at them: grep -q ending a pipe early
# would fail the writer with SIGPIPE, and pipefail the check.
cd "$(dirname "$0")/../.."
source=$PWD
arch=$(dpkg --print-architecture)
if [ "${1:-}" = --arch ]; then
  arch=$2
  shift 2
fi
debs=$(realpath "$1")
native=yes
[ "$arch" = "$(dpkg --print-architecture)" ] || native=no

version=$(sed -n 's/^project(TVQQ7Lib VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r major minor _ <<<"$version"
soversion=$major
[ "$major" -ne 0 ] || soversion=$major.$minor
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
# The target's compiler and tools; a cross build's programs run under qemu-user,
# to which the kernel hands them (scripts/cross-deps.sh registers it).
tools=
toolchain=()
if [ "$native" = no ]; then
  tools=$multiarch-
  toolchain=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/debian-cross.cmake"
    -DTVQ_CROSS_TRIPLE="$multiarch" -DCURL_LIBRARY="/usr/lib/$multiarch/libcurl.so")
fi
cxx=${tools}g++

work=$(mktemp -d)
check_log=$work/check.log
source tests/package/checks.sh
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT

# --- What each package is and declares. The device tool and the Python
# module are made only for this machine.
deb_of() { echo "$debs/$1_${version}_$2.deb"; }
# depends PACKAGE ARCH REGEX: one entry of the package's Depends matches REGEX.
depends() {
  local entries
  entries=$(dpkg-deb -f "$(deb_of "$1" "$2")" Depends | tr ',' '\n')
  grep -qxE " *$3 *" <<<"$entries"
}
packages=(libtvqq7lib:$arch libtvqq7lib-dev:$arch tvqctl:$arch)
[ "$native" = no ] || packages+=(mkplaytable-armel:all python3-tvq:$arch)
for package in "${packages[@]}"; do
  check "${package%%:*} is built, version $version" \
    test -f "$(deb_of "${package%%:*}" "${package##*:}")"
done
library_depends() {
  depends libtvqq7lib "$arch" 'libcurl4 \(>= [0-9.]+\)' &&
    depends libtvqq7lib "$arch" 'libc6 \(>= [0-9.]+\)'
}
check "libtvqq7lib depends on libcurl4 and libc6 by dpkg-shlibdeps" library_depends
development_depends() {
  depends libtvqq7lib-dev "$arch" "libtvqq7lib \\(= $version\\)" &&
    depends libtvqq7lib-dev "$arch" 'libcurl4-openssl-dev \| libcurl-dev'
}
check "libtvqq7lib-dev depends on this very libtvqq7lib and on libcurl's headers" \
  development_depends
tools_depends() {
  depends tvqctl "$arch" "libtvqq7lib \\(= $version\\)" &&
    depends tvqctl "$arch" python3-pyftpdlib && depends tvqctl "$arch" 'libstdc\+\+6 .*'
}
check "tvqctl depends on libtvqq7lib, its C++ runtime and, for tvq-sim, python3-pyftpdlib" \
  tools_depends
python_depends() {
  depends python3-tvq "$arch" "libtvqq7lib \\(= $version\\)" &&
    depends python3-tvq "$arch" 'python3 \(>= 3\.[0-9]+\)'
}
[ "$native" = no ] ||
  check "python3-tvq depends on this very libtvqq7lib and on its Python version" python_depends
shlibs_entry() {
  test "$(dpkg-deb -I "$(deb_of libtvqq7lib "$arch")" shlibs)" = \
    "libtvqq7lib $soversion libtvqq7lib (>= $version)"
}
check "libtvqq7lib tells packages built on it which version to depend on" shlibs_entry

# --- The files, unpacked into a throw-away root.
root=$work/root
for deb in "$debs"/*_"$version"_*.deb; do
  dpkg-deb -x "$deb" "$root"
done
libdir=$root/usr/lib/$multiarch
library=$libdir/libtvqq7lib.so.$version
soname() {
  local dynamic
  dynamic=$(readelf -d "$library")
  grep -q "SONAME.*\[libtvqq7lib.so.$soversion\]" <<<"$dynamic"
}
check "the shared library's SONAME is libtvqq7lib.so.$soversion" soname
check "the development package links -ltvqq7lib to the shared library" \
  test "$(readlink "$libdir/libtvqq7lib.so")" = "libtvqq7lib.so.$soversion"
exports() {
  local symbols
  symbols=$("${tools}nm" -DC --defined-only "$library" | cut -d' ' -f3-)
  grep -qx 'tvq::TVQSocketCommand::defaultSocket()' <<<"$symbols" &&
    grep -q '^tvq::mainloop::runUntil(' <<<"$symbols" &&
    ! grep -E '^(tvq::(platform|[A-Za-z]+::Impl)|asio::|curl)' <<<"$symbols"
}
check "the shared library exports the public API and hides the rest" exports
check "the static archive, headers, CMake package and pkg-config file are there" \
  test -f "$libdir/libtvqq7lib.a" -a -f "$root/usr/include/tvq/TVQQ7Lib.h" \
  -a -f "$libdir/cmake/TVQQ7Lib/TVQQ7LibConfig.cmake" -a -f "$libdir/pkgconfig/tvqq7lib.pc"
device_tool() {
  local tool=$root/usr/lib/mkplaytable-armel/mkplaytable header program
  header=$(readelf -h "$tool") && program=$(readelf -l "$tool") &&
    grep -q 'Class: *ELF32' <<<"$header" && grep -q 'Machine: *ARM' <<<"$header" &&
    grep -q 'soft-float ABI' <<<"$header" && ! grep -q INTERP <<<"$program"
}
[ "$native" = no ] ||
  check "mkplaytable-armel holds a static 32-bit ARM EABI soft-float executable" device_tool

# --- A consumer's build: every public header on its own, with warnings as errors.
warnings=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror)
header_alone() {
  echo "#include \"$1\"" | "$cxx" -std="$2" "${warnings[@]}" -I"$root/usr/include" -fsyntax-only -x c++ -
}
for header in "$root"/usr/include/tvq/*.h; do
  name=tvq/$(basename "$header")
  for standard in c++17 c++20; do
    check "$name compiles alone with -std=$standard ${warnings[*]}" header_alone "$name" "$standard"
  done
done

# --- examples/minimal_app against the unpacked files.
app=$source/examples/minimal_app
cmake_app() {
  cmake -S "$app" -B "$work/cmake-$1" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_CXX_FLAGS="${warnings[*]}" -DMINIMAL_APP_STATIC="$2" "${toolchain[@]}" &&
    cmake --build "$work/cmake-$1"
}
check "minimal_app builds through find_package(TVQQ7Lib), shared" cmake_app shared OFF
check "minimal_app builds through find_package(TVQQ7Lib), static" cmake_app static ON
uses_library() {
  local libraries
  # What ldd does, through the target's own loader (under qemu-user where cross-built).
  libraries=$(LD_TRACE_LOADED_OBJECTS=1 "$1")
  echo "$libraries"
  grep -q "libtvqq7lib.so.$soversion => $libdir/" <<<"$libraries"
}
check "the CMake-built app finds the unpacked shared library by itself" \
  uses_library "$work/cmake-shared/minimal_app"
check "the static CMake-built app needs no libtvqq7lib" \
  not uses_library "$work/cmake-static/minimal_app"

export PKG_CONFIG_LIBDIR=$libdir/pkgconfig:/usr/lib/$multiarch/pkgconfig:/usr/share/pkgconfig
check "pkg-config reports version $version" test "$(pkg-config --modversion tvqq7lib)" = "$version"
pkg_config_app() {
  # shellcheck disable=SC2046 # pkg-config's output is a list of words
  "$cxx" -std=c++20 "${warnings[@]}" "$app/main.cpp" -o "$work/pc-shared" \
    $(pkg-config --cflags --libs tvqq7lib)
}
check "minimal_app builds through pkg-config, shared" pkg_config_app
# With both kinds installed the linker takes the shared one for -ltvqq7lib, so the
# archive is named; --static adds what it needs (libcurl, threads).
pkg_config_static_app() {
  local libs
  libs=$(pkg-config --static --libs tvqq7lib)
  # shellcheck disable=SC2046,SC2086 # pkg-config's output is a list of words
  "$cxx" -std=c++20 "${warnings[@]}" "$app/main.cpp" -o "$work/pc-static" \
    $(pkg-config --cflags tvqq7lib) ${libs/-ltvqq7lib/-l:libtvqq7lib.a}
}
check "minimal_app builds through pkg-config --static, static archive" pkg_config_static_app
check "the static pkg-config-built app needs no libtvqq7lib" not uses_library "$work/pc-static"

# --- The event loop examples, each through its adapter's target (TVQQ7Lib::Qt, ::GLib, ::Uv).
# Cross-built packages carry no adapters: the target's loop libraries are not here.
loop_apps=(qt_app glib_app uv_app)
[ "$native" = yes ] || loop_apps=()
cmake_loop_app() {
  cmake -S "$source/examples/$1" -B "$work/$1" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_CXX_FLAGS="${warnings[*]}" && cmake --build "$work/$1"
}
for loop_app in "${loop_apps[@]}"; do
  check "$loop_app builds through find_package(TVQQ7Lib) and its adapter" cmake_loop_app "$loop_app"
done

# --- Running them against the unpacked simulator.
exec {sim_out}< <(exec "$root/usr/bin/tvq-sim" --data-dir "$work/device")
sim_pid=$!
if read -r -t 20 -u "$sim_out" listening; then
  command_port=$(/usr/bin/python3 -c \
    'import json, sys; print(json.loads(sys.argv[1])["command_port"])' "$listening")
  export LD_LIBRARY_PATH=$libdir
  answers() {
    local output
    output=$(timeout 30 "$work/$1" 127.0.0.1 "$command_port") && echo "$output" &&
      grep -q '^didReceivedInfo: ' <<<"$output"
  }
  built_apps=(cmake-shared/minimal_app cmake-static/minimal_app pc-shared pc-static)
  for loop_app in "${loop_apps[@]}"; do built_apps+=("$loop_app/$loop_app"); done
  for built in "${built_apps[@]}"; do
    check "$built gets the device's information from tvq-sim" answers "$built"
  done
  check "the unpacked tvqctl asks tvq-sim for its information" \
    timeout 60 "$root/usr/bin/tvqctl" --host 127.0.0.1 --port "$command_port" info
  python_module=$root/usr/lib/python3/dist-packages
  python_check() { [ "$native" = no ] || check "$@"; }
  python_check "python3 -c \"import tvq\" finds the module of the unpacked python3-tvq" \
    env PYTHONPATH="$python_module" /usr/bin/python3 -c \
    'import sys, tvq; sys.exit(not tvq.__file__.startswith(sys.argv[1]))' "$python_module"
  ftp_port=$(/usr/bin/python3 -c \
    'import json, sys; print(json.loads(sys.argv[1])["ftp_port"])' "$listening")
  python_info() {
    PYTHONPATH=$python_module timeout 60 /usr/bin/python3 -c '
import asyncio, sys, tvq
async def main():
    async with tvq.Display("127.0.0.1", command_port=int(sys.argv[1]), ftp_port=int(sys.argv[2])) as d:
        print((await d.info()).text, await d.list())
asyncio.run(main())' "$command_port" "$ftp_port"
  }
  python_check "the unpacked python3-tvq asks tvq-sim for its information and files" python_info
else
  fail "the unpacked tvq-sim did not start"
fi

# --- lintian, where installed: nothing beyond what the packages' overrides justify.
if command -v lintian >/dev/null; then
  check "lintian finds nothing that is not overridden" \
    lintian --fail-on error,warning "$debs"/*_"$version"_*.deb
else
  echo "skipped: lintian is not installed"
fi

if [ "$failures" -ne 0 ]; then
  echo "package test: FAILED ($failures checks)"
  exit 1
fi
echo "package test: ok"
