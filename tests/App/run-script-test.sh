#!/usr/bin/env bash
# Runs ./run.sh as on a first run (a package missing, nothing built) in a copy of the repository's scripts, with
# stand-ins for dpkg-query, apt-get, sudo and cmake that talk on standard output as the real ones do. The
# program's standard output must be exactly its own lines; the set-up's talk goes to standard error.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/tools" "$work/bin"
cp "$source_dir/run.sh" "$work/repo/"
cp "$source_dir/tools/setup.sh" "$work/repo/tools/"
printf '# packages\nverdanth-missing-package\n' > "$work/repo/packages.txt"

cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
echo "dpkg-query: no packages found matching $*" >&2
exit 1
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get says: $*"
echo "Reading package lists... Done"
STUB
cat > "$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
exec "$@"
STUB
cat > "$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "cmake says: $*"
if [[ "$1" == --build ]]; then
    mkdir -p "$2"
    printf '#!/usr/bin/env bash\necho "program line: $*"\necho "program diagnostics" >&2\n' > "$2/verdanth"
    chmod +x "$2/verdanth"
fi
STUB
chmod +x "$work/bin/"*

PATH="$work/bin:$PATH" "$work/repo/run.sh" --import "a b.epub" > "$work/out" 2> "$work/err"
expected='program line: --import a b.epub'
if [[ "$(cat "$work/out")" != "$expected" ]]; then
    echo "FAIL standard output holds more than the program's lines:"; cat "$work/out"; exit 1
fi
for line in "Installing Debian packages: verdanth-missing-package" "apt-get says: update" \
    "apt-get says: install -y --no-install-recommends verdanth-missing-package" "cmake says: --build" \
    "program diagnostics"; do
    if ! grep -qF -- "$line" "$work/err"; then
        echo "FAIL standard error lacks: $line"; cat "$work/err"; exit 1
    fi
done
echo "run.sh output: passed"
