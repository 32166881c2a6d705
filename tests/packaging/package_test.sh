#!/usr/bin/env bash
# What a host gets, against the README's "What the package installs":
#
#   package_test.sh packages       cpack makes the tarball and the .deb of the product and
#                                  of the lab; the product's .deb, unpacked into a scratch
#                                  root, holds exactly the listed files, with orv.conf as
#                                  its configuration file and the project's version on the
#                                  package and the programs; the tarball holds the same
#                                  files; the lab's package holds none of them
#                                  and Debian's checks accept them: lintian --pedantic
#                                  finds no error or warning in the product's .deb,
#                                  hardening-check passes every ELF file of both, orv.conf
#                                  is root's alone, Depends carry versions and the lab's
#                                  name every library its programs link; installed and
#                                  purged in a scratch root (the maintainer scripts run),
#                                  nothing of the package or its run-time files is left
#   package_test.sh product-build  a product-only Release build (no lab, no tests) from
#                                  this source tree finds no test framework, builds,
#                                  installs with DESTDIR exactly the listed files, and
#                                  its cpack makes the product's package only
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
  (cd "$scratch/b" && cpack -G DEB >"$scratch/log" 2>&1) || { cat "$scratch/log"; die "cpack failed"; }
  made=$(cd "$scratch/b" && ls -- *.deb)
  [[ "$made" == orv_*_amd64.deb ]] && pass "cpack makes the product's package only" ||
    fail "cpack made: $made"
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

# Debian's own checks. lintian: no error or warning (overrides carry their reasons).
lint=$(lintian --pedantic "$deb" 2>&1 | grep -E '^[EW]: ')
[[ -z "$lint" ]] && pass "lintian --pedantic: no error or warning" || fail "lintian: $lint"
lab_root=$scratch/lab-root
dpkg-deb -x "$lab_deb" "$lab_root"
elves=0
while IFS= read -r f; do
  [[ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" == 177ELF ]] || continue
  elves=$((elves + 1))
  hardening-check --nocfprotection --quiet "$f" >/dev/null ||
    fail "hardening-check: $(hardening-check --nocfprotection "$f" | grep -E ': no' | tr -s ' ')"
done < <(find "$root" "$lab_root" -type f)
[[ $elves -ge 8 ]] && pass "hardening-check passes $elves ELF files" || fail "only $elves ELF files checked"
expect "orv.conf is root's alone" "-rw------- root/root" \
  "$(dpkg-deb -c "$deb" | grep ' ./etc/cim/nuv/orv.conf$')"
for pkg in "$deb" "$lab_deb"; do
  depends=$(dpkg-deb -f "$pkg" Depends)
  unversioned=$(tr ',' '\n' <<<"$depends" | grep -v '(>= ' || true)
  [[ -n "$depends" && -z "$unversioned" ]] && pass "$(basename "$pkg"): every dependency versioned" ||
    fail "$(basename "$pkg") Depends [$depends]"
done
expect "the lab's programs' pugixml" "libpugixml1v5 (>= " "$(dpkg-deb -f "$lab_deb" Depends)"

# Installed and purged with dpkg in a scratch root: the maintainer scripts run there
# (DPKG_ROOT), the broker is not touched, and purging leaves nothing of the package's files
# or of what orvmirror left at run time.
dpkg_root=$scratch/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/tmp"
touch "$dpkg_root/var/lib/dpkg/status"
in_root() { dpkg --root="$dpkg_root" --force-script-chrootless --force-depends --log=/dev/null "$@"; }
in_root -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; die "dpkg -i failed"; }
expect "installed orv.conf is root's alone" "600 root root" \
  "$(stat -c '%a %U %G' "$dpkg_root/etc/cim/nuv/orv.conf")"
printf 'SCHEMA_STATE = "check"\n' >"$dpkg_root/etc/cim/nuv/orv_fw_schema"
: >"$dpkg_root/etc/cim/nuv/orv_fw_schema.lock"
mkdir -p "$dpkg_root/tmp/opp/stage/regs" "$dpkg_root/tmp/opp_work"
in_root --purge orv >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; die "dpkg --purge failed"; }
left=$(cd "$dpkg_root" && find . -mindepth 1 ! -path './var/lib/dpkg*' ! -path ./var/lib ! -path ./var ! -path ./tmp)
[[ -z "$left" ]] && pass "purge leaves nothing" || fail "purge left: $left"

lab_files=$(dpkg-deb -c "$lab_deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\.||' | sort)
both=$(comm -12 <(echo "$lab_files") <(echo "$files"))
[[ -n "$lab_files" && -z "$both" ]] && pass "the lab's package is separate" ||
  fail "the lab's package: [$lab_files], shared with the product: [$both]"
finish "packages as documented"
