# Sourced by the dependency installers: apt_get runs apt-get (through sudo when the caller sets
# as_root=(sudo)), waiting up to ten minutes while another package manager holds a lock instead
# of failing at once. apt-get waits for dpkg's own locks by itself when given DPkg::Lock::Timeout;
# it does not wait for the lock of the package lists (apt-get update) or of the download cache,
# so a run that fails on a lock that is held is tried again every five seconds until then. Any
# other failure ends at once with apt-get's status.
apt_lock_timeout=600

apt_get() {
  local deadline=$((SECONDS + apt_lock_timeout)) errors status
  errors="$(mktemp)"
  while true; do
    status=0
    "${as_root[@]}" apt-get -o "DPkg::Lock::Timeout=$apt_lock_timeout" "$@" 2>"$errors" || status=$?
    cat "$errors" >&2
    if [ "$status" -eq 0 ] || ! grep -q '^E: Could not get lock' "$errors" ||
       [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$errors"
      return "$status"
    fi
    echo "waiting for another package manager to release its lock" >&2
    sleep 5
  done
}
