# An apt state of the project's own, sourced by the scripts that fetch
# Debian's packages by name (musl-toolchain.sh, board-libs.sh, board-vm.sh):
# the machine's Debian entries, binary and source, copied into DIR; the
# machine's own apt configuration is only read, never changed.
#   apt_state DIR [ARCH]   sets apt_opts for DIR; with ARCH (mipsel) apt
#                          sees that architecture alone, with an empty status
#                          (nothing of it is installed here)
#   apt_state_update [src] writes the entries (with src, their deb-src twins
#                          too) and refreshes the lists, at
#                          most every six hours: a cache hit should not wait
#                          on the archive, and a machine without network
#                          still finds what it fetched before
#   apt_candidate NAME     the version apt would fetch of a binary package,
#                          or (src:NAME) of a source package
# Callers define log and die.

apt_state() {
  apt_dir=$1
  local status=/var/lib/dpkg/status
  apt_opts=(-q)
  if [ -n "${2:-}" ]; then
    status=$apt_dir/status
    apt_opts+=(-o "APT::Architecture=$2" -o "APT::Architectures=$2")
  fi
  apt_opts+=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::Status=$status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=root"
  )
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  [ "$status" = /var/lib/dpkg/status ] || [ -f "$status" ] || : >"$status"
}

apt_state_update() {
  local one_line='s/^[[:space:]]*deb[[:space:]]/deb /p' types='deb'
  if [ "${1:-}" = src ]; then
    one_line='s/^[[:space:]]*deb[[:space:]]/deb /p; s/^deb /deb-src /p'
    types='deb deb-src'
  fi
  : >"$apt_dir/sources.list"
  [ ! -f /etc/apt/sources.list ] || sed -n "$one_line" /etc/apt/sources.list >"$apt_dir/sources.list"
  rm -f "$apt_dir/sources.list.d"/*
  local f
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n "$one_line" "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    # deb822 files: every binary stanza with its sources too, where asked.
    [ -f "$f" ] && sed "s/^Types:[[:space:]]*deb[[:space:]]*\$/Types: $types/" "$f" \
      >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  grep -rqsE '^(deb|Types:)' "$apt_dir/sources.list" "$apt_dir/sources.list.d" ||
    die "no Debian entries found in /etc/apt"
  local stamp="$apt_dir/lists/.updated"
  if [ -z "$(find "$stamp" -mmin -360 2>/dev/null)" ]; then
    if apt-get "${apt_opts[@]}" update >"$apt_dir/update.log" 2>&1; then
      touch "$stamp"
    elif [ -f "$stamp" ]; then
      log "apt update failed, using the lists of $(date -r "$stamp")"
    else
      cat "$apt_dir/update.log" >&2
      die "apt update failed"
    fi
  fi
}

apt_candidate() {
  case "$1" in
    src:*)
      apt-get "${apt_opts[@]}" source --print-uris "${1#src:}" 2>/dev/null |
        sed -n "s/^'[^']*' ${1#src:}_\(.*\)\.dsc .*/\1/p" | head -n 1
      ;;
    *) apt-cache "${apt_opts[@]}" policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' ;;
  esac
}
