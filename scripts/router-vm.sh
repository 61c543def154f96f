#!/usr/bin/env bash
# The router as a virtual machine: QEMU's versatilepb (an ARM926EJ-S, the
# router's core) with a real Linux 6.1 kernel, the root file system as UBIFS
# on the NOR flash (kept in a file across boots), nandsim's NAND, and the
# router binaries as shipped (sim/router-vm/). Installs and builds what is
# missing first; the kernel's first build takes some 20 minutes on 2 cores
# and is cached outside the clone.
#
#   scripts/router-vm.sh [--tmp ram|ubifs] [--out DIR]
#       one upgrade on the virtual router: what the guest says of its CPU,
#       flash and mounts, the ending, the upgrade log, the commands run, the
#       syslog, what the device's programs saw and what changed on flash
#   scripts/router-vm.sh --cuts N --seed S [--tmp ram|ubifs] [--out DIR]
#       N power cuts (SIGKILL to QEMU) at seeded random moments of the same
#       upgrade, each on a fresh copy of the device: a row per cut, then
#       "router-vm: P passed, F failed"; with --devsim, each cut after a
#       working-log line is made in devsim too (the same router binary under
#       its emulator, --state and --power-cut line:N) and every difference in
#       what survived is shown under the row
#   scripts/router-vm.sh --audit [--out DIR]
#       the system-call audit on the guest's kernel (strace in the guest)
#
# Exit status: 0 when the upgrade succeeded (every cut passed), 1 otherwise,
# 2 on misuse.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vm=$root/sim/router-vm
. "$vm/report.sh"

usage() { sed -n '2,22s/^# \{0,1\}//p' "$0"; }
cuts='' seed='' tmp=ram out='' mode=demo devsim=no
while (($#)); do
  case $1 in
    --cuts) cuts=$2; mode=cuts; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --tmp) tmp=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --audit) mode=audit; shift ;;
    --devsim) devsim=yes; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
