# Reading what a boot of the virtual router left (sourced by
# scripts/router-vm.sh): its console (OUT/console) and the snapshots of its
# second serial port (OUT/data). Pure text functions; nothing here boots.

# The lines of one snapshot section: section DATA NAME SECTION [EXTRA]
section() {
  awk -v head="=== $2 $3${4:+ $4}" '
    index($0, "=== ") == 1 { on = ($0 == head || index($0, head " ") == 1); next }
    on' "$1"
}
# A file's bytes as the snapshot carried them (lines without the "|").
content() { # DATA NAME PATH
  section "$1" "$2" content "$3" | sed 's/^|//'
}
# The console's lines with a label ("log", "syslog", "event", "command"),
# without the prefix; from the last "router-vm: upgrader starts" on when
# FROM is "run".
console_lines() { # CONSOLE LABEL [run]
  awk -v label="$2" -v from="${3:-}" '
    $0 == "router-vm: upgrader starts" && from == "run" { n = 0; delete kept; next }
    { prefix = "router-vm: " label " "; if (index($0, prefix) != 1) next
      rest = substr($0, length(prefix) + 1); sub(/^[0-9]+: /, "", rest); kept[++n] = rest }
    END { for (i = 1; i <= n; i++) print kept[i] }' "$1"
}
# The lines of the last run in a log (from its last first line on): the
# working log starts with the history the run took over.
last_run() { awk '/ - Upg: V0.1.0: Beginning upgrade$/ { n = 0 } { line[++n] = $0 } END { for (i = 1; i <= n; i++) print line[i] }'; }
# A log line without its stamp ("2026124 09:05:03 - "), and with the free
# space it measured as N: a real file system's figure moves a little from
# run to run.
unstamped() { sed -E 's/^[0-9]{5,8} [0-9]{2}:[0-9]{2}:[0-9]{2} - //; s/^FreeSpace: [0-9]+$/FreeSpace: N/'; }

# Differences between two "files" sections: created, changed, deleted.
changes() { # BEFORE AFTER (files sections, one entry a line: TYPE MODE UID [SIZE] SUM PATH)
  awk 'function key(line,   f) { split(line, f, " "); return f[length(f)] }
       NR == FNR { before[key($0)] = $0; next }
       { path = key($0); after[path] = $0
         if (!(path in before)) print "created " describe($0)
         else if (before[path] != $0) print "changed " describe($0) " (was " what(before[path]) ")" }
       END { for (path in before) if (!(path in after)) print "deleted " path }
       function what(line,   f) { split(line, f, " ")
         return f[1] == "file" ? f[4] " bytes, mode " f[2] : f[1] == "link" ? "link to " f[5] : f[1] " mode " f[2] }
       function describe(line,   f) { split(line, f, " "); return f[length(f)] ": " what(line) }' "$1" "$2" | sort -k2
}
