# SPDX-License-Identifier: BSD-2-Clause
# The mixed corpus of the pack benches, built into the folder "$corpus"
# (which the caller sets): about 45 MB of C headers, 15 MB of executables and
# 8 MB of gzip files from this machine, the same on every run of one machine.
#   corpus=DIR; . bench/pack/corpus.sh
mkdir -p "$corpus/include" "$corpus/bin" "$corpus/doc"

# About 45 MB of headers: /usr/include folder by folder in name order,
# leaving out any one folder of more than 15 MB, which would make the corpus
# one project's code.
used=0
for entry in $(ls /usr/include | sort); do
  size=$(du -sbL "/usr/include/$entry" 2>/dev/null | cut -f1) || continue
  [ "$size" -gt 15000000 ] && continue
  [ $((used + size)) -gt 45000000 ] && continue
  cp -rL "/usr/include/$entry" "$corpus/include/" 2>/dev/null || true
  used=$((used + size))
done
# About 15 MB of executables.
used=0
for name in cmake perl python3 gdb git bash ld.bfd gcc tar; do
  path=$(command -v "$name" 2>/dev/null) || continue
  path=$(readlink -f "$path")
  size=$(stat -c %s "$path")
  [ $((used + size)) -gt 15000000 ] && continue
  cp "$path" "$corpus/bin/$(basename "$path")"
  used=$((used + size))
done
# About 8 MB of gzip files (already compressed: little to gain).
used=0
while IFS= read -r path; do
  size=$(stat -c %s "$path")
  [ $((used + size)) -gt 8000000 ] && break
  target=$corpus/doc/$(echo "${path#/usr/share/doc/}" | tr / _)
  cp "$path" "$target"
  used=$((used + size))
done < <(find /usr/share/doc -name '*.gz' -type f | sort)