case $tmp in ram | ubifs) ;; *) usage >&2; exit 2 ;; esac
if [ "$mode" = cuts ]; then
  [[ $cuts =~ ^[0-9]+$ && $seed =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }
fi
out=${out:-$root/build/router-vm/$mode-$tmp}
work=$root/build/router-vm/prepared
mkdir -p "$out"

echo "preparing the virtual router (sim/router-vm/prepare.sh)..."
"$vm/prepare.sh" "$work"
kernel=$(cat "$work/kernel")
boot() { # OUT FLASH JOB [BOOT-OPTION...]
  local dir=$1 flash=$2 job=$3
  shift 3
  "$vm/boot.sh" --kernel "$kernel" --guest "$work/guest" --flash "$flash" --out "$dir" \
    --tmp "$tmp" "$@" "$job"
}
installed=$work/install/data

# The history the device starts with: the stored upgrade log of the first boot.
history_lines() { content "$installed" installed /var/log/upgrade_log; }

# --- one upgrade ------------------------------------------------------------
# Runs the upgrade boot and the report boot after it, on a copy of the device.
upgrade_once() { # DIR [no-report]
  local dir=$1
  mkdir -p "$dir"
  cp "$work/device.flash" "$dir/flash"
  boot "$dir/upgrade" "$dir/flash" upgrade --container "$work/container.ud"
  [ "${2:-}" = no-report ] || boot "$dir/report" "$dir/flash" report --listing
}

print_upgrade() { # DIR
  local dir=$1 console=$1/upgrade/console data=$1/report/data count
  h() { printf '\n== %s\n' "$1"; }
  h "The virtual router, from inside"
  sed -n 's/^router-vm: cpu /  CPU: /p; s/^router-vm: kernel /  kernel: Linux /p' "$console"
  echo "  /proc/mtd:"
  sed -n 's/^router-vm: mtd /    /p' "$console"
  echo "  mounts:"
  sed -n 's/^router-vm: mount /    /p' "$console"
  h "Ending"
  count=$(sed -n 's/^router-vm: watchdog count \([0-9]*\) ms$/\1/p' "$console" | tail -n 1)
  case $(cat "$dir/upgrade/ending") in
    reset) echo "the watchdog reset the board ${count:-?} ms after the upgrader set it (QEMU exited on the kernel's restart)" ;;
    halt) echo "no reset came: $(sed -n 's/^router-vm: upgrader exit /the upgrader exited with status /p' "$console")" ;;
    *) echo "the boot ended: $(cat "$dir/upgrade/ending")" ;;
  esac
  h "Upgrade log of this run"
  content "$data" survived /var/log/upgrade_log |
    awk '/ - Upg: V0.1.0: Beginning upgrade$/ { n = NR } { line[NR] = $0 }
         END { for (i = n; i <= NR; i++) print "  " line[i] }'
  echo "  ($(content "$data" survived /var/log/upgrade_log | grep -c ' - Upg: V0.1.0: Beginning upgrade$') runs in /var/log/upgrade_log)"
  h "Commands run (the recording systemctl)"
  console_lines "$console" command | sed 's/^/  /'
  h "Syslog"
  console_lines "$console" syslog | sed 's/^/  /'
  h "What the device's programs saw"
  console_lines "$console" event |
    awk '/ ended by signal 9$/ { if (!at) at = ++n; killed = killed " " $1; next }
         { line[++n] = $0 }
         END { for (i = 1; i <= n; i++) print (i == at ? "  killed with SIGKILL:" killed : "  " line[i]) }' |
    fold -s -w 100
  section "$data" survived post | sed -n 's/^program /  auto-start program at /p'
  h "What changed on flash"
  echo "  files of the root (UBIFS), from the device's first boot to the boot after the run:"
  changes <(section "$installed" installed files) <(section "$data" survived files) | sed 's/^/    /'
  echo "  MTD partitions (MD5 before, after):"
  join <(section "$installed" installed mtd | sort) <(section "$data" survived mtd | sort) |
    awk '{ printf "    %-6s %-14s %s\n", $1, $2, ($3 == $5 ? "unchanged" : "changed") }'
  echo "    (nandsim's NAND starts empty at every boot; the NOR partitions are kept)"
}

# --- the checks after a cut ------------------------------------------------
untorn() { # TEXTS-FILE: stdin's lines after the history are whole lines of a run
  local texts=$1
  awk -v texts="$texts" '
    BEGIN { while ((getline t < texts) > 0) ok[t] = 1 }
    $0 == "" { next }
    { text = $0
      if (!sub(/^[0-9][0-9][0-9][0-9][0-9][0-9]?[0-9]?[0-9]? [0-9][0-9]:[0-9][0-9]:[0-9][0-9] - /, "", text)) { bad = 1; exit }
      if (index(text, "Upg: earlier upgrade interrupted; it began ") == 1) next
      sub(/^FreeSpace: [0-9]+$/, "FreeSpace: N", text)
      if (!(text in ok)) { bad = 1; exit } }
    END { exit bad }'
}
starts_with_history() { # FILE
  local n
  n=$(history_lines | wc -l)
  [ "$(head -n "$n" "$1")" = "$(history_lines)" ]
}

