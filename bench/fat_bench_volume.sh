# Sourced by the FAT benchmarks: the benchmark volume (a FAT16 volume with 20,000 files in 200
# directories, 3,800 of them erased, built in $WORK) and timing helpers.
TOPS=20 SUBS=10 FILES=100

# Checks that the tools are there, then makes the benchmark's work folder $WORK, removed at exit.
#   bench_start NAME TOOL...
bench_start() {
    name=$1
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "missing $tool (dosfstools, mtools, sleuthkit, time)" >&2; exit 1; }
    done
    export MTOOLS_SKIP_CHECK=1
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$name-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
}  # 20 x 10 directories of 100 files: 20,000 files

# The tree is built on the local file system and copied in with one mcopy: file by file,
# mtools would take far longer than the scans themselves.
make_tree() {
    mkdir -p "$WORK/tree"
    t=0
    while [ $t -lt $TOPS ]; do
        s=0
        while [ $s -lt $SUBS ]; do
            d="$WORK/tree/TOP$t/SUB$s"
            mkdir -p "$d"
            head -c $((FILES * 4000)) /dev/urandom | split -a 3 -d -b 4000 - "$d/F"
            s=$((s + 1))
        done
        t=$((t + 1))
    done
}

# Erases 2,000 files in whole directories (erased directories are scanned too) and every
# tenth file of the other directories: 3,800 in all.
erase_some() {
    img=$1
    t=0
    while [ $t -lt $TOPS ]; do
        mdeltree -i "$img" "::TOP$t/SUB0"
        s=1 args=""
        while [ $s -lt $SUBS ]; do
            args="$args ::TOP$t/SUB$s/F?0?"
            s=$((s + 1))
        done
        # shellcheck disable=SC2086
        mdel -i "$img" $args
        t=$((t + 1))
    done
}

make_volume() {  # image, size in MiB
    mkfs.fat -F 16 -C "$1" $(($2 * 1024)) >/dev/null
    mcopy -s -i "$1" "$WORK/tree/"* ::
    erase_some "$1"
}

seconds() {  # runs the command, prints its wall time in seconds (whatever its exit status)
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$start $end" | awk '{printf "%.3f", $2 - $1}'
}
peak_kib() {  # runs the command, prints its peak resident memory in KiB
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}'
}
best() { printf '%s\n' "$@" | sort -n | head -1; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.2f", $1 / $2; else print "inf" }'; }

# The scan against fls on an image, from the two times measured: the rows each lists, the peak
# memory of each (left in ours_kib and theirs_kib), and the ratios.
#   report_scan VANDREL IMAGE OURS THEIRS TIME_GOAL MEMORY_GOAL   (a goal "-": none shown)
report_scan() {
    ours_kib=$(peak_kib "$1" scan "$2" --format tsv)
    theirs_kib=$(peak_kib fls -r -d "$2")
    listed=$("$1" scan "$2" --format tsv | tail -n +2 | wc -l)
    echo "files listed:             $listed (fls: $(fls -r -d "$2" | grep -c '^[-r]/r \*'))"
    echo "vandrel scan:             ${3} s, peak ${ours_kib} KiB"
    echo "fls -r -d:                ${4} s, peak ${theirs_kib} KiB"
    echo "time ratio fls/vandrel:   $(ratio "$4" "$3")$(goal "$5")"
    echo "memory ratio fls/vandrel: $(ratio "$theirs_kib" "$ours_kib")$(goal "$6")"
}
goal() { [ "$1" = - ] || echo "   (goal: $1)"; }

# Batch recovery of an image against tsk_recover followed by sync -f on its output, both durable
# when they end. Every round writes into fresh directories below PARENT and nothing is deleted
# between rounds (ext4 creates files slowly for minutes after many were deleted); the tools take
# turns; medians of the rounds.
#   batch_rounds VANDREL IMAGE PARENT ROUNDS GOAL [RECOVER_OPTION...]   (GOAL "-": none shown)
batch_rounds() {
    vandrel=$1 image=$2 parent=$3 rounds=$4 target_goal=$5
    shift 5
    V="" T="" run=1
    while [ $run -le "$rounds" ]; do
        mkdir "$parent/v$run" "$parent/t$run"
        V="$V $(seconds "$vandrel" recover "$image" --all --to-dir "$parent/v$run" "$@")"
        T="$T $(seconds sh -c "tsk_recover '$image' '$parent/t$run' >/dev/null && sync -f '$parent/t$run'")"
        run=$((run + 1))
    done
    v=$(median $V) t=$(median $T)
    echo "vandrel recover --all (durable):   median $v s, $(find "$parent/v1" -type f | wc -l) files  (runs:$V)"
    echo "tsk_recover + sync -f (durable):   median $t s, $(find "$parent/t1" -type f | wc -l) files  (runs:$T)"
    echo "ratio tsk_recover+sync / vandrel:  $(ratio "$t" "$v")$(goal "$target_goal")"
}

