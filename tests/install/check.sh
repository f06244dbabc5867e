#!/usr/bin/env bash
# Checks of what Sifterra installs for the desktop, run by CTest (label "install"):
#   check.sh desktop FILE                   the menu entry validates, without a hint, and
#                                           takes the folder a file manager hands it
#   check.sh metainfo FILE                  the AppStream metainfo validates
#   check.sh man CLI PAGE...                pages render without a warning; every option of
#                                           CLI --help is in the first page
#   check.sh completion CLI BASH ZSH FISH   every option in each; values and folders offered
#   check.sh install BUILD VERSION LIST     an install into a temporary DESTDIR holds exactly
#                                           the files of LIST, and its programs run
set -euo pipefail
# Messages and rendering must not depend on the caller's locale.
export LC_ALL=C.UTF-8

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The options of sifterra-cli, from its own help: "-m", "--mask", ...
cli_options() {
    "$1" --help | grep -E '^ +-' | grep -oE -- '(^|[ ,])--?[a-z0-9][a-z0-9-]*' | tr -d ' ,'
}

check_desktop() {
    local out
    out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
    # "Open with" on a folder: the entry is offered for folders and passes the one chosen.
    grep -qxE 'Exec=sifterra %f' "$1" || fail "$1: Exec does not pass the folder (%f)"
    grep -qxE 'MimeType=(.*;)?inode/directory;.*' "$1" || fail "$1: not offered for folders"
}

check_metainfo() {
    # Strict: infos fail too, except the one that the project's own ".example" domain draws.
    appstreamcli validate --no-net --strict --override=cid-maybe-not-rdns=pedantic "$1"
}

check_man() {
    local cli=$1 page text warnings
    shift
    for page in "$@"; do
        warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$page: $warnings"
    done
    text=$(MANWIDTH=80 man -E ascii -l "$1" 2>/dev/null | col -b)
    grep -q '^EXIT STATUS' <<<"$text" || fail "$1 has no EXIT STATUS"
    grep -q '^EXAMPLES' <<<"$text" || fail "$1 has no EXAMPLES"
    # The tags of the OPTIONS section: the lines that name the options, such as "-m MASK, --mask MASK".
    local tags opt
    tags=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$text" | grep -E '^ {7}-')
    for opt in $(cli_options "$cli"); do
        grep -qE -- "(^|[^a-z-])$opt([^a-z-]|$)" <<<"$tags" || fail "$1 does not describe $opt"
    done
}

check_completion() {
    local cli bash_file zsh_file fish_file opt
    cli=$(realpath "$1") bash_file=$(realpath "$2") zsh_file=$(realpath "$3") fish_file=$(realpath "$4")
    for opt in $(cli_options "$cli"); do
        grep -qE -- "(^|[ '])$opt([ ']|$)" "$bash_file" || fail "bash completion lacks $opt"
        # As zsh's specs name an option: "-m+", "--mask=", "-n,", "--quiet}", "--version[",
        # a repeatable one "*--protect=".
        grep -qE -- "(^|[{,'()*])$opt[=+,}[]" "$zsh_file" || fail "zsh completion lacks $opt"
        case $opt in
            --*) grep -qE -- "-l ${opt#--}( |$)" "$fish_file" || fail "fish completion lacks $opt" ;;
            *) grep -qE -- "-s ${opt#-}( |$)" "$fish_file" || fail "fish completion lacks $opt" ;;
        esac
    done
    zsh -n "$zsh_file" || fail "zsh completion does not parse"

    # A tree with a folder whose name has a blank, and a file that is no folder.
    # Global: the trap runs after the function has returned.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/photo albums" "$work/papers"
    : >"$work/photos.txt"
    cd "$work"

    local got
    bash_complete() {
        # shellcheck disable=SC1090
        bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
                 _sifterra_cli; printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd" "' \
            _ "$bash_file" sifterra-cli "$@"
    }
    expect() {
        [ "$got" = "$2" ] || fail "$1: got '$got', expected '$2'"
    }
    got=$(bash_complete --sort '') && expect "bash --sort" "name path size"
    got=$(bash_complete --sort = s) && expect "bash --sort=s" "size"
    got=$(bash_complete -f '') && expect "bash -f" "csv json txt"
    got=$(bash_complete --dup) && expect "bash --dup" "--duplicates"
    got=$(bash_complete -q pho) && expect "bash folder" "photo albums"
    got=$(bash_complete -- --) && expect "bash after --" ""

    fish_complete() {
        fish --no-config -c "source $(printf %q "$fish_file"); complete -C '$1'" | cut -f1 | sort | paste -sd" "
    }
    got=$(fish_complete 'sifterra-cli --sort ') && expect "fish --sort" "name path size"
    got=$(fish_complete 'sifterra-cli --format=') && expect "fish --format=" "--format=csv --format=json --format=txt"
    got=$(fish_complete 'sifterra-cli --dup') && expect "fish --dup" "--duplicates"
    got=$(fish_complete 'sifterra-cli -q pho') && expect "fish folder" "photo albums/"
}

check_install() {
    local build=$1 version=$2 list=$3
    dest=$(mktemp -d)
    trap 'rm -rf "$dest"' EXIT
    DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
    diff -u <(grep -v '^#' "$list") <(cd "$dest" && find . ! -type d | sed 's|^\./|/|' | LC_ALL=C sort) ||
        fail "the installed files differ from $list (- expected, + installed)"
    local got
    got=$("$dest/usr/bin/sifterra-cli" --version)
    [ "$got" = "sifterra-cli $version" ] || fail "installed --version says '$got'"
    [ -x "$dest/usr/bin/sifterra" ] || fail "sifterra is not executable"
    check_desktop "$dest/usr/share/applications/example.sifterra.Sifterra.desktop"
    # The metainfo with what it names: the desktop entry it launches.
    appstreamcli validate-tree --no-net --strict --override=cid-maybe-not-rdns=pedantic "$dest/usr"
    zcat "$dest/usr/share/man/man1/sifterra-cli.1.gz" | grep -qF "Sifterra $version" ||
        fail "the installed manual page does not carry version $version"
}

kind=${1:-}
shift || true
case $kind in
    desktop | metainfo | man | completion | install) "check_$kind" "$@" ;;
    *) fail "usage: check.sh desktop|metainfo|man|completion|install ARGS..." ;;
esac
