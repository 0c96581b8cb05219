#!/bin/sh
# The manual pages render without a word from groff or man, and no font
# alternation macro (.BR, .IR and the like) is handed more arguments than a
# macro can take (nine): the words past them would run together.
# Usage: manual_check.sh PAGE...; exit status 77 (skipped) without groff
# or man.
set -u
for tool in groff man; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed: the manual pages are not checked"
    exit 77
  fi
done
status=0
for page in "$@"; do
  said=$(groff -t -man -ww -z "$page" 2>&1)
  if [ -n "$said" ]; then
    echo "groff -t -man -ww -z $page:"
    echo "$said"
    status=1
  fi
  said=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$said" ]; then
    echo "MANWIDTH=80 man --warnings -l $page:"
    echo "$said"
    status=1
  fi
  crowded=$(awk '
    /^\.(BR|RB|BI|IB|IR|RI) / {
      rest = substr($0, 5); count = 0
      while (length(rest) > 0) {
        sub(/^[ \t]+/, "", rest)
        if (rest == "") break
        if (substr(rest, 1, 1) == "\"") {
          # A quoted argument; "" inside it is a quote.
          rest = substr(rest, 2)
          while (length(rest) > 0) {
            if (substr(rest, 1, 2) == "\"\"") { rest = substr(rest, 3); continue }
            if (substr(rest, 1, 1) == "\"") { rest = substr(rest, 2); break }
            rest = substr(rest, 2)
          }
        } else {
          sub(/^[^ \t]+/, "", rest)
        }
        count++
      }
      if (count > 9) print FILENAME ":" FNR ": " count " arguments: " $0
    }' "$page")
  if [ -n "$crowded" ]; then
    echo "$crowded"
    status=1
  fi
done
exit "$status"
