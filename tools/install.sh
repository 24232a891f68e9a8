#!/usr/bin/env bash
# Installs Larkspan like a desktop program, or removes it again.
#
#   tools/install.sh                  for you: into ~/.local
#   tools/install.sh --system         for everyone: into /usr/local (as root)
#   tools/install.sh --prefix DIR     into DIR
#   tools/install.sh ... --uninstall  removes what an install there put in
#   --build-dir DIR                   installs an existing build instead of
#                                     building build/Release first
#
# Puts the program in <prefix>/bin, its libraries in <prefix>/lib, its
# resources in <prefix>/share/larkspan, the desktop entry and the icon in
# <prefix>/share/applications and <prefix>/share/icons, and makes Larkspan
# the handler of larkspan:// note links. The list of installed files is kept
# in <prefix>/share/larkspan/install_manifest.txt for --uninstall.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

prefix=""
system=0
uninstall=0
build_dir=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --user) system=0 ;;
    --system) system=1 ;;
    --prefix) prefix=${2:?--prefix needs a folder}; shift ;;
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift ;;
    --uninstall) uninstall=1 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "install.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if [[ -z "$prefix" ]]; then
  if [[ $system -eq 1 ]]; then prefix=/usr/local; else prefix="$HOME/.local"; fi
fi
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
manifest="$prefix/share/larkspan/install_manifest.txt"
applications="$prefix/share/applications"
scheme=x-scheme-handler/larkspan

refresh_desktop() {
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$applications" 2>/dev/null || true
  fi
  if command -v gtk-update-icon-cache >/dev/null && [[ -f "$prefix/share/icons/hicolor/index.theme" ]]; then
    gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" 2>/dev/null || true
  fi
}

if [[ $uninstall -eq 1 ]]; then
  if [[ ! -f "$manifest" ]]; then
    echo "install.sh: no Larkspan install in $prefix ($manifest is missing)" >&2
    exit 1
  fi
  # Only the files the install listed, and only inside the prefix.
  while IFS= read -r file || [[ -n "$file" ]]; do
    case "$file" in "$prefix"/*) rm -f -- "$file" ;; esac
  done < "$manifest"
  rm -f -- "$manifest"
  for dir in "$prefix/share/larkspan" "$prefix/share/icons/hicolor/scalable/apps" "$applications"; do
    [[ -d "$dir" ]] && find "$dir" -depth -type d -empty -delete
  done
  # The note links' handler, where it named this entry.
  if [[ $system -eq 0 ]]; then
    mimeapps="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
    if [[ -f "$mimeapps" ]]; then
      sed -i "\\|^$scheme=larkspan.desktop;\\?\$|d" "$mimeapps"
    fi
  fi
  [[ -d "$applications" ]] && refresh_desktop
  echo "Larkspan removed from $prefix"
  exit 0
fi

if [[ -z "$build_dir" ]]; then
  "$root/tools/build.sh" Release vardelle
  build_dir="$root/build/Release"
fi
# cmake writes the list of installed files into the build folder, the same
# file for every install from it: two installs at once would each keep the
# other's list, and --uninstall would then leave files behind.
mkdir -p "$(dirname "$manifest")"
(
  flock 9
  cmake --install "$build_dir" --prefix "$prefix"
  cp "$build_dir/install_manifest.txt" "$manifest"
) 9>"$build_dir/.install.lock"
# The desktop entry is written by an install script, which the manifest
# does not list by itself.
if ! grep -qxF "$applications/larkspan.desktop" "$manifest"; then
  printf '\n%s\n' "$applications/larkspan.desktop" >> "$manifest"
fi
refresh_desktop
# The user's choice of handler for note links; a system-wide install is
# found through the entry's MimeType and the desktop database.
if [[ $system -eq 0 ]] && command -v xdg-mime >/dev/null; then
  XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    xdg-mime default larkspan.desktop "$scheme" || echo "install.sh: xdg-mime could not register larkspan:// links" >&2
fi
echo "Larkspan installed in $prefix (start it from the desktop's menu or with $prefix/bin/vardelle)"
