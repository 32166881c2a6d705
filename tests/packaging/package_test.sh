#!/usr/bin/env bash
# What a host gets, against the README's "What the package installs":
#
#   package_test.sh packages       cpack makes the tarball and the .deb of the product and
#                                  of the lab; the product's .deb, unpacked into a scratch
#                                  root, holds exactly the listed files, with orv.conf as
#                                  its configuration file and the project's version on the
#                                  package and the programs; the tarball holds the same
#                                  files; the lab's package holds none of them
#   package_test.sh product-build  a product-only Release build (no lab, no tests) from
#                                  this source tree finds no test framework, builds, and
#                                  installs with DESTDIR exactly the listed files
set -uo pipefail

top=${ORV_SOURCE_DIR:?}
build=${ORV_BINARY_DIR:?}
source "$top/tests/support/testlib.sh"

scratch=$(mktemp -d /tmp/package.XXXXXX)
at_finish() { rm -rf "$scratch"; }

# The README's list: the fenced block after "What the package installs".
listed=$(awk '/^### What the package installs/ {s = 1; next}
              s == 1 && /^```/ {s = 2; next}
              s == 2 && /^```/ {exit}
              s == 2 {print $1}' "$top/README.md" | sort)
[[ -n "$listed" ]] || die "README: no list under \"What the package installs\""
files_under() { (cd "$1" && find . -type f -o -type l | sed 's|^\.||' | sort); }
same_as_readme() {
  [[ "$2" == "$listed" ]] && pass "$1 holds the README's list" ||
    fail "$1 and the README differ (< installed, > README):
$(diff <(echo "$2") <(echo "$listed") | grep '^[<>]')"
}

if [[ "${1:-packages}" == product-build ]]; then
  cmake -S "$top" -B "$scratch/b" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_LAB=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DORV_WERROR=ON -DUNZIPFILE_LIBRARY="$build/lab/lib/libunzipfile.so" >"$scratch/log" 2>&1 ||
    { cat "$scratch/log"; die "configuring failed"; }
  used=$(grep -iE '^(GTest|GMock|benchmark|MINIZIP|OpenSSL)[A-Za-z_]*:' "$scratch/b/CMakeCache.txt")
  [[ -z "$used" ]] && pass "no test framework or lab library looked up" || fail "looked up: $used"
  cmake --build "$scratch/b" -j2 >"$scratch/log" 2>&1 || { tail -30 "$scratch/log"; die "building failed"; }
  pass "the product-only build builds"
  DESTDIR="$scratch/root" cmake --install "$scratch/b" --component product >/dev/null
  same_as_readme "the product-only install" "$(files_under "$scratch/root")"
  finish "product-only build as documented"
fi

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; die "cpack failed"; }
version=$(sed -n 's/^project(orv VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
deb=$scratch/out/orv_${version}_amd64.deb
lab_deb=$scratch/out/orv-lab_${version}_amd64.deb
tgz=$(ls "$scratch"/out/orv-"$version"-*.tar.gz 2>/dev/null)
for f in "$deb" "$lab_deb" "$tgz" "$(ls "$scratch"/out/orv-lab-"$version"-*.tar.gz 2>/dev/null)"; do
  [[ -n "$f" && -s "$f" ]] && pass "made $(basename "$f")" || fail "a package is missing: ${f:-tarball}"
done
[[ -s "$deb" ]] || die "no product package"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
files=$(files_under "$root")
same_as_readme "the .deb" "$files"
tar_files=$(tar -tzf "$tgz" | grep -v '/$' | sed 's|^\./||; s|^|/|' | sort)
[[ "$tar_files" == "$files" ]] && pass "the tarball holds the same files" ||
  fail "tarball and .deb differ: $(diff <(echo "$tar_files") <(echo "$files") | grep '^[<>]')"

expect "orv.conf is a configuration file" "/etc/cim/nuv/orv.conf" \
  "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)"
expect "the package's version" "$version" "$(dpkg-deb -f "$deb" Version)"
for prog in orvmirror orvlinkset orvprime; do
  expect "$prog --version" "$prog $version" "$("$root/usr/sbin/$prog" --version 2>&1)"
done
expect "the provider's run path" '[$ORIGIN/../lib:/usr/lib/cim]' \
  "$(readelf -d "$root/usr/lib/cim/libdravinstaller.so" | grep RUNPATH)"

lab_files=$(dpkg-deb -c "$lab_deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\.||' | sort)
both=$(comm -12 <(echo "$lab_files") <(echo "$files"))
[[ -n "$lab_files" && -z "$both" ]] && pass "the lab's package is separate" ||
  fail "the lab's package: [$lab_files], shared with the product: [$both]"
finish "packages as documented"
