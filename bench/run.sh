#!/usr/bin/env bash
# Whole-program timing of cipher against the public tools, in one run.
#
#   bench/run.sh [-s MiB] [-r rounds] [-d dir] [--big] [--many | --many-only]
#
#   -s MiB     size of the random test file (default 1024, i.e. 1 GiB)
#   -r rounds  timed repetitions of every command (default 3); medians reported
#   -d dir     where the test files go (default /tmp/cipher-bench); needs about
#              eight times the file size free (twenty with --big)
#   --big      also encrypt and decrypt a 5 GiB file once, to show that peak
#              memory does not grow with the file
#   --many     also time many files at once with cipher /M, against a loop of
#              single runs and against ccrypt on the same files: 8 files of
#              32 MiB, then 1000 files of 4 KiB (needs about 1 GiB more);
#              --many-only times that alone
#
# Every round runs the commands one after another, alternating the tools, so
# that a change in the machine's load hits all of them alike; compare only the
# ratios of one run. The commands:
#   cipher /B /S /P <raw key> file           encrypt, and decrypt the result
#   cipher /R ...                            the same in place (the input moved)
#   openssl enc -camellia-256-cbc -K -iv     encrypt and decrypt (no KDF)
#   gpg -c --cipher-algo CAMELLIA256 -z 0    encrypt and decrypt (batch, loopback)
#   ccrypt -e / -d -K key                    encrypt and decrypt (its Rijndael)
#   age -r / -d -i with an X25519 key        encrypt and decrypt (ChaCha20-Poly1305);
#                                            age -p asks on a terminal and spends about
#                                            a second in scrypt, so a key file stands in
#   cat file | cipher ... - - > out          encrypt and decrypt through pipes (the spool in
#                                            $TMPDIR), against the same runs on files
#   cat file | gpg -c / age -r ... > out     the peers on the same pipes
#   cp of the plain file                     one read and one write of every byte
#   cp and sync of the plain file            the same made durable: what the device
#                                            costs for the final sync of a file this size
#   each peer's decryption followed by sync of its output: cipher's output is
#                                            durable before it exits, theirs is not
#   openssl dgst -sha512 of the plain file   the hash alone: decryption's floor
#   cipher /PE 00 30 on an empty file        key derivation over 2^30 bytes, against
#                                            openssl dgst -sha512 of a 1 GiB file
#   the Camellia chain of the micro-benchmark against OpenSSL's camellia-256-cbc
#   encryption (build/camellia_bench): the encryption's two passes are two chains
# Elapsed time and peak resident memory come from GNU time (/usr/bin/time).
# cipher's runs sync their output before they report success (and under /R
# their journal as they go); strace times the final sync, which the ratios
# leave out and the table shows apart.
# The script checks that every round trip gives the file back.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/scripts/deps.sh"
cipher_need_packages time openssl gnupg ccrypt age strace

size_mib=1024
rounds=3
dir=/tmp/cipher-bench
big=0
many=0
while [ $# -gt 0 ]; do
    case "$1" in
        -s) size_mib="$2"; shift 2 ;;
        -r) rounds="$2"; shift 2 ;;
        -d) dir="$2"; shift 2 ;;
        --big) big=1; shift ;;
        --many) many=1; shift ;;
        --many-only) many=2; shift ;;
        *) sed -n '2,15p' "$0" >&2; exit 2 ;;
    esac
done

build="$here/build"
cipher="${CIPHER:-$build/cipher}"
# The micro-benchmark is needed for the single file's figures alone.
if [ ! -x "$cipher" ] || { [ "$many" != 2 ] && [ ! -x "$build/camellia_bench" ]; }; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIPHER_BENCH=ON >/dev/null
    cmake --build "$build" -j2 --target cipher camellia_bench
fi

mkdir -p "$dir"
export GNUPGHOME="$dir/gnupg"
mkdir -p "$GNUPGHOME" && chmod 700 "$GNUPGHOME"
trap 'rm -rf "$dir"' EXIT

