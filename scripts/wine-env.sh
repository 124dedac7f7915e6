# Sourced by the Wine scripts: the environment of a Wine session kept in DIR (prefix, display).
# Usage: . wine-env.sh DIR
wine_dir=$1
export WINE=${WINE:-/usr/lib/wine/wine64}
export WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver}
export WINEPREFIX=$wine_dir/prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ -z "${DISPLAY:-}" ] && [ -f "$wine_dir/display" ]; then
  DISPLAY=$(cat "$wine_dir/display")
  export DISPLAY
fi
