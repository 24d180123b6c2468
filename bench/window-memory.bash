# Sourced by app.sh and ui-startup.sh (not a bench of its own).
# The memory of one process from /proc/<pid>/smaps_rollup: resident, what the process holds alone
# (private clean + private dirty: its own heap and stacks, the pages of libraries it wrote to) and
# its proportional share (PSS: shared pages divided among the processes that map them). Resident
# memory alone counts every shared library page in full.
memory_of() {
  awk '/^Rss:/ { rss = $2 } /^Pss:/ { pss = $2 } /^Private_Clean:/ { clean = $2 }
       /^Private_Dirty:/ { dirty = $2 }
       END { printf "RSS %.1f MB, private %.1f MB (clean %.1f, dirty %.1f), PSS %.1f MB",
             rss / 1024, (clean + dirty) / 1024, clean / 1024, dirty / 1024, pss / 1024 }' \
    "/proc/$1/smaps_rollup"
}

# The private memory of one process in MB, for comparing with an aim.
private_mb_of() {
  awk '/^Private_(Clean|Dirty):/ { kb += $2 } END { printf "%.1f", kb / 1024 }' "/proc/$1/smaps_rollup"
}
