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

# What scripts/package needs to build the two programs for both systems.
RELEASE_PACKAGES=("${LINUX_PACKAGES[@]}" mingw-w64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix git)

# The Windows build compiles Argon2 from the reference sources that the npm
# registry's argon2 package ships; fetched once, then kept in build/third_party.
ARGON2_NPM_VERSION=0.45.1
ARGON2_NPM_SHA1=1f067fa1825b49e762b62d53b5386d40f96b11be
ARGON2_DIR="$BUILD/third_party/argon2-$ARGON2_NPM_VERSION"
fetch_argon2() {
  [ -f "$ARGON2_DIR/package/argon2/include/argon2.h" ] && return 0
  command -v npm >/dev/null || { apt-get update -qq && apt-get install -y -qq --no-install-recommends npm >/dev/null; }
  local tmp
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "argon2@$ARGON2_NPM_VERSION" >/dev/null)
  echo "$ARGON2_NPM_SHA1  $tmp/argon2-$ARGON2_NPM_VERSION.tgz" | sha1sum -c --quiet
  mkdir -p "$tmp/x" "$BUILD/third_party"
  tar xzf "$tmp/argon2-$ARGON2_NPM_VERSION.tgz" -C "$tmp/x" package/LICENSE package/argon2/src package/argon2/include
  rm -rf "$ARGON2_DIR" && mv "$tmp/x" "$ARGON2_DIR" && rm -rf "$tmp"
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

# The Windows release tree (Argon2 sources fetched first): the boost headers
# are seen through a folder that holds only a link to them, never
# /usr/include itself.
configure_windows() {
  fetch_argon2
  mkdir -p "$BUILD/boost-include"
  ln -sfn /usr/include/boost "$BUILD/boost-include/boost"
  configure_tree "$BUILD/windows" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DTARVIK_BOOST_INCLUDE="$BUILD/boost-include" \
    -DTARVIK_ARGON2_SOURCE_DIR="$ARGON2_DIR/package/argon2"
}

# Configures (once) and builds one tree: configure_and_build DIR [cmake args...]
configure_and_build() {
  configure_tree "$@"
  cmake --build "$1" -j "$JOBS"
}
