# SPDX-License-Identifier: BSD-2-Clause
# bash completion for qxpack                                 -*- shell-script -*-
# Installed as share/bash-completion/completions/qxpack; it needs nothing
# but bash itself (the bash-completion package loads it when qxpack is
# first completed; "source" it to use it without that package).

_qxpack() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--option=value" arrives split at "=" (COMP_WORDBREAKS): take the option
  # in front of it.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  local command= i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      create | list | test | extract | help)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done

  COMPREPLY=()
  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "create list test extract help --help -V --version" -- "$cur"))
    return 0
  fi

  case $prev in
    -o | --output | --stub | --key-file | --password-file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0
      ;;
    -C | --directory)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0
      ;;
    --target)
      COMPREPLY=($(compgen -W "linux linux-x86_64 linux-arm64 win32" -- "$cur"))
      return 0
      ;;
    --overwrite)
      COMPREPLY=($(compgen -W "none all ask" -- "$cur"))
      return 0
      ;;
    --key | --password | --mtime | --exclude | -j | --jobs | --kdf-iterations)
      return 0  # free text
      ;;
  esac

  local secrets="--key-file --key --password-file --password"
  local options
  case $command in
    create)
      options="-o --output -C --directory --exclude --exclude-vcs --target --stub
        $secrets --legacy-key --kdf-iterations --empty-folders --store --chunked --unchunked --no-extension --no-modes --no-folder-times --mtime
        -L --follow-symlinks -j --jobs -q --quiet -v --verbose -h --help"
      ;;
    list) options="-l --long $secrets -h --help" ;;
    test) options="-v --verbose -q --quiet $secrets -h --help" ;;
    extract) options="-C --directory --overwrite= $secrets -q --quiet -h --help" ;;
    help)
      COMPREPLY=($(compgen -W "create list test extract" -- "$cur"))
      return 0
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    # "--overwrite=" waits for its value: no blank behind it.
    [[ ${COMPREPLY[*]} == --overwrite= ]] && compopt -o nospace 2>/dev/null
    return 0
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
  return 0
}

complete -F _qxpack qxpack
