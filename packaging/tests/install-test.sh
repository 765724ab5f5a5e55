#!/bin/bash
# Installs the build tree into a prefix of its own, checks what lies there,
# builds an application against it with pkg-config and with find_package, and
# runs both against the installed kvsim on a loopback address.
# Then makes the Debian packages and checks what each holds and depends on.
# Arguments: BUILD_DIR TEST_SOURCES WORK_DIR CXX PKG_CONFIG PYTHON (none: no Python module built)
#            VERSION PACKAGES (the names of the packages the build makes, separated by spaces)
#            DRIVER (1: the INDI driver is built and checked too)
set -euo pipefail
build=$1 sources=$2 work=$3 cxx=$4 pkgconfig=$5 python=$6 version=$7 packages=$8 driver=${9:-0}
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
            include/kvapi/kvapi_cooler.h include/kvapi/kvapi_factory.h include/kvapi/kvapi_presence.h include/kvapi/kvapi_stream.h bin/kvcam bin/kvsim share/man/man1/kvcam.1.gz share/man/man1/kvsim.1.gz \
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

# The Debian packages: the tree under /usr, split as Debian splits it.
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
arch=$(dpkg --print-architecture)
# The files each package must hold, the pattern every file of it matches, what it depends on.
declare -A holds pattern needs
holds[libkvapi4]="./usr/lib/libkvapi.so.4 ./usr/lib/libkvapi.so.$version"
pattern[libkvapi4]='^\./usr/lib/libkvapi\.so\.[0-9.]+$'
holds[libkvapi-dev]="./usr/lib/libkvapi.so ./usr/include/kvapi/kvapi.h ./usr/include/kvapi/kvapi_async.h
  ./usr/include/kvapi/kvapi_cooler.h ./usr/include/kvapi/kvapi_download.h ./usr/include/kvapi/kvapi_factory.h
  ./usr/include/kvapi/kvapi_presence.h ./usr/include/kvapi/kvapi_stream.h
  ./usr/lib/pkgconfig/kvapi.pc
  ./usr/lib/cmake/kvapi/kvapiConfig.cmake ./usr/lib/cmake/kvapi/kvapiConfigVersion.cmake
  ./usr/lib/cmake/kvapi/kvapiTargets.cmake"
pattern[libkvapi-dev]='^\./usr/(include/kvapi/[a-z_]+\.h|lib/libkvapi\.so|lib/pkgconfig/kvapi\.pc|lib/cmake/kvapi/kvapi[A-Za-z-]*\.cmake)$'
holds[kvapi-tools]="./usr/bin/kvcam ./usr/bin/kvsim ./usr/share/man/man1/kvcam.1.gz ./usr/share/man/man1/kvsim.1.gz"
[ -x "$build/alpaca/kvalpaca" ] && holds[kvapi-tools]+=" ./usr/bin/kvalpaca ./usr/share/man/man1/kvalpaca.1.gz
  ./usr/lib/systemd/system/kvalpaca.service ./etc/kvalpaca/kvalpaca.yml"
pattern[kvapi-tools]='^\./(usr/(bin/kv(cam|sim|alpaca)|share/man/man1/kv(cam|sim|alpaca)\.1\.gz|lib/systemd/system/kvalpaca\.service)|etc/kvalpaca/kvalpaca\.yml)$'
holds[python3-kvapi]=""
pattern[python3-kvapi]='^\./usr/lib/python3/dist-packages/kvapi\.cpython-[0-9]+-[a-z0-9_-]+\.so$'
holds[indi-kvapi]="./usr/bin/indi_kvapi_ccd ./usr/share/indi/indi_kvapi.xml ./usr/share/man/man1/indi_kvapi_ccd.1.gz"
pattern[indi-kvapi]='^\./usr/(bin/indi_kvapi_ccd|share/indi/indi_kvapi\.xml|share/man/man1/indi_kvapi_ccd\.1\.gz)$'
# What each depends on: an extended regular expression per line, each matching one dependency.
needs[libkvapi4]='^libc6
^libstdc\+\+6
^libspdlog
^libyaml-cpp
^libtinyxml2'
needs[libkvapi-dev]="^libkvapi4 \\(= $version\\)$"
needs[kvapi-tools]="^libkvapi4 \\(>= $version\\)$
^libcfitsio
^libyaml-cpp"
needs[python3-kvapi]="^libkvapi4 \\(>= $version\\)$
^python3 \\(>= 3\\.[0-9]+~\\)$
^python3 \\(<< 3\\.[0-9]+\\)$
^python3-numpy$"
needs[indi-kvapi]="^libkvapi4 \\(>= $version\\)$
^libindidriver"
everything=""
for package in $packages; do
  deb=$work/deb/${package}_${version}_$arch.deb
  [ -f "$deb" ] || fail "cpack made no $deb: $(ls "$work/deb")"
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}')
  doc=./usr/share/doc/$package
  for file in ${holds[$package]} $doc/copyright $doc/changelog.gz; do
    grep -qx -- "$file" <<<"$files" || fail "$package lacks $file"
  done
  grep -Eq -- "${pattern[$package]}" <<<"$files" || fail "$package holds none of its files"
  while read -r file; do
    [[ $file == $doc/copyright || $file == $doc/changelog.gz || $file =~ ${pattern[$package]} ]] ||
      fail "$package holds $file, which is not its"
  done <<<"$files"
  everything+=$files$'\n'
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb names another package"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package is not version $version"
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//')
  while read -r need; do
    grep -Eq -- "$need" <<<"$depends" || fail "$package has no dependency matching $need: $depends"
  done <<<"${needs[$package]}"
  # Only the Python module needs Python and numpy, only the driver INDI.
  [[ $package == python3-kvapi ]] || ! grep -Eq '^python3' <<<"$depends" || fail "$package depends on Python: $depends"
  [[ $package == indi-kvapi ]] || ! grep -q 'indi' <<<"$depends" || fail "$package depends on INDI: $depends"
  # Debian's documentation: the machine-readable copyright, the changelog compressed without a name or time.
  mkdir -p "$work/root"
  dpkg-deb -x "$deb" "$work/root"
  head -1 "$work/root/$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package's copyright is not in the machine-readable format"
  [ "$(od -An -tu1 -j3 -N5 "$work/root/$doc/changelog.gz" | tr -s ' ')" = " 0 0 0 0 0" ] ||
    fail "$package's changelog.gz holds a name or a time stamp"
  zcat "$work/root/$doc/changelog.gz" | sed -n 1p | grep "^kvapi ($version) " >/dev/null ||
    fail "$package's changelog is not of $version"
