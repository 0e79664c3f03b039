#!/usr/bin/env bash
# Installs what building, running and testing Vellicor needs on Debian 12,
# skipping the package lists when everything is there already.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-qpa-plugins libqt6test6
  qt6-wayland # on sway the program is a Wayland client: the board has the output's own pixels
  libxcb1-dev libxcb-shm0-dev libx11-dev libxtst-dev
  xvfb xauth x11-utils desktop-file-utils dpkg-dev openbox icewm
  x11-xkb-utils x11-xserver-utils
  fonts-wqy-zenhei fonts-arphic-ukai fonts-arphic-uming
  # Wayland: screen copy code, and the headless sway session of the tests
  libwayland-dev libwayland-bin wayland-protocols libxkbcommon-dev sway xwayland grim dbus-daemon
  # the screenshot portal under sway (the GTK backend answers its permission questions)
  xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk pipewire
  # compositing managers for the desktop tests; xfwm4 reads its settings over a session bus
  xcompmgr picom xfwm4
  # window managers the focus and options-dialog tests run under
  fluxbox i3-wm
  # the desktop tests' table: GNOME Flashback's and MATE's window managers (marco reads
  # mouse settings from mate-settings-daemon's schemas), on Xvfb and on a real Xorg
  # server with the dummy video driver (its modeline comes from gtf, x11-xserver-utils)
  metacity marco mate-settings-daemon-common xserver-xorg-core xserver-xorg-video-dummy
  # a private session bus for the tests of one program per display
  dbus-bin
  # the clipboard of the tests that copy the board
  xclip
  # gsettings, for the GNOME key binding and its test
  libglib2.0-bin
  libxcb-shape0-dev # the board's surface leaves holes for notes (X SHAPE)
  # KDE Plasma's compositor for the end-to-end tests, and its fake-input protocol
  kwin-wayland plasma-wayland-protocols
  # GNOME's shell and its screenshot portal backend
  gnome-shell xdg-desktop-portal-gnome
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