key=$(openssl rand -hex 64)       # cipher's raw key: 128 hex digits
okey=$(openssl rand -hex 32)      # openssl's 256-bit key
oiv=$(openssl rand -hex 16)
pass=benchpass
gpg_opts=(--batch --yes --quiet --pinentry-mode loopback --passphrase "$pass")
age-keygen -o "$dir/age.key" 2>/dev/null
age_recipient=$(age-keygen -y "$dir/age.key")

plain="$dir/plain.bin"
if [ "$many" != 2 ]; then
echo "making $size_mib MiB of random data in $plain"
openssl rand -out "$plain" $((size_mib * 1048576))
: > "$dir/empty.txt"
# /PE 00 30 hashes 2^30 bytes: it is compared with hashing a 1 GiB file.
hashed="$plain"
if [ "$size_mib" != 1024 ]; then
    hashed="$dir/gib.bin"
    openssl rand -out "$hashed" 1073741824
fi
fi

# time_cmd NAME CMD...: runs CMD under GNU time, its standard output into a
# scratch file, and appends "seconds kib" to $dir/NAME.times.
time_cmd() {
    local name="$1"
    shift
    /usr/bin/time -f '%e %M' -o "$dir/time.out" "$@" >"$dir/stdout.out"
    cat "$dir/time.out" >> "$dir/$name.times"
}
# time_sync_cmd NAME OUTPUT CMD...: as time_cmd, with the run's fsyncs traced,
# and appends as a third column how long its last fsync of OUTPUT (or of the
# hidden file it is made under) took: the final sync, shown apart, since it
# costs what the device costs. Under /R the journal's syncs stay in the time.
time_sync_cmd() {
    local name="$1" output="$2" last
    shift 2
    /usr/bin/time -f '%e %M' -o "$dir/time.out" \
        strace -f -qq -y -T -e trace=fsync,fdatasync -o "$dir/sync.log" "$@" >"$dir/stdout.out"
    last=$(grep -v 'cipher-journal' "$dir/sync.log" | grep -F "$(basename "$output")>" | tail -1 |
           sed -n 's/.*<\([0-9.]*\)>$/\1/p')
    echo "$(cat "$dir/time.out") ${last:-0}" >> "$dir/$name.times"
}
# time_filter NAME IN OUT CMD...: the same for a filter from IN to OUT.
time_filter() {
    local name="$1" in="$2" out="$3"
    shift 3
    /usr/bin/time -f '%e %M' -o "$dir/time.out" "$@" <"$in" >"$out"
    cat "$dir/time.out" >> "$dir/$name.times"
}

# time_pipe NAME IN OUT CMD...: the same for CMD at the end of a pipe from cat
# of IN, its standard output into OUT.
time_pipe() {
    local name="$1" in="$2" out="$3"
    shift 3
    /usr/bin/time -f '%e %M' -o "$dir/time.out" \
        sh -c 'in="$1" out="$2"; shift 2; cat "$in" | "$@" > "$out"' sh "$in" "$out" "$@"
    cat "$dir/time.out" >> "$dir/$name.times"
}

# The chain and OpenSSL's CBC encryption over one 1.6 MB chunk, in MB/s
# (10^6 bytes), appended to chain.speeds and openssl_cbc.speeds.
chain_speeds() {
    "$build/camellia_bench" --benchmark_min_time=0.5 --benchmark_format=csv \
        --benchmark_filter='BM_CamelliaEncryptChained/1600000|BM_OpenSslCamelliaCbcEncrypt/1600000' \
        2>/dev/null | awk -F, -v dir="$dir" '
            /EncryptChained/ {print $6 / 1e6 >> (dir "/chain.speeds")}
            /OpenSslCamelliaCbcEncrypt/ {print $6 / 1e6 >> (dir "/openssl_cbc.speeds")}'
}

