# What another local account can leave at a fixed path in a shared directory (/tmp,
# /var/tmp) before root's programs run, root's own files for it to aim at, and the checks
# that nothing of root's was changed through it. Sourced after testlib.sh, in lab/sandbox
# as root (the second account is the sandbox's ORV_LAB_OTHER_UID).
#
#   plant_needs_other      ends the script with 77 (skipped) where there is no second account
#   other CMD...           runs CMD as the second account
#   victims_make           root's files under /tmp/victim and /var/tmp/victim (one tree per
#                          file system, so that a hard link can reach it): "file" (0600),
#                          "dir" (0700) holding "drav.safelock" and "sub/keep"; "dir/absent"
#                          does not exist
#   victims_state          one line per entry of both trees: type, mode, owner, size, link
#                          target, content hash
#   victims_check BEFORE   a check that victims_state is still BEFORE (the differences shown)
#   plant KIND PATH        leaves KIND at PATH; missing directories above PATH are made by
#                          the second account (0755)
#   plant_check KIND PATH  after the run: a check that a plant of the second account still
#                          there holds only what it held (root wrote nothing into it)
#
# The kinds (PLANT_KINDS):
#   link-file    a symbolic link to root's file
#   link-dir     a symbolic link to root's directory
#   dangling     a symbolic link to a name in root's directory that does not exist
#   hardlink     a hard link to root's file
#   other-file   a regular file of the second account (mode 0666, one line)
#   other-dir    a directory of the second account (mode 0777, one file inside)
#
# The symbolic and hard links are made by root, in places where the second account may
# write: the account may make any symbolic link there, but a kernel with
# fs.protected_symlinks would refuse to follow its link for root and one with
# fs.protected_hardlinks refuses it a hard link to root's file. Links owned by root show
# what a program does with such a link on a host without those settings, whatever this
# machine has; the programs must not rely on either setting.
PLANT_KINDS="link-file link-dir dangling hardlink other-file other-dir"
PLANT_TEXT="planted by the other account"

plant_needs_other() {
  [[ -n "${ORV_LAB_OTHER_UID:-}" && "$(id -u)" -eq 0 ]] && return 0
  echo "skipped: no second account (the sandbox runs without root)"
  exit 77
}

other() { setpriv --reuid="$ORV_LAB_OTHER_UID" --regid="$ORV_LAB_OTHER_GID" --clear-groups -- "$@"; }

victims_make() {
  local v
  for v in /tmp/victim /var/tmp/victim; do
    rm -rf "$v"
    mkdir -m 0700 "$v" "$v/dir" "$v/dir/sub"
    printf 'root file of %s\n' "$v" >"$v/file"
    : >"$v/dir/drav.safelock"
    printf 'kept\n' >"$v/dir/sub/keep"
    chmod 0600 "$v/file" "$v/dir/drav.safelock" "$v/dir/sub/keep"
  done
}

victims_state() {
  local e
  find /tmp/victim /var/tmp/victim -printf '%y %m %U:%G %s %p %l\n' | sort
  while IFS= read -r e; do sha256sum "$e"; done < <(find /tmp/victim /var/tmp/victim -type f | sort)
}

victims_check() {
  [[ "$(victims_state)" == "$1" ]] && return 0
  fail "root's files changed"
  diff <(echo "$1") <(victims_state)
}

# The victim tree on the file system of path $1.
victim_for() { [[ "$1" == /var/tmp/* ]] && echo /var/tmp/victim || echo /tmp/victim; }

plant() {
  local kind="$1" path="$2" v parent
  v=$(victim_for "$path")
  parent=$(dirname "$path")
  [[ -d "$parent" ]] || other mkdir -p -m 0755 "$parent"
  case "$kind" in
    link-file) ln -s "$v/file" "$path" ;;
    link-dir) ln -s "$v/dir" "$path" ;;
    dangling) ln -s "$v/dir/absent" "$path" ;;
    hardlink) ln "$v/file" "$path" ;;
    other-file) other sh -c 'umask 0; echo "$1" >"$2"' - "$PLANT_TEXT" "$path" ;;
    other-dir) other sh -c 'mkdir -m 0777 "$2" && echo "$1" >"$2/planted"' - "$PLANT_TEXT" "$path" ;;
    *) die "no plant kind $kind" ;;
  esac || die "cannot plant $kind at $path"
}

plant_check() {
  local kind="$1" path="$2"
  [[ -e "$path" && ! -L "$path" && "$(stat -c %u "$path")" == "$ORV_LAB_OTHER_UID" ]] || return 0
  case "$kind" in
    other-file)
      [[ "$(cat "$path")" == "$PLANT_TEXT" ]] || fail "root wrote into the other account's $path: $(head -c 200 "$path")" ;;
    other-dir)
      [[ "$(ls -A "$path")" == planted && "$(cat "$path/planted")" == "$PLANT_TEXT" ]] ||
        fail "root wrote into the other account's directory $path: $(ls -A "$path" | tr '\n' ' ')" ;;
  esac
}
