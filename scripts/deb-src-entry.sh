#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Prints a deb-src entry (deb822) for Debian's bookworm suite, component main,
# made from the machine's own `deb` entry for them: the same URIs and the same
# Signed-By. Reads, in apt's order, APT_DIR/sources.list and the *.list files
# of APT_DIR/sources.list.d (one-line entries) and its *.sources files
# (deb822), and takes the first enabled entry that serves bookworm main.
# Fails with a message when there is none.
#   scripts/deb-src-entry.sh [APT_DIR]     (default /etc/apt)
set -euo pipefail
export LC_ALL=C

apt_dir=${1:-/etc/apt}
SUITE=bookworm
COMPONENT=main

# One-line entries: deb [ option=value ... ] URI SUITE COMPONENT...
ONE_LINE='
{
  sub(/#.*/, "")
  n = split($0, word, " ")
  if (n < 4 || word[1] != "deb") next
  i = 2; signed = ""
  if (word[2] ~ /^\[/) {
    for (; i <= n; i++) {
      option = word[i]; gsub(/\[|\]/, "", option)
      if (tolower(option) ~ /^signed-by=/) signed = substr(option, 11)
      if (word[i] ~ /\]$/) { i++; break }
    }
  }
  if (word[i + 1] != suite) next
  for (j = i + 2; j <= n; j++) {
    if (word[j] != component) continue
    print "Types: deb-src"; print "URIs: " word[i]
    print "Suites: " suite; print "Components: " component
    if (signed != "") print "Signed-By: " signed
    exit
  }
}'

# deb822 stanzas, blank-line separated; a field goes on over the lines that
# start with white space, which a key in Signed-By keeps as they are.
DEB822='
function has(list, wanted,   n, w, k) {
  n = split(list, w, " ")
  for (k = 1; k <= n; k++) if (w[k] == wanted) return 1
  return 0
}
function stanza_done(   enabled, uris, u, n, k) {
  enabled = tolower(value["enabled"]); gsub(/[ \t]/, "", enabled)
  n = split(value["uris"], u, " ")
  for (k = 1; k <= n; k++) uris = uris " " u[k]
  if (!found && enabled != "no" && has(value["types"], "deb") && has(value["suites"], suite) &&
      has(value["components"], component) && n > 0) {
    print "Types: deb-src"; print "URIs:" uris
    print "Suites: " suite; print "Components: " component
    if (signed != "") print "Signed-By:" signed
    found = 1
    exit
  }
  split("", value); signed = ""; name = ""
}
/^#/ { next }
/^[ \t]*$/ { stanza_done(); next }
/^[ \t]/ {
  if (name == "signed-by") signed = signed "\n" $0
  else if (name != "") value[name] = value[name] " " $0
  next
}
{
  colon = index($0, ":")
  if (colon == 0) { name = ""; next }
  name = tolower(substr($0, 1, colon - 1))
  if (name == "signed-by") signed = substr($0, colon + 1)
  else value[name] = substr($0, colon + 1)
}
END { if (!found) stanza_done() }'

files=()
[ -f "$apt_dir/sources.list" ] && files+=("$apt_dir/sources.list")
for file in "$apt_dir"/sources.list.d/*; do
  case $file in *.list | *.sources) [ -f "$file" ] && files+=("$file") ;; esac
done

for file in "${files[@]}"; do
  case $file in
    *.sources) entry=$(awk -v suite="$SUITE" -v component="$COMPONENT" "$DEB822" "$file") ;;
    *) entry=$(awk -v suite="$SUITE" -v component="$COMPONENT" "$ONE_LINE" "$file") ;;
  esac
  if [ -n "$entry" ]; then
    printf '%s\n' "$entry"
    exit 0
  fi
done
echo "No enabled deb entry for Debian $SUITE $COMPONENT in $apt_dir/sources.list or" \
  "$apt_dir/sources.list.d/ (one-line .list or deb822 .sources files)" >&2
exit 1
