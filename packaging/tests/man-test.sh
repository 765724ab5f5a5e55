#!/bin/bash
# The manual pages: compressed as Debian wants them (gzip -9, no name or time
# stamp inside), formatted by man without a warning, and listing every command
# and option the programs take (`kvcam --help`, `kvcam COMMAND --help`,
# `kvsim --help`).
# Arguments: KVCAM KVSIM KVCAM_PAGE KVSIM_PAGE [OTHER_PAGES...] (the .1.gz files)
set -euo pipefail
kvcam=$1 kvsim=$2 kvcam_page=$3 kvsim_page=$4
shift 4

fail() { echo "FAIL: $*" >&2; exit 1; }

for page in "$kvcam_page" "$kvsim_page" "$@"; do
  # Header bytes: 1f 8b, method 8, flags (no name: bit 3 clear), a zero time stamp.
  read -r -a header < <(od -An -tu1 -N8 "$page")
  [ "${header[0]}" = 31 ] && [ "${header[1]}" = 139 ] || fail "$page is not gzip-compressed"
  (( (header[3] & 8) == 0 )) || fail "$page holds a file name (gzip -n)"
  [ "${header[4]}${header[5]}${header[6]}${header[7]}" = 0000 ] || fail "$page holds a time stamp (gzip -n)"
  gzip -t "$page" || fail "$page is not whole"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot format $page"
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
done

kvcam_text=$(zcat "$kvcam_page")
kvsim_text=$(zcat "$kvsim_page")

# An entry for an option or command: ".B --name" or ".B name", minus signs escaped.
entry() { sed 's/-/\\\\-/g' <<<"$1"; }
has_entry() { grep -q "^\.B $(entry "$2")\( \|$\)" <<<"$1"; }

commands=$("$kvcam" --help | sed -n '/^Commands:/,/^$/p' | awk 'NF && $1 != "Commands:" {print $1}')
[ "$(wc -l <<<"$commands")" -ge 16 ] || fail "kvcam --help lists too few commands: $commands"
for command in $commands factory; do
  has_entry "$kvcam_text" "$command" || fail "man kvcam lacks the command $command"
  for option in $("$kvcam" "$command" --help |
                  awk -v name="$command" '$0 == "Options of " name ":" {on = 1; next} /^$/ {on = 0} on {print $1}'); do
    # Within the command's own entry: from its .B line to the next command's.
    section=$(awk -v name="$command" '
      /^\.SH/ {if (started) exit}
      /^\.TP$/ {tp = 1; next}
      tp && /^\.B / {tp = 0; if (started && $2 !~ /^\\-/) exit; if ($2 == name) started = 1}
      {tp = 0}
      started {print}' <<<"$kvcam_text")
    has_entry "$section" "$option" || fail "man kvcam lacks $option of $command"
  done
done
for option in $("$kvcam" --help | awk '/^Options:/ {on = 1; next} /^$/ {on = 0} on {print $1}'); do
  has_entry "$kvcam_text" "$option" || fail "man kvcam lacks the option $option"
done

for option in $("$kvsim" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
  [ "$option" = "--" ] && continue
  grep -q -- "$(entry "$option")" <<<"$kvsim_text" || fail "man kvsim lacks $option"
done
echo "both manual pages compressed, formatted without warnings, every command and option listed"
