#!/usr/bin/env bash
# The whole power-cut matrix: every flash operation of each board's updates
# cut in turn, in the simulator; then the tables of docs/power-cut.md are
# rewritten from what the runs found.  A build of the default preset must
# exist.  Several scenarios run at once (POWER_CUT_JOBS, default 4); the
# NAND board's updates take the longest (about 800 cuts each).
set -euo pipefail
cd "$(dirname "$0")/.."
tests=build/default/tests/e2e/e2e_tests
doc=docs/power-cut.md
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Longest first, so that the short ones fill the gaps.
scenarios="nand_all nand_oem nor_all nor_oem nand_uboot nor_uboot emmc_all emmc_oem emmc_uboot"
status=0
printf '%s\n' $scenarios |
    UPDATE_POWER_CUT=full UPDATE_POWER_CUT_OUT="$out" xargs -P "${POWER_CUT_JOBS:-4}" -I{} \
        sh -c "$tests --gtest_filter='Matrix/PowerCut.*/{}' >'$out/{}.log' 2>&1 || { echo '{}: failed, see its log:'; tail -40 '$out/{}.log'; exit 1; }" ||
    status=1

# Each table replaces the lines from its opening marker to the next end
# marker; a table the document lacks is added at its end.
for table in "$out"/*.md; do
    begin=$(head -n 1 "$table")
    if grep -qxF -- "$begin" "$doc"; then
        awk -v begin="$begin" -v table="$table" '
            $0 == begin { while ((getline line < table) > 0) print line; skip = 1; next }
            skip && $0 == "<!-- end -->" { skip = 0; next }
            !skip { print }' "$doc" >"$out/doc.new"
        cat "$out/doc.new" >"$doc"
    else
        { echo; cat "$table"; } >>"$doc"
    fi
done
exit $status
