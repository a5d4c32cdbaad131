#!/usr/bin/env bash
# tools/new-product in a scratch copy of the tree (the tool, its templates and the programs it
# copies from): what a made product holds, and what the tool refuses without leaving anything.
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/examples" "$work/products"
cp -r "$src/tools/new-product" "$src/tools/new-product-templates" "$work/tools/"
cp -r "$src/examples/empty" "$work/examples/"
cp -r "$src/panelprog" "$work/"
tool=$work/tools/new-product
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Refused: each with exit status 1 or 2, a message naming the cause, and no folder left.
refuse() {  # refuse WORD-IN-MESSAGE ARGS...
    local word=$1; shift
    local out rc
    out=$("$tool" "$@" 2>&1); rc=$?
    [ $rc -ne 0 ] || fail "new-product $* succeeded"
    [[ $out == *"$word"* ]] || fail "new-product $*: message '$out' does not say '$word'"
}
refuse "not a valid product name" 9lives
refuse "not a valid product name" "two words"
refuse "not a valid product name" "../escape"
refuse "not a valid product name" "a-b"
refuse "program the project has already" panelprog
refuse "program the project has already" example
refuse "--from takes" Good --from nothing
refuse "usage" 
refuse "author" Good --author 'x"; system("rm'
[ -z "$(ls -A "$work/products")" ] || fail "a refused call left $(ls -A "$work/products")"

# From the empty program: program, hooks, limit table, first test, its CMakeLists.
"$tool" Alpha --author "Test Engineer" >/dev/null || fail "new-product Alpha failed"
p=$work/products/Alpha
for f in Alpha_program.cpp Alpha_hooks.cpp Alpha_limits.h tests/Alpha_test.cpp CMakeLists.txt; do
    [ -f "$p/$f" ] || fail "products/Alpha/$f missing"
done
grep -q 'char Project\[\] = "Alpha";' "$p/Alpha_program.cpp" || fail "Alpha's project record"
grep -q 'char Author\[\] = "Test Engineer";' "$p/Alpha_program.cpp" || fail "Alpha's author"
grep -q 'station_add_product(Alpha ' "$p/CMakeLists.txt" || fail "Alpha is not registered"
! grep -rq '@NAME@\|@AUTHOR@\|@DATE@' "$p" || fail "a placeholder is left in products/Alpha"
refuse "exists already" Alpha

# From the product: every file, includes beside the file, the model set under the new name.
"$tool" Beta --from panelprog >/dev/null || fail "new-product Beta --from panelprog failed"
p=$work/products/Beta
for f in Beta.h names.cpp optical_test.cpp sim/models.cpp sim/panel.h tests/Beta_test.cpp; do
    [ -f "$p/$f" ] || fail "products/Beta/$f missing"
done
! grep -rq '#include "panelprog/' "$p" || fail "products/Beta still includes panelprog's files"
grep -q 'register_model_set({"Beta"' "$p/sim/models.cpp" || fail "Beta's models are not registered as Beta"
grep -q 'char Project\[\] = "Beta";' "$p/names.cpp" || fail "Beta's project record"
grep -q 'MODELS' "$p/CMakeLists.txt" || fail "Beta's models are not in its CMakeLists"

if [ $failures -gt 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "new-product: all checks passed"