# One cut: the cut boot, then the boot after it (recovery, snapshot, the next
# run). Prints the row; returns 1 when a check failed.
cut_once() { # DIR WHEN TEXTS
  local dir=$1 when=$2 texts=$3 ending kept stored flash_ok=no recover_ok=no next_ok=no
  local had_marker has_marker upgraded next version interruptions history_kept=no
  mkdir -p "$dir"
  cp "$work/device.flash" "$dir/flash"
  boot "$dir/cut" "$dir/flash" upgrade --container "$work/container.ud" --cut "$when" || true
  boot "$dir/after" "$dir/flash" after --container "$work/container.ud" || true
  ending=$(cat "$dir/cut/ending")
  local data=$dir/after/data
  content "$data" survived /var/log/upgrade_log >"$dir/stored"
  content "$data" survived /var/log/upgrade_log.kept >"$dir/kept"
  if section "$data" survived post | grep -q '^kept '; then history_kept=yes; fi
  # Right after the cut: the history whole, kept aside or stored.
  if [ "$history_kept" = yes ]; then
    [ "$(cat "$dir/kept")" = "$(history_lines)" ] &&
      { [ ! -s "$dir/stored" ] || starts_with_history "$dir/stored"; } && flash_ok=yes
  else
    starts_with_history "$dir/stored" && tail -n +"$(($(history_lines | wc -l) + 1))" "$dir/stored" | untorn "$texts" &&
      flash_ok=yes
  fi
  # After the start-up's recovery.
  content "$data" recovered /var/log/upgrade_log >"$dir/recovered"
  had_marker=$(section "$data" survived post | grep -c '^marker ' || true)
  has_marker=$(section "$data" recovered post | grep -c '^marker ' || true)
  interruptions=$(grep -c ' - Upg: earlier upgrade interrupted; it began ' "$dir/recovered" || true)
  if starts_with_history "$dir/recovered" &&
    tail -n +"$(($(history_lines | wc -l) + 1))" "$dir/recovered" | untorn "$texts" &&
    ! section "$data" recovered post | grep -q '^kept ' &&
    [ "$(section "$data" recovered post | grep -c -E '^program (/sbin/zel_monitor|/usr/sbin/zelsshd|/sbin/nvlogger)$')" = 3 ] &&
    [ "$(section "$data" recovered running | grep -c -E ' (zel_monitor|zelsshd|nvlogger)$')" = 3 ] &&
    [ "$had_marker" = "$has_marker" ] &&
    [ "$interruptions" = "$([ "$history_kept" = yes ] && echo 1 || echo 0)" ]; then
    recover_ok=yes
  fi
  # The next run: as on a fresh device, or refused when the cut run's
  # validator had already installed the new release.
  version=$(section "$data" recovered post | sed -n 's/^version //p')
  upgraded=no
  [ "$version" = 2.0.1.4 ] && upgraded=yes
  next=$(console_lines "$dir/after/console" log run | last_run | unstamped)
  if [ "$(cat "$dir/after/ending")" = reset ]; then
    if [ "$upgraded" = yes ]; then
      [ "$next" = "$(printf '%s\n%s' 'Upg: V0.1.0: Beginning upgrade' 'Upgrade Error: Modem is not running valid origin version')" ] && next_ok=yes
    else
      [ "$next" = "$(cat "$texts.run")" ] && next_ok=yes
    fi
  fi
  printf '%-12s | %-9s | %-16s | %-13s | %s\n' "$when" \
    "$([ "$ending" = cut ] && echo "power cut" || echo "no cut")" \
    "$([ "$flash_ok" = yes ] && { [ "$history_kept" = yes ] && echo "kept aside" || echo "stored"; } || echo BROKEN)" \
    "$([ "$recover_ok" = yes ] && echo restored || echo BROKEN)" \
    "$([ "$next_ok" = yes ] && { [ "$upgraded" = yes ] && echo "origin refused (upgraded)" || echo success; } || echo BROKEN)"
  [ "$flash_ok$recover_ok$next_ok" = yesyesyes ]
}