done
# No file in two packages.
duplicates=$(grep . <<<"$everything" | sort | uniq -d)
[ -z "$duplicates" ] || fail "files in two packages: $duplicates"
# The library says which package provides it, and the dynamic linker's cache is renewed.
control=$(dpkg-deb --ctrl-tarfile "$work/deb/libkvapi4_${version}_$arch.deb" | tar -t)
dpkg-deb --ctrl-tarfile "$work/deb/libkvapi4_${version}_$arch.deb" | tar -xO ./shlibs |
  grep -x "libkvapi 4 libkvapi4 (>= $version)" >/dev/null || fail "libkvapi4 has no shlibs entry"
dpkg-deb --ctrl-tarfile "$work/deb/libkvapi4_${version}_$arch.deb" | tar -xO ./triggers |
  grep -x "activate-noawait ldconfig" >/dev/null || fail "libkvapi4 does not activate the ldconfig trigger"
! grep -E 'postinst|postrm' <<<"$control" || fail "libkvapi4 has maintainer scripts: $control"
if [[ " $packages " == *" indi-kvapi "* ]]; then
  [ "$(dpkg-deb -f "$work/deb/indi-kvapi_${version}_$arch.deb" Recommends)" = indi-bin ] ||
    fail "indi-kvapi does not recommend indiserver's package"
fi
# Under /usr the programs need no search path to find the library.
for program in usr/bin/kvcam usr/bin/kvsim $([ "$driver" = 1 ] && echo usr/bin/indi_kvapi_ccd) $(cd "$work/root" && ls usr/lib/python3/dist-packages/kvapi.*.so 2>/dev/null); do
  ! readelf -d "$work/root/$program" | grep -Eq 'RPATH|RUNPATH' || fail "$program has a library search path"
done
# The unpacked packages together work.
out=$(LD_LIBRARY_PATH=$work/root/usr/lib "$work/root/usr/bin/kvcam" --version) || fail "the packaged kvcam failed: $out"
[ "$out" = "kvcam $version" ] || fail "the packaged kvcam printed: $out"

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
# And so do the unpacked packages.
out=$(LD_LIBRARY_PATH=$work/root/usr/lib "$work/root/usr/bin/kvcam" --address "$address" info) ||
  fail "the packaged kvcam failed: $out"
grep -q "BC455M-000123-07" <<<"$out" || fail "the packaged kvcam printed: $out"
if [ "$python" != none ]; then
  out=$(LD_PRELOAD=$preload LD_LIBRARY_PATH=$work/root/usr/lib PYTHONPATH="$work/root/usr/lib/python3/dist-packages" \
    "$python" -c "import kvapi; g = kvapi.Gateway(); print(kvapi.__version__, g.camera(address='$address').serial); g.close()") ||
    fail "the packaged Python module failed: $out"
  [ "$out" = "$version BC455M-000123-07" ] || fail "the packaged Python module printed: $out"
fi
echo "installed, built with pkg-config and find_package, run against kvsim, packaged as $packages$([ "$driver" = 1 ] && echo "; the INDI driver runs from the prefix")"
