# fish completion for tavo-host: its options (read from its --help, so they
# stay those of the installed program), the values some options take, and the
# layer paths that --list gives for the model or scene already on the line.

function __tavo_host_options
    echo --again
    tavo-host --help 2>/dev/null | string match -rg '^  (--[a-z-]+)'
    echo --height
    echo -o
    echo --output
end

function __tavo_host_layers
    for word in (commandline -opc)[2..-1]
        if string match -qr '\.(json|obj|gltf|glb|fbx|dae|ply|3ds)$' -- $word; and test -f $word
            tavo-host --list $word 2>/dev/null |
                string match -arg '"path":"((?:[^"\\\\]|\\\\.)*)","canBeDrawn":true' |
                string replace -a '\\"' '"' | string replace -a '\\\\' '\\'
            return
        end
    end
end

function __tavo_host_after
    set -l words (commandline -opc)
    contains -- $words[-1] $argv
end

complete -c tavo-host -f
complete -c tavo-host -n 'not __tavo_host_after --layer --format --edges --background --panel --module --report -o --output --save-as --root' \
    -a '(__tavo_host_options)' -d option
complete -c tavo-host -n 'not __tavo_host_after --layer --format --edges --background --panel --root' -F
complete -c tavo-host -n '__tavo_host_after --format' -x -a 'png jpg jpeg tif tiff'
complete -c tavo-host -n '__tavo_host_after --edges' -x -a "'Use Color' 'Invert Background' Brighten Darken"
complete -c tavo-host -n '__tavo_host_after --background' -x -a "'Use Color' 'Copy Image Map'"
complete -c tavo-host -n '__tavo_host_after --panel' -x -a 'script web'
complete -c tavo-host -n '__tavo_host_after --root' -x -a '(__fish_complete_directories)'
complete -c tavo-host -n '__tavo_host_after --layer' -x -a '(__tavo_host_layers)'
