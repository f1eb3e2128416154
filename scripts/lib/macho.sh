# shellcheck shell=bash
# Reading Mach-O files and application bundles, for the scripts in scripts/macos. Written for
# the bash 3.2 that comes with macOS. OTOOL names another otool (LLVM's llvm-otool reads the
# same files on Linux, which is how the tests run these scripts there).

otool_cmd=${OTOOL:-otool}

# The load commands that matter for bundling, one per line:
#   load PATH    a library the file loads (LC_LOAD_DYLIB and its weak, re-export, lazy and
#                upward kinds)
#   id PATH      the file's own install name (LC_ID_DYLIB)
#   rpath PATH   a run path (LC_RPATH)
#   minos V      the oldest macOS it was built for (LC_BUILD_VERSION, or LC_VERSION_MIN_MACOSX)
macho_commands() {
  "$otool_cmd" -l "$1" | awk '
    function value(line) {
      sub(/^[ \t]*(name|path)[ \t]+/, "", line)
      sub(/[ \t]+\(offset [0-9]+\)[ \t]*$/, "", line)
      return line
    }
    $1 == "cmd" { cmd = $2; next }
    cmd ~ /^LC_(LOAD_DYLIB|LOAD_WEAK_DYLIB|REEXPORT_DYLIB|LAZY_LOAD_DYLIB|LOAD_UPWARD_DYLIB)$/ && $1 == "name" {
      print "load " value($0); cmd = ""; next
    }
    cmd == "LC_ID_DYLIB" && $1 == "name" { print "id " value($0); cmd = ""; next }
    cmd == "LC_RPATH" && $1 == "path" { print "rpath " value($0); cmd = ""; next }
    cmd == "LC_BUILD_VERSION" && $1 == "minos" { print "minos " $2; cmd = ""; next }
    cmd == "LC_VERSION_MIN_MACOSX" && $1 == "version" { print "minos " $2; cmd = ""; next }
  '
}

# Whether a file is a Mach-O image (thin, either byte order, or universal).
is_macho() {
  local magic
  magic=$(od -An -tx1 -N4 "$1" 2>/dev/null | tr -d ' \n')
  case $magic in
    cffaedfe | cefaedfe | feedfacf | feedface | cafebabe | bebafeca) return 0 ;;
    *) return 1 ;;
  esac
}

# A library that comes with the system and stays where it is.
is_system_library() {
  case $1 in
    /usr/lib/* | /System/*) return 0 ;;
    *) return 1 ;;
  esac
}

# The text of a key of an XML property list (what the build writes into Info.plist).
plist_string() {
  awk -v key="$2" '
    found && /<string>/ {
      sub(/.*<string>/, ""); sub(/<\/string>.*/, ""); print; exit
    }
    index($0, "<key>" key "</key>") { found = 1 }
  ' "$1"
}

# The bundle's main executable, from its Info.plist.
bundle_executable() {
  local name
  name=$(plist_string "$1/Contents/Info.plist" CFBundleExecutable)
  if [ -z "$name" ]; then
    echo "$1/Contents/Info.plist names no CFBundleExecutable" >&2
    return 1
  fi
  printf '%s/Contents/MacOS/%s\n' "$1" "$name"
}

# Compares two dotted versions: prints -1, 0 or 1.
version_compare() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, "."); m = split(b, y, "."); if (m > n) n = m
    for (i = 1; i <= n; i++) {
      if (x[i] + 0 < y[i] + 0) { print -1; exit }
      if (x[i] + 0 > y[i] + 0) { print 1; exit }
    }
    print 0
  }'
}
