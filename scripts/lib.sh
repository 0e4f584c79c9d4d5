# Shared by the scripts: paths, package installation, the Wine setup.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
JOBS=${JOBS:-$(nproc)}

# Debian packages the Linux programs need (the demo needs no more), and
# those every build and test needs.
LINUX_PACKAGES=(cmake ninja-build g++ googletest libgtest-dev libboost1.81-dev libargon2-dev python3)
PACKAGES=("${LINUX_PACKAGES[@]}" clang libclang-rt-14-dev nlohmann-json3-dev libbenchmark-dev ripgrep
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64)

# ensure_packages [PACKAGE...]: installs what is missing (default: all).
ensure_packages() {
  local missing=() wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

wine_env() {
  export WINEDEBUG=-all
  export WINEPREFIX="$BUILD/wineprefix"
  # No Mono or Gecko prompts: the tests need neither, and nothing is downloaded.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
}

# Configures one tree once: configure_tree DIR [cmake args...]
configure_tree() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
}

# The Linux release tree, configured the same way by every script.
configure_linux() { configure_tree "$BUILD/linux" -DCMAKE_BUILD_TYPE=Release; }

# Configures (once) and builds one tree: configure_and_build DIR [cmake args...]
configure_and_build() {
  configure_tree "$@"
  cmake --build "$1" -j "$JOBS"
}