# --- the same cut in devsim -------------------------------------------------
devsim_prepare() { # DIR: a device after its first boot, kept in DIR/pristine
  local dir=$1
  cmake --build "$root/build/normal" -j 2 --target zel_host_programs >"$dir/build-devsim.log" 2>&1 ||
    { echo "router-vm: devsim did not build, see $dir/build-devsim.log" >&2; return 1; }
  rm -rf "$dir/pristine"
  ZEL_SCENARIOS=$root/sim/scenarios ZEL_COMPANION=$root/build/normal/sim/scenarios/zel-companion \
    ZEL_CONTAINER='' "$root/build/normal/sim/devsim" --quiet --setup "$root/sim/scenarios/upgrade.sh" \
    --out "$dir/install" --state "$dir/pristine" -- true >"$dir/install.console" 2>&1
}
# Cuts the same run in devsim at the same working-log line; prints the facts
# of what survived (guest/facts on the kept state). devsim's root shows the
# free space the virtual router measured (vm_free): with this machine's, the
# run would take the other road (no compression, a second remount line) and
# its lines would not match.
devsim_cut() { # DIR LINE
  local dir=$1 line=$2
  rm -rf "$dir/state"
  cp -a "$devsim_dir/pristine" "$dir/state"
  ZEL_UPGRADER_EMULATOR=$(cat "$root/build/router/target-emulator") \
    "$root/sim/scenarios/run-scenario.sh" --build "$root/build/normal" --upgrader-build "$root/build/router" \
    --out "$dir/devsim" upgrade.sh --state "$dir/state" --power-cut "line:$line" --free "$vm_free" \
    >/dev/null 2>&1 || return 1
  sh "$vm/guest/facts" "$dir/state/upper"
}

