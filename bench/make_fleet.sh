#!/usr/bin/env bash
# A fleet of upgrade logs as the routers send them back, for the benchmark
# and for trying upgrade-log out: LOGS files of about BYTES each in a tree of
# sites of 100 routers, each log a history of mixed runs (upgrades, validator
# failures, rejected containers, missing uploads, origin refusals and runs
# cut short), releases 2.0.1.2 to 2.0.1.4 from October to December 2026.
#   bench/make_fleet.sh LOGS DIR [BYTES]      (BYTES: 50000 by default)
set -euo pipefail
logs=${1:?usage: make_fleet.sh LOGS DIR [BYTES]}
out=${2:?usage: make_fleet.sh LOGS DIR [BYTES]}
bytes=${3:-50000}
# Each run as the upgrader logs it; the kinds rotate from log to log.
awk -v files="$logs" -v out="$out" -v bytes="$bytes" '
function stamp(month, day, t) {
  return sprintf("2026%02d%d %02d:%02d:%02d - ", month, day, 8 + int(t / 3600) % 16, int(t / 60) % 60, t % 60)
}
function line(text) { block = block stamp(month, day, t) text "\n"; t += 1 + (t % 3) }
function cleanup() {
  line("Running cleanup to allow for upgrade"); line("Beginning file system cleanup")
  line("FreeSpace: 104857600"); line("Required free space: 157286400")
  line("Clearing unused static files"); line("FreeSpace: 115343360")
  line("Clearing unused kernel modules"); line("FreeSpace: 136314880")
  line("Clearing logs files"); t += 5 + (t * 7) % 40; line("Enough space created after clearing old logs")
  line("FreeSpace: 167772160"); line("Required: 157286400")
}
function header() {
  release = "2.0.1." (month - 8); id = "2010" (month - 8)
  line("Version 2"); line("Upgrade Name: ZEL " release " upgrade"); line("Release Name: " release)
  line("File Date: 2026" month "01"); line("Upgrade ID: " id); line("Upgrade file size 23067904")
}
BEGIN {
  kinds = split("success validator rejected no-upload success origin interrupted success", kind, " ")
  for (i = 0; i < files; i++) {
    if (i % 100 == 0) { dir = out "/site" int(i / 100); system("mkdir -p " dir) }
    file = dir "/router" i
    size = 0
    for (run = 0; size < bytes; run++) {
      block = ""; t = (i * 7 + run * 3600) % 50000
      # A run every day and a half or so, from 1 October to 31 December.
      when = int(i % 5 + run * 3 / 2); if (when > 91) when = 91
      if (when < 31) { month = 10; day = when + 1 } else if (when < 61) { month = 11; day = when - 30 } else { month = 12; day = when - 60 }
      k = kind[(i + run) % kinds + 1]
      line("Upg: V0.1.0: Beginning upgrade")
      if (k == "origin") { line("Upgrade Error: Modem is not running valid origin version") }
      else {
        cleanup()
        if (k == "no-upload") { line("Unable to locate upgrade file in ramdisk"); line("Unable to locate upgrade file") }
        else if (k != "interrupted") {
          header()
          if (k == "rejected") line("Unable to parse file: Inner header MD5 check failed")
          else {
            line("Remounted FS as non compression"); t += 20 + (t * 3) % 30
            line("Remounted FS as zlib compression"); t += 45 + (t * 5) % 60
            line(k == "success" ? "Successful firmware upgrade\n" : "Unsuccessful firmware upgrade\n")
          }
        }
      }
      printf "%s", block > file
      size += length(block)
    }
    close(file)
  }
}'
