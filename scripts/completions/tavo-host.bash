# bash completion for tavo-host: its options (read from its --help, so they
# stay those of the installed program), the values some options take, and the
# layer paths that --list gives for the model or scene already on the line.

# The options of tavo-host --help, one a line.
_tavo_host_options() {
  echo --again
  "$1" --help 2>/dev/null |
    sed -n 's/^  --width N, --height N.*/--width\n--height/p; t; s/^  -o FILE, --output.*/-o\n--output/p; t
      s/^  \(--[a-z-]*\).*/\1/p'
}

# The drawable layer paths of the scene or model on the line, one a line.
_tavo_host_layers() {
  local program="$1" scene="$2"
  [ -f "$scene" ] || return
  "$program" --list "$scene" 2>/dev/null |
    grep -o '"path":"\([^"\\]\|\\.\)*","canBeDrawn":true' |
    sed 's/^"path":"\(.*\)","canBeDrawn":true$/\1/; s/\\"/"/g; s/\\\\/\\/g'
}

_tavo_host() {
  local cur prev word scene="" i
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  # The first word that is not an option nor an option's value is the scene.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    case "$word" in
      *.json | *.obj | *.gltf | *.glb | *.fbx | *.dae | *.ply | *.3ds) scene="$word"; break ;;
    esac
  done
  case "$prev" in
    --format)
      mapfile -t COMPREPLY < <(compgen -W "png jpg jpeg tif tiff" -- "$cur"); return ;;
    --edges)
      local IFS=$'\n'
      mapfile -t COMPREPLY < <(compgen -W $'Use Color\nInvert Background\nBrighten\nDarken' -- "$cur")
      return ;;
    --background)
      local IFS=$'\n'
      mapfile -t COMPREPLY < <(compgen -W $'Use Color\nCopy Image Map' -- "$cur"); return ;;
    --panel)
      mapfile -t COMPREPLY < <(compgen -W "script web" -- "$cur"); return ;;
    --layer)
      local IFS=$'\n'
      mapfile -t COMPREPLY < <(compgen -W "$(_tavo_host_layers "${COMP_WORDS[0]}" "$scene")" -- "$cur")
      return ;;
    --module | --report | -o | --output | --save-as)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
    --root)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
    --server | --select | --hide-service | --image-budget | --transparent | --max-* | --port | \
      --timeout | --width | --height | --edge-color | --background-color)
      return ;;
  esac
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_tavo_host_options "${COMP_WORDS[0]}")" -- "$cur")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -f -X '!*.@(json|obj|gltf|glb|fbx|dae|ply|3ds)' -- "$cur"; compgen -d -- "$cur")
}
complete -o filenames -F _tavo_host tavo-host
