# Sourced by every part of the demo (lab/demo/parts/*.sh):
#   about LINE...     what the part shows, one or two lines, said first
#   check WHAT CMD... runs CMD; says and records whether WHAT held ($DEMO_CHECKS, read by
#                     demo.sh for the summary)
#   wrap [INDENT]     copies standard input, every line longer than the screen ($DEMO_WIDTH,
#                     100) folded onto indented continuation lines (at a blank where
#                     one is near), so nothing is cut
about() { printf '  %s\n' "$@"; }

check() {
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "    [ok] $what"
    [[ -n "${DEMO_CHECKS:-}" ]] && echo "ok $DEMO_PART: $what" >>"$DEMO_CHECKS"
  else
    echo "    [NOT AS EXPECTED] $what"
    [[ -n "${DEMO_CHECKS:-}" ]] && echo "bad $DEMO_PART: $what" >>"$DEMO_CHECKS"
  fi
  return 0
}

wrap() {
  awk -v w="${DEMO_WIDTH:-100}" -v ind="${1:-}" '{
    line = ind $0; room = w
    while (length(line) > room) {
      cut = room  # at the last blank in the second half of the room, else mid-word
      for (i = room; i > room / 2; i--) if (substr(line, i, 1) == " ") { cut = i; break }
      print substr(line, 1, cut); line = ind "    " substr(line, cut + 1)
    }
    print line
  }'
}
