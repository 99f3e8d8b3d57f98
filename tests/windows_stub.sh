#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# What the shipped 32-bit Windows stub must be: at most 49,152 bytes,
# importing from KERNEL32 and USER32 alone, with its version information
# (product qx, the project's version) and its manifest (UTF-8 as the ANSI
# code page). Usage: tests/windows_stub.sh STUB.exe VERSION
set -uo pipefail
stub=$1
version=$2
status=0
fail() { echo "windows stub: $*" >&2; status=1; }

[ -f "$stub" ] || { echo "windows stub: $stub is missing" >&2; exit 1; }
size=$(stat -c %s "$stub")
echo "$stub: $size bytes"
[ "$size" -le 49152 ] || fail "$size bytes: more than 49,152"

objdump=i686-w64-mingw32-objdump
dlls=$($objdump -p "$stub" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
echo "imports: $dlls"
[ "$dlls" = "KERNEL32.DLL USER32.DLL " ] || fail "imports from $dlls, not only KERNEL32 and USER32"

# Resource types: 16 the version information, 24 the manifest.
types=$($objdump -p "$stub" | sed -n '/Resource Directory section/,$p' |
  sed -n 's/^[0-9a-f]\{3\}   Entry: ID: 0x0*\([0-9a-f]*\),.*/\1/p' | tr '\n' ' ')
echo "resource types (hex): $types"
case " $types " in *" 10 "*) ;; *) fail "no version information" ;; esac
case " $types " in *" 18 "*) ;; *) fail "no manifest" ;; esac

texts=$(strings -el -n 2 "$stub")
for field in "FileDescription" "ProductName" "LegalCopyright" "FileVersion" "ProductVersion"; do
  grep -qx "$field" <<<"$texts" || fail "the version information has no $field"
done
grep -qx "qx" <<<"$texts" || fail "the product name is not qx"
grep -qx "$version" <<<"$texts" || fail "the version information does not say $version"
grep -q '<activeCodePage[^>]*>UTF-8</activeCodePage>' "$stub" ||
  fail "the manifest does not declare UTF-8 as the ANSI code page"
exit $status
