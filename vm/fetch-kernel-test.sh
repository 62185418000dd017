#!/bin/sh
# SPDX-License-Identifier: LicenseRef-zelkora
# fetch-kernel.sh's choice of kernel, with stand-ins for the package fetch, apt-cache and depmod:
# the recorded kernel is taken even when a newer one is known; when it cannot be fetched the
# newest is taken with a warning; a refresh takes the newest and keeps one kernel a
# architecture in the record.
#   fetch-kernel-test.sh VM_DIR
set -u
vm=${1:?usage: fetch-kernel-test.sh VM_DIR}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
mkdir -p "$dir/vm" "$dir/bin" "$dir/cache"
cp "$vm/fetch-kernel.sh" "$dir/vm/"

# The mirror knows kernels 50 and 59; the stand-in fetch fails for the names in $dir/missing
# and otherwise makes a kernel tree named after the package.
cat >"$dir/bin/apt-cache" <<'EOF'
#!/bin/sh
echo "linux-image-6.1.0-50-arm64-unsigned - Linux 6.1 for 64-bit ARMv8 machines"
echo "linux-image-6.1.0-59-arm64-unsigned - Linux 6.1 for 64-bit ARMv8 machines"
EOF
printf '#!/bin/sh\nexit 0\n' >"$dir/bin/depmod"
printf '#!/bin/sh\necho 1000\n' >"$dir/bin/id"
cat >"$dir/vm/fetch-package.sh" <<EOF
#!/bin/sh
name=\${2%%:*}
grep -qx "\$name" "$dir/missing" 2>/dev/null && { echo "fetch-package: cannot download \$name" >&2; exit 1; }
tree="\$1/\$name"
mkdir -p "\$tree/boot" "\$tree/lib/modules/6.1.0"
touch "\$tree/boot/vmlinuz-6.1.0"
echo "\$tree"
EOF
chmod +x "$dir/bin/"* "$dir/vm/"*.sh

# pick [ENV...]: the kernel tree fetch-kernel.sh prints for arm64, in $picked; its output in
# $dir/out.
pick() {
  env PATH="$dir/bin:$PATH" ZELKORA_VM_RECORD="$dir/record" "$@" sh "$dir/vm/fetch-kernel.sh" "$dir/cache" arm64 \
    >"$dir/out" 2>&1
  rc=$?
  picked=$(basename "$(tail -n 1 "$dir/out")")
  return $rc
}
check() {
  if [ -n "$2" ]; then
    echo "FAILED: $1: $2:"
    cat "$dir/out"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

printf '# record\nlinux-image-6.1.0-50-arm64-unsigned arm64 6.1.1-1 aa\nlinux-image-6.1.0-59-amd64-unsigned amd64 6.1.9-1 bb\n' \
  >"$dir/record"
pick
check "the recorded kernel, not the newest" \
  "$([ "$picked" = linux-image-6.1.0-50-arm64-unsigned ] || echo "took $picked")$(grep -q WARNING "$dir/out" && echo "; it warned")"

echo linux-image-6.1.0-50-arm64-unsigned >"$dir/missing"
pick
check "a recorded kernel the mirror lost gives way to the newest, with a warning" \
  "$([ "$picked" = linux-image-6.1.0-59-arm64-unsigned ] || echo "took $picked")$(grep -q 'fetch-kernel: WARNING: cannot fetch linux-image-6.1.0-50-arm64-unsigned:arm64; taking the newest' "$dir/out" || echo "; no warning")"
rm -f "$dir/missing"

pick ZELKORA_VM_REFRESH=1
check "a refresh takes the newest and drops the old kernel from the record" \
  "$([ "$picked" = linux-image-6.1.0-59-arm64-unsigned ] || echo "took $picked")$(grep -q 'linux-image-6.1.0-50-arm64-unsigned' "$dir/record" && echo "; the old kernel is still recorded")$(grep -q '^linux-image-6.1.0-59-amd64-unsigned amd64 ' "$dir/record" || echo "; the other architecture's kernel was dropped")"

[ "$failures" -eq 0 ]