run_round() {
    rm -f "$dir"/c.* "$dir"/o.* "$dir"/g.* "$dir"/k.* "$dir"/a.* "$dir"/r.* "$dir"/s.* "$dir/e.cphr" "$dir"/pipe.*
    time_sync_cmd cipher_enc "$dir/c.cphr" "$cipher" /B /S /P "$key" "$plain" "$dir/c.cphr"
    time_cmd openssl_enc openssl enc -camellia-256-cbc -K "$okey" -iv "$oiv" -in "$plain" -out "$dir/o.enc"
    time_cmd gpg_enc gpg "${gpg_opts[@]}" -c --cipher-algo CAMELLIA256 -z 0 -o "$dir/g.gpg" "$plain"
    time_filter ccrypt_enc "$plain" "$dir/k.cpt" ccrypt -e -K "$pass"
    time_cmd age_enc age -r "$age_recipient" -o "$dir/a.age" "$plain"
    time_cmd cp cp "$plain" "$dir/r.bin"
    time_cmd cp_sync sh -c 'cp "$1" "$2" && sync "$2"' sh "$plain" "$dir/s.bin"
    time_sync_cmd cipher_enc_r "$dir/r.bin.cphr" "$cipher" /B /S /R /P "$key" "$dir/r.bin"
    time_sync_cmd cipher_dec "$dir/c.out" "$cipher" /B /S /P "$key" "$dir/c.cphr" "$dir/c.out"
    time_cmd openssl_dec openssl enc -d -camellia-256-cbc -K "$okey" -iv "$oiv" -in "$dir/o.enc" -out "$dir/o.out"
    time_cmd gpg_dec gpg "${gpg_opts[@]}" -d -o "$dir/g.out" "$dir/g.gpg"
    time_filter ccrypt_dec "$dir/k.cpt" "$dir/k.out" ccrypt -d -K "$pass"
    time_cmd age_dec age -d -i "$dir/age.key" -o "$dir/a.out" "$dir/a.age"
    time_cmd openssl_dec_sync sh -c 'openssl enc -d -camellia-256-cbc -K "$1" -iv "$2" -in "$3" -out "$4" && sync "$4"' \
        sh "$okey" "$oiv" "$dir/o.enc" "$dir/o.out"
    time_cmd gpg_dec_sync sh -c 'out="$1"; shift; gpg "$@" && sync "$out"' sh "$dir/g.out" "${gpg_opts[@]}" -d \
        -o "$dir/g.out" "$dir/g.gpg"
    time_cmd ccrypt_dec_sync sh -c 'ccrypt -d -K "$1" < "$2" > "$3" && sync "$3"' sh "$pass" "$dir/k.cpt" "$dir/k.out"
    time_cmd age_dec_sync sh -c 'age -d -i "$1" -o "$2" "$3" && sync "$2"' sh "$dir/age.key" "$dir/a.out" "$dir/a.age"
    time_sync_cmd cipher_dec_r "$dir/r.out" "$cipher" /B /S /R /P "$key" "$dir/r.bin.cphr" "$dir/r.out"
    time_pipe cipher_pipe_enc "$plain" "$dir/pipe.cphr" "$cipher" /B /S /P "$key" - -
    time_pipe gpg_pipe_enc "$plain" "$dir/pipe.gpg" gpg "${gpg_opts[@]}" -c --cipher-algo CAMELLIA256 -z 0
    time_pipe age_pipe_enc "$plain" "$dir/pipe.age" age -r "$age_recipient"
    time_pipe cipher_pipe_dec "$dir/pipe.cphr" "$dir/pipe.out" "$cipher" /B /S /D /P "$key" - -
    time_pipe gpg_pipe_dec "$dir/pipe.gpg" "$dir/pipe.gpg.out" gpg "${gpg_opts[@]}" -d
    time_pipe age_pipe_dec "$dir/pipe.age" "$dir/pipe.age.out" age -d -i "$dir/age.key"
    time_cmd openssl_sha openssl dgst -sha512 "$plain"
    time_cmd cipher_pe "$cipher" /B /S /P "$pass" /PE 00 30 "$dir/empty.txt" "$dir/e.cphr"
    time_cmd openssl_sha_gib openssl dgst -sha512 "$hashed"
    for out in c.out o.out g.out k.out a.out r.out pipe.out pipe.gpg.out pipe.age.out; do cmp "$plain" "$dir/$out"; done
    chain_speeds
}

