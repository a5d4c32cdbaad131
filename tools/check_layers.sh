#!/bin/bash
# Checks that every include in the station's sources points down the layers.
#
#   tools/check_layers.sh [SOURCE_ROOT]
#
# Each folder below lists the folders whose headers its files may include (their own
# folder is always among them). An include is resolved as the compiler would: beside the
# including file first, then from the source root and the public include folders. Any
# other include is reported with its file, line and the rule it breaks; the exit status is
# then 1. Folders without a rule (tools/, tests/, bench/) may include anything.
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

# folder            may include
rules='
platform/linux      platform
platform/sim        platform sim hw
platform            platform
hw                  hw
drv                 drv hw platform
storage             storage drv hw platform
link                link drv hw
testapi             testapi storage link drv hw
lightprobe          lightprobe testapi storage link drv hw
pattern             pattern lightprobe testapi storage link drv hw
command             command pattern lightprobe testapi storage link drv hw
core                core command pattern lightprobe testapi storage link drv hw
sim                 sim hw
examples            examples testapi/include
panelprog/sim       panelprog/sim sim hw
panelprog           panelprog testapi/include
'
# Where an include that is not beside its file is looked for.
search_bases='. testapi/include platform/sim/include platform/linux/include'

# Each product below products/ is a program: its sources see the public headers and their
# own folder, its board models the board and the contracts; its tests may include anything.
for dir in products/*/; do
    [ -d "$dir" ] || continue
    p=${dir%/}
    rules+="$p/sim  $p/sim sim hw
$p  $p testapi/include lightprobe/include
"
done

declare -A allowed
keys=()
while read -r folder rest; do
    [ -z "$folder" ] && continue
    allowed[$folder]=$rest
    keys+=("$folder")
done <<<"$rules"

# The rule of a file: its longest folder with a rule, or nothing.
rule_of() {
    local file=$1 best='' key
    for key in "${keys[@]}"; do
        if [[ $file == "$key"/* && ${#key} -gt ${#best} ]]; then best=$key; fi
    done
    printf '%s' "$best"
}

# The source-root path an include of `name` in `file` resolves to, or nothing.
resolve() {
    local file=$1 name=$2 quoted=$3 dir base
    dir=$(dirname "$file")
    if [ "$quoted" = 1 ] && [ -f "$dir/$name" ]; then
        realpath -m --relative-to=. "$dir/$name"
        return
    fi
    for base in $search_bases; do
        if [ -f "$base/$name" ]; then
            realpath -m --relative-to=. "$base/$name"
            return
        fi
    done
    # A missing header named by a folder with a rule still names that folder.
    if [ "$quoted" = 1 ] && [ -n "$(rule_of "$name")" ]; then printf '%s' "$name"; fi
}

failures=0
mapfile -t sources < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print |
                       sed 's#^\./##' | sort)
for file in "${sources[@]}"; do
    [[ $file == products/*/tests/* ]] && continue
    rule=$(rule_of "$file")
    [ -z "$rule" ] && continue
    while IFS=: read -r line text; do
        if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            name=${BASH_REMATCH[1]} quoted=1
        elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
            name=${BASH_REMATCH[1]} quoted=0
        else
            continue
        fi
        target=$(resolve "$file" "$name" "$quoted")
        [ -z "$target" ] && continue
        ok=0
        for folder in ${allowed[$rule]}; do
            if [[ $target == "$folder"/* ]]; then ok=1; break; fi
        done
        if [ "$ok" = 0 ]; then
            echo "$file:$line: includes \"$name\" ($target): $rule/ may include only" \
                 "$(printf '%s/ ' ${allowed[$rule]})" >&2
            failures=$((failures + 1))
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done

if [ "$failures" -gt 0 ]; then
    echo "check_layers: $failures include(s) point up or sideways" >&2
    exit 1
fi
echo "check_layers: every include points down"
