#!/bin/sh
# Makes docs/headers.png: the bundled example's first header in every colour
# scheme, as dirhead-view draws it. Run through the readme-picture target:
#   readme_picture.sh DIRHEAD VIEW SOURCE WORK
set -eu
dirhead=$1 view=$2 source=$3 work=$4
headers=""
for scheme in BLUE GREEN CYAN RED MAGENTA BROWN SILVER; do
  folder="$work/$scheme"
  rm -rf "$folder"
  mkdir -p "$folder"
  cp -R "$source/examples/." "$folder/"
  # The scheme is the configuration's last line.
  sed -i "s/^Blue\r\$/$scheme\r/" "$folder/ZEB.CFG"
  (cd "$folder" && "$dirhead" >/dev/null)
  headers="$headers $folder/lists/DIR1.HED"
done
# shellcheck disable=SC2086
"$view" --png "$source/docs/headers.png" $headers