median() {  # median of column $2 of file $1
    awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
}
peak() {  # largest column 2 of file $1, in MiB
    awk '$2>m {m=$2} END {printf "%.1f", m/1024}' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a/b}'; }

rm -f "$dir"/*.times "$dir"/*.speeds
if [ "$many" != 2 ]; then
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= rounds; r++)); do
    echo "round $r of $rounds"
    run_round
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

commands=(cipher_enc openssl_enc gpg_enc ccrypt_enc age_enc cipher_enc_r cp cp_sync
          cipher_dec openssl_dec gpg_dec ccrypt_dec age_dec cipher_dec_r openssl_sha
          cipher_pe openssl_sha_gib openssl_dec_sync gpg_dec_sync ccrypt_dec_sync age_dec_sync
          cipher_pipe_enc gpg_pipe_enc age_pipe_enc cipher_pipe_dec gpg_pipe_dec age_pipe_dec)
for t in "${commands[@]}"; do
    eval "m_$t=$(median "$dir/$t.times" 1)"
done
# The runs that make their output durable, without their final sync.
for t in cipher_enc cipher_enc_r cipher_dec cipher_dec_r; do
    eval "f_$t=$(median "$dir/$t.times" 3)"
    eval "w_$t=$(awk '{print $1 - $3}' "$dir/$t.times" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')"
done
m_chain=$(median "$dir/chain.speeds" 1)
m_openssl_cbc=$(median "$dir/openssl_cbc.speeds" 1)
# Two chains over the container (the file and at most 399 bytes), at the
# micro-benchmark's speed: the encryption's floor.
two_chains=$(awk -v mib="$size_mib" -v s="$m_chain" 'BEGIN {printf "%.2f", 2 * mib * 1048576 / (s * 1e6)}')

flags=$(grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' |
        grep -xE 'aes|sha_ni|avx2|avx512f|avx512bw|avx512vl|gfni|vaes|bmi2' | tr '\n' ' ')
echo
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; load average before $load_before, after $load_after"
echo "cpu flags: $flags"
echo "file: $size_mib MiB random; $rounds rounds; medians of elapsed seconds"
echo
printf '%-48s %8s %8s\n' "ratio" "value" "target"
printf '%-48s %8s %8s\n' "cipher decrypt (no final sync) / openssl dgst" "$(ratio "$w_cipher_dec" "$m_openssl_sha")" "<= 1.5"
printf '%-48s %8s %8s\n' "cipher /R decrypt (no final sync) / openssl dgst" "$(ratio "$w_cipher_dec_r" "$m_openssl_sha")" "<= 1.5"
printf '%-48s %8s %8s\n' "cipher /R encrypt / encrypt (no final syncs)" "$(ratio "$w_cipher_enc_r" "$w_cipher_enc")" "<= 1.15"
printf '%-48s %8s %8s\n' "cipher decrypt / openssl enc -d" "$(ratio "$m_cipher_dec" "$m_openssl_dec")" "< 1"
printf '%-48s %8s %8s\n' "cipher decrypt / gpg -d" "$(ratio "$m_cipher_dec" "$m_gpg_dec")" "< 1"
printf '%-48s %8s %8s\n' "cipher decrypt / ccrypt -d" "$(ratio "$m_cipher_dec" "$m_ccrypt_dec")" "< 1"
printf '%-48s %8s %8s\n' "cipher decrypt / age -d" "$(ratio "$m_cipher_dec" "$m_age_dec")" "< 1"
printf '%-48s %8s\n' "cipher decrypt / openssl enc -d + sync" "$(ratio "$m_cipher_dec" "$m_openssl_dec_sync")"
printf '%-48s %8s\n' "cipher decrypt / gpg -d + sync" "$(ratio "$m_cipher_dec" "$m_gpg_dec_sync")"
printf '%-48s %8s\n' "cipher decrypt / ccrypt -d + sync" "$(ratio "$m_cipher_dec" "$m_ccrypt_dec_sync")"
printf '%-48s %8s\n' "cipher decrypt / age -d + sync" "$(ratio "$m_cipher_dec" "$m_age_dec_sync")"
printf '%-48s %8s\n' "cipher decrypt / cp + sync" "$(ratio "$m_cipher_dec" "$m_cp_sync")"
printf '%-48s %8s %8s\n' "our chain / openssl camellia-256-cbc (MB/s)" "$(ratio "$m_chain" "$m_openssl_cbc")" ">= 1.25"
printf '%-48s %8s %8s\n' "cipher encrypt / two chains ($two_chains s)" "$(ratio "$m_cipher_enc" "$two_chains")" "<= 1.05"
printf '%-48s %8s %8s\n' "cipher encrypt / openssl enc" "$(ratio "$m_cipher_enc" "$m_openssl_enc")" "<= 1.6"
printf '%-48s %8s\n' "cipher encrypt / gpg -c" "$(ratio "$m_cipher_enc" "$m_gpg_enc")"
printf '%-48s %8s\n' "cipher /PE 00 30 / openssl dgst -sha512 of 1 GiB" "$(ratio "$m_cipher_pe" "$m_openssl_sha_gib")"
# A pipe's output is not made durable: it is held against the run on files
# without its final sync.
printf '%-48s %8s %8s\n' "pipe encrypt / encrypt on files (no final sync)" "$(ratio "$m_cipher_pipe_enc" "$w_cipher_enc")" "<= 1.1"
printf '%-48s %8s %8s\n' "pipe decrypt / decrypt on files (no final sync)" "$(ratio "$m_cipher_pipe_dec" "$w_cipher_dec")" "<= 1.1"
printf '%-48s %8s\n' "pipe encrypt / gpg -c on the pipe" "$(ratio "$m_cipher_pipe_enc" "$m_gpg_pipe_enc")"
printf '%-48s %8s\n' "pipe encrypt / age on the pipe" "$(ratio "$m_cipher_pipe_enc" "$m_age_pipe_enc")"
printf '%-48s %8s\n' "pipe decrypt / gpg -d on the pipe" "$(ratio "$m_cipher_pipe_dec" "$m_gpg_pipe_dec")"
printf '%-48s %8s\n' "pipe decrypt / age -d on the pipe" "$(ratio "$m_cipher_pipe_dec" "$m_age_pipe_dec")"
echo
printf '%-26s %10s %14s\n' "command" "median s" "peak MiB"
for t in "${commands[@]}"; do
    eval "m=\$m_$t"
    printf '%-26s %10s %14s\n' "$t" "$m" "$(peak "$dir/$t.times")"
done
for t in cipher_enc cipher_enc_r cipher_dec cipher_dec_r; do
    eval "printf '%-26s %10s %14s\n' \"$t final fsync\" \"\$f_$t\" ''"
done
printf '%-26s %10s\n' "chain MB/s" "$m_chain"
printf '%-26s %10s\n' "openssl cbc MB/s" "$m_openssl_cbc"

fi

if [ "$many" != 0 ]; then
    # Many files at once, in two sets: 8 files of 32 MiB, and 1000 files of
    # 4 KiB, where starting a run costs more than its work. Each round times
    # cipher /M on the folder, a loop of single runs and ccrypt (one process
    # for all the files, in place), in turn, encrypting and then decrypting;
    # every round trip is checked. /M runs its files on threads, as many at
    # once as there are processors.
    for set in big:8:33554432 small:1000:4096; do
        IFS=: read -r set_name set_count set_size <<<"$set"
        set_dir="$dir/many"
        rm -rf "$set_dir"
        mkdir -p "$set_dir/plain" "$set_dir/c" "$set_dir/k"
        echo "making $set_count files of $set_size bytes in $set_dir/plain"
        for ((i = 0; i < set_count; i++)); do openssl rand -out "$set_dir/plain/f$i.bin" "$set_size"; done
        rm -f "$dir"/many_*.times "$dir"/loop_*.times "$dir"/ccrypt_many_*.times
        many_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
        for ((r = 1; r <= rounds; r++)); do
            echo "many files ($set_name): round $r of $rounds"
            rm -f "$set_dir"/c/* "$set_dir"/k/*
            cp "$set_dir"/plain/* "$set_dir/c/"
            cp "$set_dir"/plain/* "$set_dir/k/"
            time_cmd many_enc "$cipher" /M /B /S /P "$key" "$set_dir/c"
            rm -f "$set_dir"/c/*.cphr
            time_cmd loop_enc sh -c 'for f in "$2"/*.bin; do "$1" /B /S /P "$3" "$f" || exit 1; done' \
                sh "$cipher" "$set_dir/c" "$key"
            time_cmd ccrypt_many_enc ccrypt -e -f -K "$pass" "$set_dir"/k/*.bin
            rm -f "$set_dir"/c/*.bin
            time_cmd many_dec "$cipher" /M /D /B /S /P "$key" "$set_dir/c"
            rm -f "$set_dir"/c/*.bin
            time_cmd loop_dec sh -c 'for f in "$2"/*.cphr; do "$1" /B /S /P "$3" "$f" || exit 1; done' \
                sh "$cipher" "$set_dir/c" "$key"
            time_cmd ccrypt_many_dec ccrypt -d -f -K "$pass" "$set_dir"/k/*.cpt
            for f in "$set_dir"/plain/*; do cmp "$f" "$set_dir/c/${f##*/}"; cmp "$f" "$set_dir/k/${f##*/}"; done
        done
        many_load_after=$(cut -d' ' -f1-3 /proc/loadavg)
        for t in many_enc loop_enc ccrypt_many_enc many_dec loop_dec ccrypt_many_dec; do
            eval "m_$t=$(median "$dir/$t.times" 1)"
        done
        echo
        echo "many files: $set_count x $set_size bytes random, $(nproc) cores; $rounds rounds;" \
             "load average before $many_load_before, after $many_load_after"
        printf '%-48s %8s %8s\n' "ratio" "value" "target"
        printf '%-48s %8s %8s\n' "cipher /M encrypt / loop of single runs" "$(ratio "$m_many_enc" "$m_loop_enc")" "<= 0.56"
        printf '%-48s %8s %8s\n' "cipher /M decrypt / loop of single runs" "$(ratio "$m_many_dec" "$m_loop_dec")" "<= 0.56"
        printf '%-48s %8s\n' "cipher /M encrypt / ccrypt -e" "$(ratio "$m_many_enc" "$m_ccrypt_many_enc")"
        printf '%-48s %8s\n' "cipher /M decrypt / ccrypt -d" "$(ratio "$m_many_dec" "$m_ccrypt_many_dec")"
        printf '%-26s %10s %14s\n' "command" "median s" "peak MiB"
        for t in many_enc loop_enc ccrypt_many_enc many_dec loop_dec ccrypt_many_dec; do
            eval "m=\$m_$t"
            printf '%-26s %10s %14s\n' "$t" "$m" "$(peak "$dir/$t.times")"
        done
        rm -rf "$set_dir"
    done
fi

if [ "$big" = 1 ]; then
    echo
    echo "5 GiB memory check"
    rm -f "$plain" "$dir"/c.* "$dir"/o.* "$dir"/g.* "$dir"/k.* "$dir"/a.* "$dir"/r.*
    openssl rand -out "$dir/big.bin" $((5 * 1073741824))
    /usr/bin/time -f '%e %M' -o "$dir/time.out" "$cipher" /B /S /P "$key" "$dir/big.bin" "$dir/big.cphr"
    echo "cipher encrypt 5 GiB: $(awk '{printf "%s s, peak %.1f MiB", $1, $2/1024}' "$dir/time.out")"
    /usr/bin/time -f '%e %M' -o "$dir/time.out" "$cipher" /B /S /P "$key" "$dir/big.cphr" "$dir/big.out"
    echo "cipher decrypt 5 GiB: $(awk '{printf "%s s, peak %.1f MiB", $1, $2/1024}' "$dir/time.out")"
    cmp "$dir/big.bin" "$dir/big.out"
fi
