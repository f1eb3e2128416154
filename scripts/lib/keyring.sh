# Sourced by scripts that need a Secret Service on the current D-Bus session.
# start_keyring HOME_DIR: starts gnome-keyring-daemon with its keyrings under HOME_DIR (created
# and unlocked with a fixed password on first use), exports its environment, and sets
# keyring_pid. The daemon runs in the foreground as the caller's child, so the caller knows
# its pid and can stop it: stop_keyring.
start_keyring() {
  local home=$1
  mkdir -p "$home/.local/share"
  printf 'veld\n' >"$home/.keyring-password"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
    <"$home/.keyring-password" >"$home/.keyring-env" 2>"$home/.keyring-log" &
  keyring_pid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$home/.keyring-env" ] && break
    kill -0 "$keyring_pid" 2>/dev/null || { cat "$home/.keyring-log" >&2; return 1; }
    sleep 0.05
  done
  [ -s "$home/.keyring-env" ] || { echo "the keyring did not start" >&2; return 1; }
  set -a
  . "$home/.keyring-env"
  set +a
}

stop_keyring() {
  [ -z "${keyring_pid:-}" ] && return 0
  kill "$keyring_pid" 2>/dev/null || true
  wait "$keyring_pid" 2>/dev/null || true
}