# --- the system-call audit on the guest's kernel -----------------------------
# The upgrader's calls from an audit boot's strace log (its process is the
# first the log names; a child's calls before its execve are left out), in
# the form check-router-syscalls.sh reads ("PID call(...)").
upgrader_calls() { # DATA
  sed -n '/^=== strace$/,$ { /^=== strace$/d; s/^\([0-9]*\)  */\1 /; p; }' "$1" | awk 'NR == 1 { pid = $1 } $1 == pid'
}
audit() {
  local newer plain=$out/plain enosys=$out/enosys call status=0
  newer=$(awk '!/^[[:space:]]*(#|$)/ && $1 != "abi-tag" { print $1 }' "$root/scripts/router-syscalls.allow" | paste -sd, -)
  cp "$work/device.flash" "$out/flash.plain"
  cp "$work/device.flash" "$out/flash.enosys"
  boot "$plain" "$out/flash.plain" audit --container "$work/container.ud" --unarmed --timeout 600
  boot "$enosys" "$out/flash.enosys" audit --container "$work/container.ud" --unarmed --timeout 600 \
    --inject "$newer"
  upgrader_calls "$plain/data" >"$plain/syscalls"
  upgrader_calls "$enosys/data" >"$enosys/syscalls"
  printf '\n== The audit of the calls the upgrader made on Linux %s (ARM)\n' \
    "$(sed -n 's/^router-vm: kernel //p' "$plain/console" | head -n 1)"
  "$root/scripts/check-router-syscalls.sh" "$plain/syscalls" 2>&1 | sed 's/^/  /' || status=1
  printf '\n== What the kernel answered to the calls newer than Linux 2.6.35\n'
  # statx is not stopped at under strace (guest/init): the cleanup makes it
  # some 100,000 times.
  newer=${newer/statx,/}
  newer=${newer/,statx/}
  for call in ${newer//,/ }; do
    printf '  %-17s %s calls; the first: %s\n' "$call" "$(grep -c "^[0-9]* $call(" "$plain/syscalls" || true)" \
      "$(grep -m 1 "^[0-9]* $call(" "$plain/syscalls" | sed 's/.*) *= */= /' || true)"
  done
  printf '\n== The same run with ENOSYS for those calls (as Linux 2.6.35 answers them)\n'
  for call in ${newer//,/ }; do
    printf '  %-17s %s refused; the call after the first: %s\n' "$call" \
      "$(grep -c "^[0-9]* $call(.*(INJECTED)" "$enosys/syscalls" || true)" \
      "$(awk -v c="$call" 'found { sub(/^[0-9]+ /, ""); print; exit } $0 ~ "^[0-9]+ " c "\\(.*INJECTED" { found = 1 }' "$enosys/syscalls" | cut -c1-90)"
  done
  echo "  the run's last working-log lines:"
  console_lines "$enosys/console" log run | tail -n 3 | sed 's/^/    /'
  console_lines "$enosys/console" log run | grep -q ' - Successful firmware upgrade$' || status=1
  return $status
}

case $mode in
  audit)
    echo "the system-call audit on the virtual router..."
    audit
    ;;
  demo)
    echo "running one upgrade on the virtual router..."
    status=0
    upgrade_once "$out" || status=1
    print_upgrade "$out"
    echo
    echo "report files: $out"
    grep -q ' - Successful firmware upgrade$' <(content "$out/report/data" survived /var/log/upgrade_log) || status=1
    exit $status
    ;;
  cuts)
    echo "the uncut run (the cut points come from it)..."
    upgrade_once "$out/reference" no-report
    reference=$out/reference/upgrade/console
    console_lines "$reference" log run | last_run | sed -E 's/^[0-9]{5,8} [0-9:]{8} - //' >"$out/texts.run.raw"
    console_lines "$reference" log run | last_run | unstamped >"$out/texts.run"
    sort -u "$out/texts.run" >"$out/texts"
    # Log cuts fall on any line of the working log: the history it took over,
    # then the run's own.
    lines=$(console_lines "$reference" log run | wc -l)
    [ "$(cat "$out/reference/upgrade/ending")" = reset ] && [ "$lines" -gt 5 ] ||
      { echo "router-vm: the uncut run did not end in a reset after its log; see $reference" >&2; exit 1; }
    # The run's length from the upgrader's start to the reset, in tenths of
    # a second: time cuts fall anywhere in it.
    run_tenths=$(awk -v s="$(cat "$out/reference/upgrade/run-seconds")" 'BEGIN { printf "%d", s * 10 }')
    if [ "$devsim" = yes ]; then
      devsim_dir=$out/devsim
      mkdir -p "$devsim_dir"
      devsim_prepare "$devsim_dir"
      differences=0 compared=0
    fi
    history=$(history_lines | wc -l)
    vm_free=$(sed -n 's/^FreeSpace: //p' "$out/texts.run.raw" | head -n 1)
    RANDOM=$seed
    passed=0 failed=0
    printf '%-12s | %-9s | %-16s | %-13s | %s\n' "cut" "ending" "history on flash" "after boot" "next run"
    for ((i = 1; i <= cuts; i++)); do
      # With --devsim, cuts after the run's own working-log lines only: those
      # are the points devsim can cut at too.
      if [ "$devsim" = yes ]; then
        when=log:$((history + RANDOM % (lines - history) + 1))
      elif ((RANDOM % 2)); then
        when=log:$((RANDOM % lines + 1))
      else
        when=time:$((RANDOM % run_tenths / 10)).$((RANDOM % 10))
      fi
      if cut_once "$out/cut-$i" "$when" "$out/texts"; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
      fi
      if [ "$devsim" = yes ] && [[ $when == log:* ]] && ((${when#log:} > history)); then
        compared=$((compared + 1))
        section "$out/cut-$i/after/data" survived facts >"$out/cut-$i/facts.vm"
        # devsim counts the run's own lines; the history reaches the working
        # log without a write of the run's.
        if devsim_cut "$out/cut-$i" "$((${when#log:} - history))" >"$out/cut-$i/facts.devsim"; then
          if ! cmp -s "$out/cut-$i/facts.vm" "$out/cut-$i/facts.devsim"; then
            differences=$((differences + 1))
            awk 'NR == FNR { vm[$1] = substr($0, length($1) + 2); next }
                 vm[$1] != substr($0, length($1) + 2) { print "    devsim differs: " $1 ": virtual router " vm[$1] ", devsim " substr($0, length($1) + 2) }' \
              "$out/cut-$i/facts.vm" "$out/cut-$i/facts.devsim"
          fi
        else
          echo "    devsim: the same cut did not run (see $out/cut-$i/devsim)"
        fi
      fi
    done
    echo "(QEMU's NOR flash erases and programs each block at once: a cut never tears an erase or a write)"
    [ "$devsim" = no ] || echo "devsim: $compared cuts compared, $differences with differences"
    echo "router-vm: $passed passed, $failed failed"
    [ "$failed" = 0 ]
    ;;
esac
