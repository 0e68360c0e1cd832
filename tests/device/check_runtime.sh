#!/usr/bin/env bash
# Checks that mkplaytable needs nothing but the system library:
#   check_runtime.sh native=PATH arm=PATH
# native: linked dynamically against libc alone; arm: static, ARMv5TE,
# soft-float EABI. Neither may refer to the C++ runtime.
set -euo pipefail

cxx_runtime='__gxx_personality|__cxa_(throw|begin_catch|end_catch|rethrow|allocate_exception|guard_|pure_virtual)|__cxxabiv1|_ZSt|_ZNSt|_ZNKSt|_Znw|_Zna|_Zdl|_Zda'
status=0
fail() {
  echo "FAIL $1" >&2
  status=1
}

for argument in "$@"; do
  kind=${argument%%=*}
  binary=${argument#*=}
  echo "== $kind: $binary"
  case $kind in
    native)
      needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
      echo "needs: $needed"
      [ "$needed" = "libc.so.6 " ] || fail "$kind needs more than libc: $needed"
      symbols=$(nm -D --undefined-only "$binary")
      ;;
    arm)
      header=$(readelf -h "$binary")
      grep -q 'Machine: *ARM' <<<"$header" || fail "$kind is not an ARM binary"
      grep -q 'soft-float ABI' <<<"$header" || fail "$kind is not soft-float EABI"
      readelf -A "$binary" | grep -q 'Tag_CPU_arch: v5TE' || fail "$kind is not built for ARMv5TE"
      if readelf -l "$binary" | grep -q INTERP || readelf -d "$binary" | grep -q NEEDED; then
        fail "$kind is not statically linked"
      fi
      nm_tool=$(command -v arm-linux-gnueabi-nm || echo nm)
      symbols=$($nm_tool "$binary")
      ;;
    *)
      fail "unknown binary kind $kind"
      continue
      ;;
  esac
  if grep -E "$cxx_runtime" <<<"$symbols"; then
    fail "$kind refers to the C++ runtime (symbols above)"
  fi
done
exit $status
