# Sourced by scripts/test, scripts/tsan and scripts/fuzz, not run: says each step as it starts and how
# long it took, shows a build's progress on one line, and never stays silent for long.
#   KINDREL_TIMINGS=FILE   each finished step appends "name<TAB>seconds<TAB>ok|FAILED" to FILE, so the
#                          script that called the others can sum up every step at the end

# hms SECONDS: "42s", "3m07s"
hms() {
  if [ "$1" -ge 60 ]; then printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); else printf '%ds' "$1"; fi
}

# timed NAME COMMAND...: says NAME, runs COMMAND, says how long it took and records it; returns
# COMMAND's status.
timed() {
  local name=$1 start=$SECONDS rc=0
  shift
  printf '== %s\n' "$name"
  "$@" || rc=$?
  local took=$((SECONDS - start)) result=ok
  [ $rc -eq 0 ] || result=FAILED
  printf '   %s: %s in %s\n' "$name" "$result" "$(hms "$took")"
  [ -z "${KINDREL_TIMINGS:-}" ] || printf '%s\t%s\t%s\n' "$name" "$took" "$result" >>"$KINDREL_TIMINGS"
  return $rc
}

# ticker: passes lines through, and when nothing came for 10 s says how long the step has been
# running, so a long test or fuzz run is never a silent stretch.
ticker() {
  local line start=$SECONDS rc
  while true; do
    if IFS= read -r -t 10 line; then
      printf '%s\n' "$line"
    else
      rc=$?
      [ -z "$line" ] || printf '%s\n' "$line"
      [ $rc -gt 128 ] || break
      printf '   ... still running, %s\n' "$(hms $((SECONDS - start)))"
    fi
  done
}

# ninja_progress: reads ninja's output and shows its [done/total] counter on one line that is
# rewritten in place on a terminal, or one line every 10 s elsewhere (a CI log); says "nothing to
# build" when ninja had no work. The whole output is in the build's log.
ninja_progress() {
  local line status="" what="" start=$SECONDS shown=$SECONDS nothing=0 tty=0 cols=100 rc
  if [ -t 1 ]; then
    tty=1
    cols=$(tput cols 2>/dev/null || echo 100)
  fi
  while true; do
    if IFS= read -r -t 2 line; then
      case $line in
      '['[0-9]*/[0-9]*']'*) status=${line%%]*}] what=${line#*] } ;;
      'ninja: no work to do.') nothing=1 ;;
      esac
    else
      rc=$?
      [ $rc -gt 128 ] || break
    fi
    [ -n "$status" ] || continue
    if [ $tty -eq 1 ]; then
      local text="   $status $(hms $((SECONDS - start))) $what"
      printf '\r\033[K%s' "${text:0:$((cols - 1))}"
    elif [ $((SECONDS - shown)) -ge 10 ]; then
      printf '   %s %s %s\n' "$status" "$(hms $((SECONDS - start)))" "$what"
      shown=$SECONDS
    fi
  done
  [ $tty -eq 0 ] || [ -z "$status" ] || printf '\r\033[K'
  if [ $nothing -eq 1 ]; then
    printf '   nothing to build\n'
  elif [ -n "$status" ]; then
    printf '   %s built in %s\n' "$status" "$(hms $((SECONDS - start)))"
  fi
}

# build_targets BUILD_DIR JOBS [TARGET...]: builds with ninja (its log in BUILD_DIR.build.log),
# showing its progress; on failure shows what failed.
build_targets() {
  local dir=$1 jobs=$2 log="$1.build.log"
  shift 2
  local rc=0
  NINJA_STATUS='[%f/%t] ' ninja -C "$dir" -j "$jobs" "$@" 2>&1 | tee "$log" | ninja_progress
  rc=${PIPESTATUS[0]}
  if [ $rc -ne 0 ]; then
    echo "   the build failed (the whole log: $log):" >&2
    if grep -q '^FAILED: ' "$log"; then
      grep -A40 -m3 '^FAILED: ' "$log" | sed 's/^/   | /' >&2
    else
      tail -40 "$log" | sed 's/^/   | /' >&2
    fi
  fi
  return $rc
}

# configure BUILD_DIR CMAKE_ARGS...: runs cmake (its log in BUILD_DIR.configure.log), showing the log
# when it fails.
configure() {
  local dir=$1
  shift
  mkdir -p "$(dirname "$dir")"
  if ! cmake -S "$here" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
    sed 's/^/   | /' "$dir.configure.log" >&2
    return 2
  fi
}
