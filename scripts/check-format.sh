#!/bin/bash
# Checks that every C++ source follows .clang-format; with --fix, formats them in place.
# Run from anywhere; the suite runs it as the test code_format.
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT="${CLANG_FORMAT:-clang-format}"
if ! command -v "$FORMAT" >/dev/null; then
    echo "check-format: $FORMAT is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
mapfile -t files < <(find Src app tests bench plugins -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -not -path '*/build*' | sort)
if [ "${1:-}" = "--fix" ]; then
    "$FORMAT" -i "${files[@]}"
    exit 0
fi
# Both cores: the files in batches, each file compared with its formatted self.
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P "$(nproc)" \
    sh -c 'for f; do "$0" "$f" | cmp -s - "$f" || echo "$f"; done' "$FORMAT" | sort)
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "check-format: ${#unformatted[@]} file(s) not formatted as .clang-format asks:" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "check-format: run 'bash scripts/check-format.sh --fix' and commit the result" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
