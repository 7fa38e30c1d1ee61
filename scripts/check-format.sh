#!/usr/bin/env bash
# Fails when a C++ source of the project differs from what the project's .clang-format makes of it.
# Fix with: clang-format -i <file>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bad=()
while IFS= read -r file; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done < <(git ls-files 'Source/*.cpp' 'Source/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
    'tools/*.cpp' 'tools/*.h' 'fuzz/*.cpp' 'fuzz/*.h')

if [ ${#bad[@]} -gt 0 ]; then
    echo "Not formatted with .clang-format (run clang-format -i on them):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "Formatting: every C++ source matches .clang-format"
