# Debian arm64 packages unpacked into a folder the cross toolchain builds
# against and qemu-user runs from (not installed: apt cannot hold many arm64
# libraries beside this machine's own). Sourced by scripts/cross-check.sh and
# scripts/decode-check.sh, which define build (their build-arm64/ folder),
# debs (the download cache in it), say and fail (exit status, message).
#
#   arm64Sysroot NAME SYSROOT RUNTIME... -- EXTRA...
#
# Unpacks into SYSROOT the RUNTIME packages and what they need at run time, as
# apt resolves it for an empty arm64 machine (first alternatives, real
# packages for virtual ones), without the architecture-independent data
# packages and those the cross toolchain provides (libc6 as
# libc6-arm64-cross, and so on); and the EXTRA packages without their
# dependencies (development files: headers, link-time .so names; "name:all"
# for an architecture-independent one). Each is downloaded once (apt-get
# download, into $debs); the folder is unpacked afresh when the set changes.
# NAME names its logs in $build. Exits 3 when apt cannot resolve or download them.
arm64Sysroot() {
  local name=$1 sysroot=$2
  shift 2
  local runtime=() extra=() packages=() wanted=() missing=() p v a f
  while [ $# -gt 0 ] && [ "$1" != -- ]; do runtime+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  extra=("$@")
  : > "$build/$name-empty-status"
  apt-get install -s -q --no-install-recommends -o Dir::State::status="$build/$name-empty-status" \
    -o APT::Architecture=arm64 -o APT::Architectures=arm64 "${runtime[@]}" \
    > "$build/$name-resolve.log" 2>&1 ||
    fail 3 "apt cannot resolve the arm64 ${runtime[*]} (see $build/$name-resolve.log)"
  while read -r p; do
    dpkg -s "$p-arm64-cross" > /dev/null 2>&1 || packages+=("$p:arm64")
  done < <(awk '/^Inst / && /\[arm64\]\)/ {print $2}' "$build/$name-resolve.log")
  for p in "${extra[@]}"; do
    case "$p" in *:*) packages+=("${p%:all}") ;; *) packages+=("$p:arm64") ;; esac
  done
  # The file apt-get download writes for each (its version's epoch as %3a).
  while IFS='|' read -r p v a; do
    f="${p}_${v//:/%3a}_${a}.deb"
    wanted+=("$f")
    [ -s "$debs/$f" ] || missing+=("$p:$a=$v")
  done < <(apt-cache show --no-all-versions "${packages[@]}" 2> "$build/$name-show.log" |
    awk -F': ' '/^Package:/ {p = $2} /^Version:/ {v = $2} /^Architecture:/ {a = $2}
      /^$/ && p != "" {print p "|" v "|" a; p = ""}')
  [ ${#wanted[@]} -eq ${#packages[@]} ] ||
    fail 3 "apt knows ${#wanted[@]} of the ${#packages[@]} arm64 packages (see $build/$name-show.log)"
  if [ ${#missing[@]} -gt 0 ]; then
    say "downloading ${#missing[@]} arm64 packages"
    (cd "$debs" && apt-get download -q "${missing[@]}") > "$build/$name-download.log" 2>&1 ||
      fail 3 "cannot download the arm64 packages (see $build/$name-download.log)"
  fi
  printf '%s\n' "${wanted[@]}" | sort > "$build/$name.wanted"
  if ! cmp -s "$build/$name.wanted" "$sysroot/.packages" 2> /dev/null; then
    say "unpacking ${#wanted[@]} arm64 packages into $sysroot"
    rm -rf "$sysroot"
    mkdir -p "$sysroot"
    for f in "${wanted[@]}"; do dpkg-deb -x "$debs/$f" "$sysroot"; done
    mv "$build/$name.wanted" "$sysroot/.packages"
  fi
}
