#!/usr/bin/env bash
# Makes the Debian package of a build with CPack into a temporary folder and checks it: its
# name, its control fields (dependencies found from the binaries), the files it installs, and,
# where lintian is at hand, that lintian reports no error.
#   tests/packaging/deb_check.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "${1:?usage: deb_check.sh BUILD_DIR VERSION}" && pwd)
version=${2:?usage: deb_check.sh BUILD_DIR VERSION}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "deb_check: $*" >&2
    exit 1
}

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1) ||
    fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/velunar_"$version"-1_*.deb)
[[ -f ${debs[0]} ]] || fail "no velunar_$version-1_ARCH.deb in: $(ls "$work")"
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == velunar ]] || fail "package name: $(field Package)"
[[ $(field Version) == "$version-1" ]] || fail "version: $(field Version)"
[[ -n $(field Maintainer) ]] || fail "no maintainer"
[[ $(field Description) == *"Velunar folds the frames"* ]] || fail "no long description"
depends=$(field Depends)
# The video encoder's module brings FFmpeg's libraries in.
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libturbojpeg0 qt6-qpa-plugins libavcodec libavformat; do
    [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

dpkg-deb --contents "$deb" >"$work/contents"
for path in ./usr/bin/velunar ./usr/bin/velunar-cli ./usr/share/velunar/lng/fr.lng \
    ./usr/share/applications/velunar.desktop ./usr/share/metainfo/org.example.velunar.metainfo.xml \
    ./usr/share/icons/hicolor/256x256/apps/velunar.png ./usr/share/man/man1/velunar-cli.1.gz \
    ./usr/share/doc/velunar/copyright ./usr/share/doc/velunar/changelog.Debian.gz; do
    grep -q " $path\$" "$work/contents" || fail "the package lacks $path"
done
grep -Eq ' \./usr/lib/([^/]+/)?velunar/velunar-video\.so$' "$work/contents" ||
    fail "the package lacks the video encoder's module"
# Directories 0755 and files 0644 or 0755, owned by root, whatever the build's umask.
if awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/ || $2 != "root/root"' "$work/contents" |
    grep -q .; then
    fail "files with other modes or owners: $(awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/ || $2 != "root/root"' "$work/contents")"
fi

if command -v lintian >/dev/null; then
    report=$(lintian "$deb" 2>&1 | grep -v "running with root privileges" || true)
    if grep -q '^E:' <<<"$report"; then fail "lintian reports errors:"$'\n'"$report"; fi
    echo "lintian: ${report:-no tag}"
fi
echo "deb_check: $(basename "$deb") holds what it should"
