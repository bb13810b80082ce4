# Installs the Debian packages named as arguments that are missing.
# Sourced by tools/run.sh and tools/test.sh.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "== installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# What building the tool and the simulator needs.
QUELBRIX_BUILD_PACKAGES=(build-essential cmake pkg-config nlohmann-json3-dev libtomlplusplus-dev libfltk1.3-dev
  fonts-dejavu-core fonts-liberation)
