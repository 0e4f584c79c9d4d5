# Shared by the scripts: paths, package installation, the Wine setup.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
JOBS=${JOBS:-$(nproc)}

# Debian packages every build and test needs.
PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev
  libboost1.81-dev libargon2-dev nlohmann-json3-dev libbenchmark-dev ripgrep python3
  mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64)

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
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

# Configures (once) and builds one tree: configure_and_build DIR [cmake args...]
configure_and_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$JOBS"
}
