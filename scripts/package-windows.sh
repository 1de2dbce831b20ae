#!/usr/bin/env bash
# Builds the 32-bit Windows programs for release and packs them into
# build/dist/zolt-update-<version>-windows-x86.zip: ZOLTUpdate.exe, zolt-update-cli.exe,
# zolt-update-server.exe, LICENSE, README.txt (for Windows users, CR LF) and SHA256SUMS.
# Reproducible: the same tree gives the same bytes (no link time stamp in the programs; fixed
# order, times and attributes in the zip, the time being that of the version's changelog entry).
#
#   --server-host HOST   the update server the build talks to. Without it the build is a
#                        demonstration build that names no server (used with --simulate or
#                        --server HOST[:PORT]), and says so in --version, the doctor and README.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,10s/^# \{0,1\}//p' "$0"; }
host=""
while (($#)); do
    case $1 in
        --server-host) host=${2:?--server-host needs a host name}; shift 2 ;;
        --server-host=*) host=${1#*=}; shift ;;
        -h | --help) usage; exit 0 ;;
        *) echo "package-windows: unknown argument '$1'" >&2; usage >&2; exit 64 ;;
    esac
done
if [[ -n "$host" && ! "$host" =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]]; then
    echo "package-windows: '$host' is not a host name" >&2
    exit 64
fi

version=$(sed -n 's/^project(zolt_update VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
default_host=$(sed -n 's/^set(ZOLT_SERVER_HOST "\([^"]*\)".*/\1/p' CMakeLists.txt)
build=build/win32-dist
dist=build/dist
zip="$dist/zolt-update-$version-windows-x86.zip"
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

echo "package-windows: building $build (server: ${host:-none, a demonstration build})"
# The win32 preset's compiler settings, without the tests; stripped, without a link time stamp.
timeout 900 cmake -S . -B "$build" -G Ninja --toolchain cmake/toolchain-mingw32.cmake \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DZOLT_BUILD_TESTS=OFF -DZOLT_WERROR=ON \
    -DZOLT_SERVER_HOST="${host:-$default_host}" \
    -DCMAKE_EXE_LINKER_FLAGS="-static -static-libgcc -static-libstdc++ -s -Wl,--no-insert-timestamp" \
    >/dev/null
timeout 1200 cmake --build "$build" -j "$jobs" --target ZOLTUpdate zolt-update-cli \
    zolt-update-server >/dev/null

mkdir -p "$dist"
python3 - "$zip" "$version" "$host" "$build" <<'EOF'
import email.utils, hashlib, io, os, sys, zipfile

zip_path, version, host, build = sys.argv[1:]

# The release's time: that of the version's entry in the changelog.
with open("debian/changelog", encoding="utf-8") as f:
    for line in f:
        if line.startswith(" -- ") and "  " in line[4:]:
            stamp = email.utils.parsedate_to_datetime(line[4:].split("  ", 1)[1].strip())
            break
    else:
        sys.exit("package-windows: no date in debian/changelog")
when = (max(stamp.year, 1980), stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second)

if host:
    server = (f"This build talks to the update server {host} (TCP port 4006).")
    tryout = ("To try the programs without the interface, on a simulated one and a\n"
              "reference server inside the program:\n\n"
              "  zolt-update-cli --simulate update\n"
              "  ZOLTUpdate.exe --simulate")
else:
    server = ("This is a demonstration build: it names no update server of its own.\n"
              "Use it on the simulated interface and the reference server built into\n"
              "the program, or name an update server yourself:\n\n"
              "  zolt-update-cli --simulate update\n"
              "  ZOLTUpdate.exe --simulate\n"
              "  zolt-update-cli --server HOST[:PORT] update\n"
              "  ZOLTUpdate.exe --server HOST[:PORT]")
    tryout = ("In this demonstration build every command needs --simulate or\n"
              "--server HOST[:PORT], for example: zolt-update-cli --simulate info")
with open("packaging/windows/README.txt", encoding="utf-8") as f:
    readme = f.read()
readme = readme.replace("@VERSION@", version).replace("@SERVER@", server).replace("@TRY@", tryout)
if "@" in readme:
    sys.exit("package-windows: a placeholder is left in README.txt")

files = {
    "ZOLTUpdate.exe": open(f"{build}/app/win/ZOLTUpdate.exe", "rb").read(),
    "zolt-update-cli.exe": open(f"{build}/cli/zolt-update-cli.exe", "rb").read(),
    "zolt-update-server.exe": open(f"{build}/sim/server/zolt-update-server.exe", "rb").read(),
    "LICENSE": open("LICENSE", "rb").read(),
    "README.txt": readme.replace("\n", "\r\n").encode("utf-8"),
}
files["SHA256SUMS"] = "".join(
    f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in sorted(files.items())
).encode()

out = io.BytesIO()
with zipfile.ZipFile(out, "w") as z:
    for name in sorted(files):
        info = zipfile.ZipInfo(name, date_time=when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0  # MS-DOS attributes: nothing of this machine's users or modes
        info.external_attr = 0x20  # archive
        z.writestr(info, files[name], compresslevel=9)
tmp = zip_path + ".tmp"
with open(tmp, "wb") as f:
    f.write(out.getvalue())
os.replace(tmp, zip_path)
for name in sorted(files):
    print(f"  {len(files[name]):>9}  {name}")
EOF
echo "package-windows: $zip"
sha256sum "$zip"
