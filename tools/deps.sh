# Installs the Debian packages named as arguments that are missing.
# Sourced by tools/run.sh and tools/test.sh; QUELBRIX_INSTALLING, when set,
# is the text before the packages' names (run.sh's, in the user's language).
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "${QUELBRIX_INSTALLING:-== installing:} ${missing[*]}"
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# What building the tool and the simulator needs.
QUELBRIX_BUILD_PACKAGES=(build-essential cmake pkg-config nlohmann-json3-dev libtomlplusplus-dev libfltk1.3-dev
  fonts-dejavu-core fonts-liberation)
