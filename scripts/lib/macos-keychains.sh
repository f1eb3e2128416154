# shellcheck shell=bash
# The user's keychain search list and default keychain, saved before a script points them at
# a keychain of its own and put back afterwards. What was saved is kept in a folder until it
# is put back, so a run that was killed outright (where no trap runs) is repaired by the next
# one. Written for the bash 3.2 that comes with macOS.

keychains_saved=${VELD_KEYCHAINS_SAVED:-$HOME/Library/Caches/com.tarnwick.veldhub.keychains}

keychains_unquote() { sed -e 's/^[[:space:]]*"//' -e 's/"[[:space:]]*$//'; }

# Puts back what an earlier run saved and could not put back itself. Fails while that run
# is still going: two runs at once would each take the other's keychain for the user's.
keychains_recover() {
  [ -d "$keychains_saved" ] || return 0
  local pid
  pid=$(cat "$keychains_saved/pid" 2>/dev/null || true)
  if [ -n "$pid" ] && [ "$pid" != $$ ] && kill -0 "$pid" 2>/dev/null; then
    echo "$(basename "$0"): another run (pid $pid) has changed the keychain search list; try again when it ends" >&2
    return 1
  fi
  echo "$(basename "$0"): putting back the keychain search list that an interrupted run left" >&2
  keychains_put_back
}

# Saves the search list and the default keychain.
keychains_save() {
  mkdir -p "$keychains_saved"
  security list-keychains -d user | keychains_unquote >"$keychains_saved/list"
  security default-keychain -d user | keychains_unquote >"$keychains_saved/default"
  echo $$ >"$keychains_saved/pid"
}

# Puts back what keychains_save saved; the record goes only once that has worked.
keychains_put_back() {
  [ -d "$keychains_saved" ] || return 0
  local list=() line default
  while IFS= read -r line; do
    [ -n "$line" ] && list+=("$line")
  done <"$keychains_saved/list"
  default=$(cat "$keychains_saved/default" 2>/dev/null || true)
  security list-keychains -d user -s ${list[@]+"${list[@]}"} || return 1
  if [ -n "$default" ]; then
    security default-keychain -d user -s "$default" || return 1
  fi
  rm -rf "$keychains_saved"
}
