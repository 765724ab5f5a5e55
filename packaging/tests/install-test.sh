#!/bin/bash
# Installs the build tree into a prefix of its own, checks what lies there,
# builds an application against it with pkg-config and with find_package, and
# runs both against the installed kvsim on a loopback address.
# Arguments: BUILD_DIR TEST_SOURCES WORK_DIR CXX PKG_CONFIG PYTHON (none: no Python module built)
#            DRIVER (1: the INDI driver is built and checked too)
set -euo pipefail
build=$1 sources=$2 work=$3 cxx=$4 pkgconfig=$5 python=$6 driver=${7:-0}
address=127.0.0.7
# In sanitizer builds the test names the run-time libraries to preload into the
# programs built without them that load the library (the application, python3),
# and only into those: cpack's tools hang under them.
preload=${LD_PRELOAD:-}
unset LD_PRELOAD

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*" >&2; exit 1; }

# What an application developer needs, where it belongs.
libdir=$(cd "$prefix" && dirname "$(find . -name 'libkvapi.so.4' | head -1)")
[ -n "$libdir" ] || fail "no libkvapi.so.4 installed"
for file in include/kvapi/kvapi.h include/kvapi/kvapi_async.h include/kvapi/kvapi_download.h \
            include/kvapi/kvapi_factory.h bin/kvcam bin/kvsim share/man/man1/kvcam.1 share/man/man1/kvsim.1 \
            "$libdir/libkvapi.so" "$libdir/libkvapi.so.4" "$libdir/pkgconfig/kvapi.pc" \
            "$libdir/cmake/kvapi/kvapiConfig.cmake" "$libdir/cmake/kvapi/kvapiConfigVersion.cmake"; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(readlink "$prefix/$libdir/libkvapi.so")" = libkvapi.so.4 ] || fail "libkvapi.so does not link to libkvapi.so.4"
if [ "$python" != none ]; then
  ls "$prefix"/lib/python3/dist-packages/kvapi.*.so >/dev/null || fail "the Python module is not installed"
fi
# Nothing the tests stand in with (FTDI libraries) nor anything else internal.
if find "$prefix" -iname '*ftd*' -o -name '*.a' -o -path '*/include/*' -name '*.h' ! -path '*/include/kvapi/*' | grep .; then
  fail "files that are not for installation were installed"
fi

# The Debian package holds the same tree under /usr, and nothing more.
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log") || fail "cpack failed: $(cat "$work/cpack.log")"
deb=$(ls "$work"/deb/kvapi_*.deb) || fail "cpack made no .deb"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/lib/libkvapi.so.4 ./usr/bin/kvcam ./usr/bin/kvsim ./usr/include/kvapi/kvapi.h \
            ./usr/lib/pkgconfig/kvapi.pc ./usr/share/man/man1/kvcam.1; do
  grep -qx -- "$file" <<<"$contents" || fail "the package lacks $file"
done
! grep -i 'ftd' <<<"$contents" || fail "the package holds FTDI stand-ins"
if [ "$driver" = 1 ]; then
  for file in ./usr/bin/indi_kvapi_ccd ./usr/share/indi/indi_kvapi.xml; do
    grep -qx -- "$file" <<<"$contents" || fail "the package lacks $file"
  done
fi

# The application, built with pkg-config.
cflags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" "$pkgconfig" --cflags kvapi)
libs=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" "$pkgconfig" --libs kvapi)
# shellcheck disable=SC2086 # the flags are words
"$cxx" -std=c++17 $cflags "$sources/app.cpp" -o "$work/app-pkg-config" $libs -Wl,-rpath,"$prefix/$libdir"

# And with find_package, as a CMake project of its own.
cmake -S "$sources" -B "$work/app-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_BUILD_TYPE=Release >"$work/app-cmake.log"
cmake --build "$work/app-cmake" >>"$work/app-cmake.log"

# The installed virtual camera; the library keeps its files in a home of its own.
export HOME=$work/home
mkdir -p "$HOME"
"$prefix/bin/kvsim" --address "$address" --model BrisaBC455 --no-stdin --quiet >"$work/kvsim.log" 2>&1 &
kvsim=$!
trap 'kill -TERM $kvsim 2>/dev/null; wait $kvsim 2>/dev/null || true' EXIT
deadline=$((SECONDS + 10))
until grep -q "answering on" "$work/kvsim.log"; do
  kill -0 $kvsim 2>/dev/null || fail "kvsim ended: $(cat "$work/kvsim.log")"
  [ $SECONDS -lt $deadline ] || fail "kvsim did not answer within 10 s"
  sleep 0.02 # a poll, bounded by the deadline
done

for app in "$work/app-pkg-config" "$work/app-cmake/app"; do
  out=$(LD_PRELOAD=$preload "$app" "$address") || fail "$app failed: $out"
  [ "$out" = "model 9 serial BC455M-000123-07" ] || fail "$app printed: $out"
done
out=$("$prefix/bin/kvcam" --address "$address" info) || fail "the installed kvcam failed: $out"
grep -q "BC455M-000123-07" <<<"$out" || fail "the installed kvcam printed: $out"
if [ "$driver" = 1 ]; then
  # The INDI driver finds the library installed beside it, whatever the prefix,
  # and answers a client's first request as indiserver hands it over.
  for file in bin/indi_kvapi_ccd share/indi/indi_kvapi.xml; do
    [ -e "$prefix/$file" ] || fail "$file is not installed"
  done
  found=$(ldd "$prefix/bin/indi_kvapi_ccd" | awk '$1 == "libkvapi.so.4" { print $3 }')
  [ -n "$found" ] && [ -e "$found" ] && [ "$(realpath "$found")" = "$(realpath "$prefix/$libdir/libkvapi.so.4")" ] ||
    fail "the installed INDI driver does not load the installed library: $(ldd "$prefix/bin/indi_kvapi_ccd" | grep kvapi)"
  out=$(echo '<getProperties version="1.7"/>' | timeout 20 "$prefix/bin/indi_kvapi_ccd" 2>&1) || true
  grep -q "KV_CAMERA" <<<"$out" || fail "the installed INDI driver did not answer: $out"
fi
if [ "$python" != none ]; then
  out=$(LD_PRELOAD=$preload PYTHONPATH="$prefix/lib/python3/dist-packages" "$python" -c \
    "import kvapi; g = kvapi.Gateway(); print(g.camera(address='$address').serial); g.close()") ||
    fail "the installed Python module failed: $out"
  [ "$out" = "BC455M-000123-07" ] || fail "the installed Python module printed: $out"
fi
echo "installed, built with pkg-config and find_package, and run against kvsim$([ "$driver" = 1 ] && echo "; the INDI driver runs from the prefix")"
