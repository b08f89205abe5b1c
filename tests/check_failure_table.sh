#!/bin/bash
# Fails when a test named in the failure table is not a test of the build.
# usage: check_failure_table.sh TABLE CTEST BUILD_DIR
# The last column of each table row names its tests in backquotes, as
# "ctest -N" lists them; a "*" in a name stands for any text (the instances
# of a parameterised test).
set -u
table=$1 ctest=$2 build=$3

listed=$("$ctest" --test-dir "$build" -N) || { echo "ctest -N failed in $build" >&2; exit 1; }
# A parameterised instance is listed with "  # GetParam() = ..." after it.
names=$(sed -n 's/^ *Test *#[0-9]*: //p' <<<"$listed" | sed 's/  # .*//')
[ -n "$names" ] || { echo "ctest -N lists no tests in $build" >&2; exit 1; }

rows=0 missing=0
while IFS= read -r line; do
    case $line in '| '*) ;; *) continue ;; esac
    case $line in '| Situation '* | '|---'* | '| ---'*) continue ;; esac
    rows=$((rows + 1))
    tests=${line%|}
    tests=${tests##*|}
    # shellcheck disable=SC2016  # backquotes around the names, no command
    named=$(grep -o '`[^`]*`' <<<"$tests" | tr -d '`')
    found=0
    while IFS= read -r name; do
        [ -n "$name" ] || continue
        found=1
        hit=0
        while IFS= read -r have; do
            # shellcheck disable=SC2053  # the name is a pattern on purpose
            if [[ $have == $name ]]; then hit=1; break; fi
        done <<<"$names"
        if [ $hit = 0 ]; then
            echo "$table: no test \"$name\" in this build (row: ${line:0:80}...)" >&2
            missing=$((missing + 1))
        fi
    done <<<"$named"
    if [ $found = 0 ]; then
        echo "$table: a row names no test: ${line:0:80}..." >&2
        missing=$((missing + 1))
    fi
done <"$table"

[ $rows -gt 0 ] || { echo "$table: no rows read" >&2; exit 1; }
[ $missing = 0 ] || exit 1
echo "$rows rows, each test named exists"
