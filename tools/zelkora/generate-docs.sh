#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# Writes the zelkora tool's manual page (man) or bash completion (completion) from the tool's
# own --help texts, so that both follow the parser.
# Usage: generate-docs.sh man|completion OUT INCLUDE.h2m TOOL [EMULATOR...]
# (the tool's command line comes last: it may run under an emulator).
set -eu
mode=$1 out=$2 include=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The subcommand names of a help text.
subcommands() {
  "$@" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }'
}
options_of() {
  "$@" --help | awk '/^Options:/ { on = 1; next } /^Subcommands:/ { on = 0 }
    on && /^  -/ { n = split($1, names, ","); for (i = 1; i <= n; ++i) print names[i] }'
}

top=$(subcommands "$@")
case "$mode" in
man)
  {
    echo "[COMMANDS]"
    for c in $top; do
      for s in "" $(subcommands "$@" $c); do
        echo ".SS zelkora $c${s:+ $s}"
        echo ".nf"
        "$@" $c $s --help | sed -e 's/\\/\\e/g' -e 's/^\./\\\&./'
        echo ".fi"
      done
    done
  } > "$work/commands.h2m"
  printf '#!/bin/sh\nexec %s "$@"\n' "$*" > "$work/zelkora"
  chmod +x "$work/zelkora"
  help2man --no-info --no-discard-stderr --section=1 \
    --name="maintenance and capture tool for UVC cameras on SPCA-series ISPs" \
    --include="$include" --include="$work/commands.h2m" --output="$work/zelkora.1" "$work/zelkora"
  gzip -9n < "$work/zelkora.1" > "$out"
  ;;
completion)
  {
    echo "# bash completion of zelkora (written from the tool's --help at build time)"
    echo "_zelkora() {"
    echo '  local cur=${COMP_WORDS[COMP_CWORD]} path="" w i'
    echo '  for ((i = 1; i < COMP_CWORD; ++i)); do'
    echo '    w=${COMP_WORDS[i]}'
    echo '    case "$w" in -d|--device|--backup-dir|--size|--flash) ((++i)); continue ;; -*) continue ;; esac'
    echo '    case " $(_zelkora_words "$path") " in *" $w "*) path="${path:+$path }$w" ;; esac'
    echo '  done'
    echo '  if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W "$(_zelkora_options "$path")" -- "$cur")); return; fi'
    echo '  local words=$(_zelkora_words "$path")'
    echo '  if [[ -n $words ]]; then COMPREPLY=($(compgen -W "$words" -- "$cur")); else COMPREPLY=($(compgen -f -- "$cur")); fi'
    echo "}"
    echo "_zelkora_words() {"
    echo '  case "$1" in'
    echo "    \"\") echo \"$(echo $top)\" ;;"
    for c in $top; do
      subs=$(subcommands "$@" $c)
      [ -n "$subs" ] && echo "    \"$c\") echo \"$(echo $subs)\" ;;"
    done
    echo "  esac"
    echo "}"
    echo "_zelkora_options() {"
    echo '  case "$1" in'
    echo "    \"\") echo \"$(echo $(options_of "$@"))\" ;;"
    for c in $top; do
      echo "    \"$c\") echo \"$(echo $(options_of "$@" $c))\" ;;"
      for s in $(subcommands "$@" $c); do
        echo "    \"$c $s\") echo \"$(echo $(options_of "$@" $c $s))\" ;;"
      done
    done
    echo "  esac"
    echo "}"
    echo "complete -F _zelkora zelkora"
  } > "$work/completion"
  cp "$work/completion" "$out"
  ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
