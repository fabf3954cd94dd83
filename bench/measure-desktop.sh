#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the desktop program as a user starts it: on a private X server (Xvfb) with a private
# D-Bus session, private settings and twelve eD2k servers on loopback. For each run it prints
# the time from start until the X server mapped the main window, the proportional and resident
# memory (PSS, RSS) of the whole process tree and its thread count 10 s after start, and the CPU
# it used while idle over the next 60 s, in percent of one core: as the scheduler counts it
# exactly, and as clock ticks sample it (what top and ps show); then the median of every figure.
#
#   bench/measure-desktop.sh [--build DIR] [--program PATH] [--runs N] [--idle-seconds S]
#                            [--env NAME=VALUE]...
#
# DIR is a configured and built tree (default build/release); PATH a quillon to run instead of
# DIR's (an installed one, say /usr/lib/quillon/quillon); --env adds to the program's otherwise
# clean environment. Needs Xvfb and dbus-daemon.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build/release
program=
runs=7
idle_seconds=60
settle_seconds=10
extra_env=()
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --program) program=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --idle-seconds) idle_seconds=$2; shift 2 ;;
        --env) extra_env+=("$2"); shift 2 ;;
        *) echo "measure-desktop: unknown option $1" >&2; exit 2 ;;
    esac
done
program=${program:-$build/app/quillon}
for tool in "$build/bench/loopback_servers" "$build/bench/map_timer" "$program"; do
    [ -x "$tool" ] || { echo "measure-desktop: $tool is missing; build first" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "measure-desktop: Xvfb is not installed" >&2; exit 2; }

clock_ticks=$(getconf CLK_TCK)

# The process and all its descendants.
tree() {
    local pids=$1 frontier=$1 next
    while [ -n "$frontier" ]; do
        next=
        for p in $frontier; do
            for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do next="$next $c"; done
        done
        pids="$pids $next"
        frontier=$next
    done
    echo "$pids"
}

# "<pss KiB> <rss KiB> <threads>" summed over the tree.
memory_of_tree() {
    local pss=0 rss=0 threads=0
    for p in $(tree "$1"); do
        [ -r /proc/"$p"/smaps_rollup ] || continue
        pss=$((pss + $(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup)))
        rss=$((rss + $(awk '/^Rss:/ {print $2}' /proc/"$p"/smaps_rollup)))
        threads=$((threads + $(awk '/^Threads:/ {print $2}' /proc/"$p"/status)))
    done
    echo "$pss $rss $threads"
}

# Nanoseconds on a CPU, summed over every thread of the tree: the scheduler's own count
# (schedstat), exact even for threads that wake for a few microseconds at a time.
cpu_ns_of_tree() {
    local total=0
    for p in $(tree "$1"); do
        for t in /proc/"$p"/task/*/schedstat; do
            [ -r "$t" ] && total=$((total + $(cut -d' ' -f1 "$t")))
        done
    done
    echo "$total"
}

# User plus system CPU ticks of the tree (fields 14 and 15 of stat; the name may hold spaces).
# These are sampled at each clock tick, so short wake-ups that happen to meet a tick count a
# whole tick: the figure top and ps show.
cpu_ticks_of_tree() {
    local total=0
    for p in $(tree "$1"); do
        [ -r /proc/"$p"/stat ] || continue
        total=$((total + $(sed 's/^.*) //' /proc/"$p"/stat | awk '{print $12 + $13}')))
    done
    echo "$total"
}

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

one_run() {
    local work=$1
    mkdir -p "$work/home/.config/Lorvane" "$work/runtime"
    chmod 700 "$work/runtime"

    Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
    local xvfb=$!
    for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
    local display
    display=$(cat "$work/display")
    [ -n "$display" ] || { echo "measure-desktop: Xvfb did not start" >&2; return 1; }

    # A session bus of its own, as a desktop session has.
    local bus_address bus_pid
    { read -r bus_address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 \
        --print-pid=1)

    "$build/bench/loopback_servers" --count 12 --server-met "$work/home/.config/Lorvane/server.met" \
        >"$work/servers.out" 2>&1 &
    local servers=$!
    for _ in $(seq 200); do grep -q ready "$work/servers.out" 2>/dev/null && break; sleep 0.05; done

    # To a file, not a pipe: the program keeps map_timer's output open for as long as it runs.
    (cd "$work" && env -i PATH="$PATH" HOME="$work/home" \
        XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
        DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS="$bus_address" LANG=C.UTF-8 "${extra_env[@]}" \
        "$build/bench/map_timer" "$program" >"$work/mapped" 2>"$work/quillon.log") || true
    local pid mapped
    read -r pid mapped <"$work/mapped"
    sleep "$settle_seconds"
    local pss rss threads
    read -r pss rss threads < <(memory_of_tree "$pid")
    local ticks_before ns_before ticks_after ns_after
    ticks_before=$(cpu_ticks_of_tree "$pid")
    ns_before=$(cpu_ns_of_tree "$pid")
    sleep "$idle_seconds"
    ticks_after=$(cpu_ticks_of_tree "$pid")
    ns_after=$(cpu_ns_of_tree "$pid")
    local idle idle_ticks
    idle=$(awk -v n=$((ns_after - ns_before)) -v s="$idle_seconds" \
        'BEGIN {printf "%.3f", 100 * n / 1e9 / s}')
    idle_ticks=$(awk -v t=$((ticks_after - ticks_before)) -v hz="$clock_ticks" -v s="$idle_seconds" \
        'BEGIN {printf "%.3f", 100 * t / hz / s}')
    printf '%-8s %8s %8s %8s %8s %9s %9s\n' "$2" "$mapped" "$(mib "$pss")" "$(mib "$rss")" \
        "$threads" "$idle" "$idle_ticks"
    echo "$mapped $pss $rss $threads $idle $idle_ticks" >>"$scratch/figures"

    kill $(tree "$pid") "$servers" "$bus_pid" 2>/dev/null || true
    wait "$servers" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
}

mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

scratch=$(mktemp -d)
trap 'pkill -P $$ 2>/dev/null || true; rm -rf "$scratch"' EXIT
echo "program: $program"
printf '%-8s %8s %8s %8s %8s %9s %9s\n' run "mapped/s" "PSS/MiB" "RSS/MiB" threads "idle CPU%" \
    "(ticks)"
for run in $(seq "$runs"); do
    one_run "$scratch/run$run" "$run"
done
figures=$scratch/figures
median_of() { awk -v c="$1" '{print $c}' "$figures" | median; }
printf '%-8s %8s %8s %8s %8s %9s %9s\n' median "$(median_of 1)" "$(mib "$(median_of 2)")" \
    "$(mib "$(median_of 3)")" "$(median_of 4)" "$(median_of 5)" "$(median_of 6)"
