#!/usr/bin/env bash
# Lays out the demo station root that `make run` starts station-sim on, and writes the
# how-to text that station-sim shows once the station is up. Files already there are kept,
# so what a host changed in a session (station information, uploads) survives a restart.
#
#   demo_root.sh RUN_DIR PATGEN STATION_SIM STATIONCTL [VQSNOTIFY [WEB]]
# WEB is station-sim's --web address ([HOST:]PORT), for the front panel's line.
# DEMO_LIMITS (environment): the product's limits file, put into the demo project as
# limits.csv each time (it follows the program that was built).
set -euo pipefail
run_dir=$1 patgen=$2 station_sim=$3 stationctl=$4 vqsnotify=${5:-vqsnotify} web=${6:-}
root=$run_dir/root
project=Demo
display=pattern

mkdir -p "$root/usr/vqs" "$root/usr/projects/$project/$display"

if [ ! -f "$root/usr/vqs/vqs.inf" ]; then
    cat > "$root/usr/vqs/vqs.inf" <<'INF'
# Station information file of the simulated demo station
[currentproject]	=	Demo	# the project loaded at start
[main12nc]	=	9322 000 00001	
[mainserial]	=	SIM-0001	
[maincaldate]	=	20261218	
[jig12nc]	=	9322 000 00002	
INF
fi

if [ ! -f "$root/usr/vqs/calibration.inf" ]; then
    # The board's nominal scales: readings and settings in volts; the jig's rows pass values
    # through unchanged, with no correction.
    "$station_sim" calibration > "$root/usr/vqs/calibration.inf.new"
    mv "$root/usr/vqs/calibration.inf.new" "$root/usr/vqs/calibration.inf"
fi

if [ ! -f "$root/usr/projects/$project/demo.inf" ]; then
    cat > "$root/usr/projects/$project/demo.inf" <<'INF'
# Project information file of the demo project
[remark]	=	simulated demo board	
INF
fi

# The pictures the product's optical test shows, and a few more; each one that is missing is
# made (pattern name, then the file it gives).
missing=()
for pair in flicker_dot_186:186 white:white black:black red:red green:green blue:bule \
            color_bar_v:color_bar_v border_cross:border_cross chess_8:chess_8; do
    [ -f "$root/usr/projects/$project/$display/800x480_${pair#*:}.bmp" ] || missing+=("${pair%%:*}")
done
if [ ${#missing[@]} -gt 0 ]; then
    "$patgen" -o "$root/usr/projects/$project/$display" "${missing[@]}"
fi

limits_note=""
if [ -n "${DEMO_LIMITS:-}" ]; then
    cp "$DEMO_LIMITS" "$root/usr/projects/$project/limits.csv.new"
    mv "$root/usr/projects/$project/limits.csv.new" "$root/usr/projects/$project/limits.csv"
    limits_note="                     (float tests take their limits from the project's limits.csv)
"
fi

# stationctl and "station-sim ctl" look in build/run by default; another RUN_DIR needs its
# sockets named.
ctl_opts="" host_opts=""
if [ "$run_dir" != build/run ]; then
    ctl_opts=" -c $run_dir/operator.sock"
    host_opts=" -s $run_dir/usb0.sock --data-socket $run_dir/usb1.sock"
fi
ctl="$station_sim ctl$ctl_opts"
front_panel=""
if [ -n "$web" ]; then
    case $web in
        *:*) web_host=${web%:*} web_port=${web##*:} ;;
        *) web_host=127.0.0.1 web_port=$web ;;
    esac
    [ "$web_host" = 0.0.0.0 ] && web_host=127.0.0.1
    front_panel="   Front panel:      http://$web_host:$web_port/   (open it in a browser)
"
fi

cat > "$run_dir/howto.txt" <<TXT

=====================================================================================
 The station runs on the simulated board (real time). From another shell, in this folder:

$front_panel   Host command:     $stationctl$host_opts send version
                     $stationctl$host_opts                   (interactive; every frame shown)
   Terminal:         picocom -b 115200 --echo --omap crlf --imap lfcrlf $run_dir/ttyS1
                     (lines must end in a line feed; quit picocom with Ctrl-A Ctrl-X)
   Press START:      $ctl press start      (the optical test begins)
                     $ctl press start 1500 (held 1.5 s: the flicker loop looks at START
                     once per reading; then the colours, and "*vqs#status!PASS")
   Record the runs:  $stationctl$host_opts datalog --csv runs.csv --json runs.jsonl
$limits_note                     (type or scan a module's serial before START)
   Another part:     $ctl model panel=dim      ($ctl model panel=good seed=2: a new lot)
   Notifications:    $vqsnotify $run_dir/ttyS1
   See the display:  $ctl screen
   Lamps, keys:      $ctl lamps      $ctl keys
   Quit:             $ctl quit     (Key_Opt0 on; or Ctrl-C here)
   Screenshot:       $ctl screenshot panel.png

 Station root: $root   Console of the station: this window.
=====================================================================================

TXT
