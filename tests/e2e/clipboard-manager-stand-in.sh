#!/usr/bin/env bash
# A clipboard manager as Klipper, GNOME's and Xfce's tools, CopyQ and
# parcellite behave: whenever the clipboard holds new text, it takes the
# clipboard over at once with a copy of that text (plain text only), so the
# text outlives the program that copied it. Runs until it is ended.
set -u
last=""
while true; do
  text="$(timeout 2 xclip -o -selection clipboard 2>/dev/null)" || text=""
  if [ -n "$text" ] && [ "$text" != "$last" ]; then
    printf '%s' "$text" | xclip -i -selection clipboard
    last="$text"
    echo "took over" >&2
  fi
  sleep 0.02
done
