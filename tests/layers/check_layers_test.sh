#!/bin/bash
# The layer checker on a small tree, one case a line: the including file, what it
# includes, and whether the checker must accept it. A refused include must be reported
# with its file and line.
set -u
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree"/{platform/sim/include/platform,hw,drv,storage,link,testapi/include,pattern,command,core,sim,examples/p,panelprog/sim,tools,tests}
for header in platform/platform.h platform/sim/include/platform/registers.h hw/fpga_map.h \
              drv/drv.h storage/paths.h link/command_link.h testapi/station_state.h \
              testapi/include/test_api.h pattern/selection.h command/executor.h \
              core/station_main.h sim/board.h; do
    echo '#pragma once' >"$tree/$header"
done

#  file                     include                    verdict
cases='
drv/a.cpp                   drv/drv.h                  accept
drv/a.cpp                   platform/registers.h       accept
drv/a.cpp                   hw/fpga_map.h              accept
drv/a.cpp                   testapi/station_state.h    refuse
drv/a.cpp                   core/station_main.h        refuse
drv/a.cpp                   sim/board.h                refuse
storage/a.cpp               platform/platform.h        accept
storage/a.cpp               link/command_link.h        refuse
link/a.cpp                  platform/platform.h        refuse
link/a.cpp                  platform/registers.h       refuse
testapi/a.cpp               link/command_link.h        accept
testapi/a.cpp               testapi/station_state.h    accept
testapi/a.cpp               test_api.h                 accept
testapi/a.cpp               command/executor.h         refuse
testapi/a.cpp               core/station_main.h        refuse
testapi/a.cpp               core/missing.h             refuse
pattern/a.cpp               testapi/station_state.h    accept
pattern/a.cpp               core/station_main.h        refuse
command/a.cpp               pattern/selection.h        accept
core/a.cpp                  command/executor.h         accept
sim/a.cpp                   hw/fpga_map.h              accept
sim/a.cpp                   drv/drv.h                  refuse
platform/sim/a.cpp          sim/board.h                accept
examples/p/a.cpp            test_api.h                 accept
examples/p/a.cpp            testapi/station_state.h    refuse
examples/p/a.cpp            drv/drv.h                  refuse
panelprog/a.cpp             test_api.h                 accept
panelprog/a.cpp             sim/board.h                refuse
panelprog/sim/a.cpp         sim/board.h                accept
panelprog/sim/a.cpp         drv/drv.h                  refuse
tools/a.cpp                 core/station_main.h        accept
tests/a.cpp                 drv/drv.h                  accept
'

failed=0
while read -r file include verdict; do
    [ -z "$file" ] && continue
    # The include on line 3, so that the reported line is checked too.
    printf '// a source\n#include <cstdint>\n#include "%s"\n' "$include" >"$tree/$file"
    output=$(bash "$checker" "$tree" 2>&1)
    status=$?
    rm "$tree/$file"
    if [ "$verdict" = accept ] && [ "$status" -ne 0 ]; then
        echo "FAIL: $file including $include was refused: $output"
        failed=1
    elif [ "$verdict" = refuse ]; then
        if [ "$status" -ne 1 ]; then
            echo "FAIL: $file including $include was accepted (status $status)"
            failed=1
        elif [[ $output != *"$file:3: includes \"$include\""*"may include only"* ]]; then
            echo "FAIL: $file including $include: the report does not name file, line and rule: $output"
            failed=1
        fi
    fi
done <<<"$cases"
[ "$failed" = 0 ] && echo "every case as expected"
exit "$failed"
