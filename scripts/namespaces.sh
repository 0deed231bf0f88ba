# Sourced by test.sh and demo.sh: both run Windows programs in private network namespaces
# (tests/harness/isolate.py), as root with plain unshare, as anyone else inside a user namespace
# of their own. Where the kernel or a container gives neither, stop at once with one line that
# says what is missing, instead of failing every run later with a bare unshare message.
require_namespaces() {
  local script=$1 flags=(-n -m) why
  [ "$(id -u)" -eq 0 ] || flags=(-r -n -m)
  if why=$(unshare "${flags[@]}" true 2>&1); then
    return 0
  fi
  why=${why##*: }
  if [ "$(id -u)" -eq 0 ]; then
    echo "$script: cannot make a private network namespace as root here (unshare: ${why:-failed}): run it as root on the machine itself, not inside a chroot or a container without CAP_SYS_ADMIN" >&2
  else
    echo "$script: cannot make a user namespace (unshare -r: ${why:-failed}): run it as root outside a chroot, or enable unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1 and user.max_user_namespaces above 0)" >&2
  fi
  exit 1
}
