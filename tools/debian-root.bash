# Sourced by tools/py314 and tools/py314-arm64: what both need to keep a Debian sid root in
# the cache shared by every checkout and to run a command in it. Messages, the mirror, the
# packages a root lacks, the venv with this checkout installed in editable mode, and the
# mounts that show the checkout, the caller's working directory and the files named on the
# command line inside the root.
#
# The sourcing tool sets: tool (its name, the prefix of its messages), checkout, cache,
# root (the Debian root's directory) and root_name (how messages call it).

say() { printf '%s: %s\n' "$tool" "$*" >&2; }
die() { say "$*"; exit 1; }

# Runs a slow step quietly; on failure shows the tail of its log.
run_logged() {
  local what=$1 log=$2; shift 2
  say "$what"
  if ! "$@" >"$log" 2>&1; then
    say "$what failed; last lines of $log:"
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# The Debian mirror the host's apt uses, so no package host is written into this repository.
host_mirror() {
  local uri
  uri=$(grep -hsE '^[[:space:]]*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk '{print $2}' | grep -vE 'security' | grep -E '/debian/?$' | head -n 1 || true)
  if [ -z "$uri" ]; then
    uri=$(grep -hsE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
          grep -oE '(https?|file)://[^ ]+' | grep -vE 'security' | grep -E '/debian/?$' | head -n 1 || true)
  fi
  [ -n "$uri" ] || die "no Debian mirror found in /etc/apt/sources.list*; cannot build the $root_name"
  printf '%s\n' "${uri%/}"
}

need_debootstrap() {
  command -v debootstrap >/dev/null ||
    run_logged "installing debootstrap on the host" "$1" \
      env DEBIAN_FRONTEND=noninteractive apt-get install -y debootstrap
}

# Installs into the root the packages named that its dpkg does not report installed: what
# dpkg says, not a stamp file, since checkouts with other lists share the root. RUN is a
# command that runs its arguments in the root with /proc mounted (a plain chroot, or one
# under emulation).
install_missing() {
  local run=$1 log=$2; shift 2
  local missing
  missing=$(comm -23 <(printf '%s\n' "$@" | sort) <("$run" dpkg-query -W -f='${db:Status-Status} ${Package}\n' \
              "$@" 2>/dev/null | awk '$1 == "installed" {print $2}' | sort))
  [ -n "$missing" ] || return 0
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  # shellcheck disable=SC2086  # the names, one word each
  run_logged "installing $(echo $missing) into the $root_name" "$log" \
    "$run" sh -c 'apt-get -o Acquire::Check-Valid-Until=false update &&
      apt-get install -y --no-install-recommends "$@"' apt $missing
}

# Inside the root: the venv and the editable install (build directory BUILD_DIR, relative to
# the checkout, or empty for meson-python's own), then COMMAND. Runs with `python3` on PATH
# being CPython 3.14.
inner() {
  local venv=$1 log=$2 build_dir=$3; shift 3
  local stamp_now
  stamp_now=$(cat "$checkout/pyproject.toml" "$checkout/meson.build" "$checkout"/ext/meson.build 2>/dev/null |
              sha256sum | cut -d' ' -f1)
  mkdir -p "$(dirname "$venv")"
  if [ ! -x "$venv/bin/python" ]; then
    rm -rf "$venv"
    run_logged "creating the venv $venv" "$log" python3 -m venv --system-site-packages "$venv"
  fi
  if [ "$(cat "$venv/.pixmural-stamp" 2>/dev/null)" != "$stamp_now" ]; then
    run_logged "building the extension (editable install)" "$log" \
      "$venv/bin/python" -m pip install --no-index --no-build-isolation --no-deps \
        --disable-pip-version-check ${build_dir:+"--config-settings=build-dir=$build_dir"} -e "$checkout"
    printf '%s\n' "$stamp_now" >"$venv/.pixmural-stamp"
  fi
  export PATH="$venv/bin:$PATH" VIRTUAL_ENV="$venv"
  unset PYTHONHOME PYTHONPATH
  exec "$@"
}

# Why the host directory $1 cannot be bound over the root at its own path (nothing if it can).
unbindable() {
  case "$1/" in
    //|/usr/*|/bin/*|/sbin/*|/lib/*|/lib32/*|/lib64/*|/etc/*|/proc/*|/dev/*|/sys/*|/run/*|/boot/*|/var/|"$root"/*)
      echo "binding it into the $root_name would hide the root's own files"; return ;;
  esac
  case "$root/" in "$1"/*) echo "it holds the $root_name ($root)" ;; esac
}

# Sets cwd, bind_cwd and binds for the command line "$@": the directories to bind into the
# root besides the checkout. Files named outside the checkout and the working directory
# have their directories bound too (a directory named, or the one holding a file named,
# existing or to be written). A name under a system directory means the root's own file if
# the root has it (/usr/lib/..., /dev/zero and /proc, which are mounted); any other is
# refused in one line, as it would be read or written in the root, out of the host's sight.
plan_binds() {
  cwd=$(pwd -P)
  bind_cwd=yes
  case "$cwd/" in "$checkout"/*) bind_cwd=no ;; esac
  if [ "$bind_cwd" = yes ]; then
    local why
    why=$(unbindable "$cwd")
    [ -z "$why" ] || die "cannot run from $cwd: $why; run from another directory"
  fi
  binds=()
  local argument path full directory why
  for argument in "$@"; do
    path=${argument#--*=}
    case "$path" in */*) ;; *) continue ;; esac
    full=$(realpath -m -- "$path" 2>/dev/null) || continue
    case "$full/" in "$checkout"/*|/proc/*|/dev/*) continue ;; esac
    if [ "$bind_cwd" = yes ]; then case "$full/" in "$cwd"/*) continue ;; esac; fi
    if [ -d "$full" ]; then directory=$full; else directory=$(dirname -- "$full"); fi
    [ -d "$directory" ] || continue
    why=$(unbindable "$directory")
    if [ -n "$why" ]; then
      [ -e "$root$full" ] && continue
      die "cannot make $path reachable inside the $root_name: $directory: $why"
    fi
    binds+=("$directory")
  done
  if [ ${#binds[@]} -gt 0 ]; then
    mapfile -t binds < <(printf '%s\n' "${binds[@]}" | sort -u)
  fi
}

# A /bin/sh script, run in a private mount namespace, that makes the mounts plan_binds chose
# and runs the tool (TOOL) again inside the root, with PIXMURAL_PY314_INNER=1 and the command
# line, in the caller's working directory; with ENTER `exec` the shell becomes that command,
# with ENTER empty it waits for it. The named files' directories first, so that the checkout
# and the working directory stay on top where they nest. Recursive binds: in a user
# namespace (tools/py314-arm64's) the mounts under a directory are locked to it, so a plain
# bind of that directory is refused. A mount that fails ends it. Its arguments:
#   ROOT ENTER TOOL CHECKOUT CWD BIND_CWD COUNT DIRECTORY... ARG...
enter_root_script='
  set -e
  root=$1; enter=$2; tool=$3; checkout=$4; cwd=$5; bind_cwd=$6; count=$7; shift 7
  mount --make-rprivate /
  while [ "$count" -gt 0 ]; do
    mkdir -p "$root$1"
    mount --rbind "$1" "$root$1"
    shift; count=$((count - 1))
  done
  mkdir -p "$root$checkout"
  mount --rbind "$checkout" "$root$checkout"
  if [ "$bind_cwd" = yes ]; then
    mkdir -p "$root$cwd"
    mount --rbind "$cwd" "$root$cwd"
  fi
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  $enter chroot "$root" /usr/bin/env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 PIXMURAL_PY314_INNER=1 /bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$cwd" \
    "$tool" "$@"
'
