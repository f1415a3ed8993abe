# Sourced by run.sh and test.sh: installs the Debian packages the build and the tests need
# (as root), then configures and builds in build/.
PACKAGES=(g++ cmake make pkg-config qt6-base-dev libblkid-dev googletest libgtest-dev
          qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
          libvhdi-dev libvmdk-dev libqcow-dev libewf-dev libsmraw-dev libnbd-dev qemu-utils ewf-tools
          libsystemd-dev udisks2 polkitd dbus-daemon
          dosfstools mtools fdisk python3 fonts-dejavu-core fusefat strace
          exfatprogs exfat-fuse libxml2-utils
          debhelper lintian appstream desktop-file-utils bash-completion man-db file)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
