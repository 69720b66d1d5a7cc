#!/usr/bin/env bash
# check-dll.sh OBJDUMP DLL - the plug-in as the 32-bit host loads it: a PE32
# module whose only export is the undecorated register_in_engine, and whose
# imports are the system's DLLs, lua51.dll and the host's two libraries (no
# C or C++ runtime DLL of the compiler).
set -euo pipefail
objdump=$1 dll=$2
headers=$("$objdump" -p "$dll")
fail() { echo "check-dll: $*" >&2; exit 1; }

grep -q "file format pei-i386" <<<"$headers" || fail "not a PE32 i386 module"
grep -qE "^Magic[[:space:]]+010b" <<<"$headers" || fail "not a PE32 (0x10b) optional header"

# The export table's name list: "[   0] name" lines after "[Ordinal/Name Pointer] Table".
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^[[:space:]]*\[/ { print $NF } on && /^$/ { on = 0 }' <<<"$headers")
[ "$exports" = "register_in_engine" ] || fail "exports are '$exports', want register_in_engine only"

imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$headers" | sort -u)
allowed="^(kernel32|msvcrt|user32|advapi32|ws2_32|lua51|kelbitmap|kellog)\.dll$|^api-ms-win-"
while read -r name; do
  [ -n "$name" ] || continue
  grep -qE "$allowed" <<<"$name" || fail "imports $name (imports: $(echo $imports))"
done <<<"$imports"
grep -qx "lua51.dll" <<<"$imports" || fail "does not import lua51.dll"
echo "check-dll: PE32, exports register_in_engine, imports $(echo $imports)"
