#!/bin/sh
# Installs p8 @version@, which prints the two roots of t^2 - 1900t + 1 = 0, from
# @url@
#
#   curl -fsSL @installer_url@ | sh
#   wget -qO- @installer_url@ | sh
#
# It downloads the static program for this machine's processor (uname -m) and checks it against
# the release's SHA256SUMS, whose minisign signature it checks first where the release is signed
# and minisign is installed. Then it installs p8 and its manual page p8.1: as root into
# /usr/local/bin and /usr/local/share/man/man1, as anyone else into ~/.local/bin and
# ~/.local/share/man/man1, or under another prefix, given as
#
#   curl -fsSL @installer_url@ | sh -s -- --prefix DIR
#
# into DIR/bin and DIR/share/man/man1. It installs both files or, failing anywhere, neither,
# leaving an earlier installation as it was, and leaves nothing behind, even when stopped by a
# signal. It does not run p8. To read this first, download it, then run it with
# sh p8-installer.sh [--prefix DIR].
#
# With --uninstall (and the same --prefix DIR, if one was given) it removes p8 and p8.1 from under
# the prefix, both or neither, then the folders below the prefix that this leaves empty; it
# downloads nothing. It neither replaces nor removes a file that a package manager installed
# (dpkg, rpm), as the p8 package's /usr/bin/p8: the package manager removes those.
#
# Written for any POSIX shell (dash, BusyBox ash); it needs curl or wget, and sha256sum,
# shasum -a 256 or openssl to check the download.

set -u

# The release, filled in from its description when it was made.
version=@version@
url=@url@
checksums=@checksums@
signature=@signature@
# minisign's public key, where the release is signed:
public_key=@public_key@

# A message that cannot be written, as to a pipe whose reader has left, ends the run: an
# installer that could not say what it did does not exit as if it had.
say() {
    printf '%s\n' "$@" || exit 1
}

nothing='installed nothing'
fail() {
    say "p8's installer: $*; $nothing" >&2
    exit 1
}

# Removes, on any exit, the downloads and the files not yet in place; on a failure, also the
# folders this run made, deepest first. A signal ends the run through it too, as a failure: when
# stdout is a pipe whose reader has left (curl ... | sh | head -n 1), SIGPIPE.
made='' downloads='' new_program='' new_manual=''
clean_up() {
    status=$?
    [ -z "$downloads" ] || rm -rf "$downloads"
    rm -f "$new_program" "$new_manual"
    if [ "$status" -ne 0 ]; then
        IFS='
'
        for folder in $made; do
            rmdir "$folder" 2>/dev/null
        done
    fi
}
trap clean_up EXIT
trap 'exit 1' HUP INT TERM PIPE

# Makes the folder $1 and those above it that are missing, noting each it makes; each 755, for
# everyone to reach p8 and p8.1 whatever the umask.
make_folder() {
    [ -d "$1" ] && return
    { make_folder "$(dirname "$1")" && mkdir -m 755 "$1"; } || return
    made="$1
$made"
}

# The byte order of the programs this system runs, read in the ELF header of its shell: the
# kernel starts only programs of its own byte order. Empty where /bin/sh is no ELF program.
byte_order() {
    case $(od -An -tx1 -N6 /bin/sh | tr -d ' \n') in
        7f454c46??01) echo little ;;
        7f454c46??02) echo big ;;
    esac
}

# The SHA-256 of the file $1, with whichever tool the system has. Each reads the file on its
# standard input, as sha256sum and shasum escape a file name holding a backslash, and then start
# their line with one.
sha256() {
    if command -v sha256sum >/dev/null; then
        sha256sum
    elif command -v shasum >/dev/null; then
        shasum -a 256
    else
        openssl dgst -sha256 -r
    fi <"$1" | cut -d ' ' -f 1
}

# Puts back what was at $man1/p8.1 before this run: the earlier manual page it kept aside, or none.
put_back() {
    if [ -n "$kept" ]; then
        mv -f "$kept" "$man1/p8.1"
    else
        rm -f "$man1/p8.1"
    fi
}

# The package that dpkg or rpm installed the file $1 of, and which of them did, as "p8 dpkg";
# nothing where neither records it. The file is asked for under each name the system reaches it
# by, as a package may record any: as given; through no symbolic link (/bin/p8 is /usr/bin/p8
# where /bin leads to usr/bin); and without /usr, where that is the same folder. dpkg-query reads
# *, ?, [ and \ as a pattern's, so they are escaped.
owner() {
    names=$1
    folder=$(cd -- "${1%/*}" 2>/dev/null && pwd -P) || folder=
    [ -z "$folder" ] || [ "$folder/${1##*/}" = "$1" ] || names="$names
$folder/${1##*/}"
    case $folder in
        /usr/?*)
            [ "$(cd -- "${folder#/usr}" 2>/dev/null && pwd -P)" != "$folder" ] ||
                names="$names
${folder#/usr}/${1##*/}"
            ;;
    esac
    while IFS= read -r name; do
        if command -v dpkg-query >/dev/null; then
            package=$(dpkg-query -S "$(printf '%s\n' "$name" | sed 's/[][*?\\]/\\&/g')" \
                2>/dev/null | grep -v '^diversion by ' | sed -n '1s/: \/.*//p')
            package=${package%%,*}
            if [ -n "$package" ]; then
                echo "$package dpkg"
                return
            fi
        fi
        if command -v rpm >/dev/null && package=$(rpm -qf --qf '%{NAME}\n' "$name" 2>/dev/null)
        then
            echo "${package%%
*} rpm"
            return
        fi
    done <<EOF
$names
EOF
}

# Refuses where dpkg or rpm installed either file under the prefix: replacing or removing it ($1)
# would leave the package manager's record of its files untrue, and its own removal is the way.
refuse_packaged() {
    for file in "$bin/p8" "$man1/p8.1"; do
        package=$(owner "$file")
        [ -n "$package" ] || continue
        case ${package##* } in
            dpkg) remove="apt remove ${package% *}" ;;
            *) remove="dnf remove ${package% *}" ;;
        esac
        if [ "$1" = remove ]; then
            fail "$file belongs to the package ${package% *}, which ${package##* } installed: \
remove it with $remove"
        fi
        fail "$file belongs to the package ${package% *}, which ${package##* } installed: remove \
that with $remove first, or install elsewhere, sh -s -- --prefix DIR"
    done
}

# Removes p8 and p8.1 from under the prefix, both or, where either cannot go, neither; then the
# folders below the prefix that this leaves empty, deepest first. Under /usr/local only man1: its
# bin, share and share/man are the system's, there even empty. The prefix goes too, once empty,
# where it is p8's own, named p8 as /opt/p8; never anything above it.
uninstall() {
    found=
    for file in "$bin/p8" "$man1/p8.1"; do
        [ ! -d "$file" ] || fail "$file is a folder, not the installer's: see what it holds"
        [ -e "$file" ] || [ -L "$file" ] || continue
        [ -w "${file%/*}" ] || fail "could not remove $file: ${file%/*} is not writable"
        found=${found:+$found and }$file
    done
    if [ -z "$found" ]; then
        say "p8 is not installed under $prefix: nothing removed"
        return
    fi
    refuse_packaged remove
    # No signal stops the removal half way.
    trap '' HUP INT TERM PIPE
    rm -f "$bin/p8" "$man1/p8.1" || {
        say "p8's installer: could not remove $found, or not all of it" >&2
        exit 1
    }
    rmdir "$man1" 2>/dev/null
    if [ "$(cd "$prefix" && pwd -P)" != "$(cd /usr/local 2>/dev/null && pwd -P)" ]; then
        rmdir "$prefix/share/man" "$prefix/share" "$bin" 2>/dev/null
        case $prefix in
            */p8) rmdir "$prefix" 2>/dev/null ;;
        esac
    fi
    say "Removed p8: $found"
    case $found in
        *p8.1)
            if command -v mandb >/dev/null; then
                say "man-db's index may still list p8 (whatis p8): mandb --quiet, as root, \
brings it up to date"
            fi
            ;;
    esac
}

# Downloads the release's file $1 into the downloads.
download() {
    if [ "$fetcher" = curl ]; then
        curl -fsSL -o "$downloads/$1" "$url$1"
    else
        wget -O "$downloads/$1" "$url$1" 2>"$downloads/wget.log" || {
            cat "$downloads/wget.log" >&2
            false
        }
    fi || fail "could not download $url$1"
}

main() {
    prefix='' uninstalling=''
    while [ $# -gt 0 ]; do
        case $1 in
            --prefix)
                [ $# -gt 1 ] || fail "--prefix needs a folder"
                prefix=$2
                shift
                ;;
            --uninstall) uninstalling=yes nothing='removed nothing' ;;
            *) fail "unknown argument $1; the only ones are --prefix DIR and --uninstall" ;;
        esac
        shift
    done
    given=$prefix
    if [ -z "$prefix" ] && [ "$(id -u)" -eq 0 ]; then
        prefix=/usr/local
    elif [ -z "$prefix" ]; then
        [ -n "${HOME:-}" ] || fail "HOME is not set: give the prefix, sh -s -- --prefix DIR"
        prefix=$HOME/.local
    fi
    # Its last /, as a shell completes a folder's name, dropped.
    case $prefix in
        ?*/) prefix=${prefix%/} ;;
    esac
    case $prefix in
        /*) ;;
        *) prefix=$(pwd)/$prefix ;;
    esac
    bin=${prefix%/}/bin man1=${prefix%/}/share/man/man1
    if [ -n "$uninstalling" ]; then
        uninstall
        return
    fi

    system=$(uname -s)
    [ "$system" = Linux ] || fail "p8's programs are for Linux, and this is $system: the \
README's install section lists what there is for other systems"
    machine=$(uname -m)
    case $machine in
        # @platforms@
        *) fail "p8 has no program for this processor, $machine (uname -m): the README's install \
section lists the processors it has programs for" ;;
    esac
    tarball=@tarball@
    program=@program@
    manual=@manual@
    system_order=$(byte_order)
    [ -n "$system_order" ] || fail "could not read the byte order of this system's programs in \
the ELF header of /bin/sh"
    [ "$system_order" = "$order" ] || fail "this $machine system runs $system_order-endian \
programs, and p8's $platform programs are $order-endian: the README's install section lists \
what there is"

    if command -v curl >/dev/null; then
        fetcher=curl
    elif command -v wget >/dev/null; then
        fetcher=wget
    else
        fail "downloading needs curl or wget, and this system has neither: install one"
    fi
    command -v sha256sum >/dev/null || command -v shasum >/dev/null ||
        command -v openssl >/dev/null ||
        fail "checking the download needs sha256sum, shasum or openssl, and this system has none"

    # mv would move a file into a folder of its name, or one a symbolic link of its name leads to.
    for file in "$bin/p8" "$man1/p8.1"; do
        [ ! -d "$file" ] || fail "$file is a folder: move it away, or give another prefix, \
sh -s -- --prefix DIR"
    done
    refuse_packaged replace

    downloads=$(mktemp -d "${TMPDIR:-/tmp}/p8-installer.XXXXXX") ||
        fail "could not make a temporary folder"
    say "Downloading p8 $version for $platform with $fetcher from $url"
    download "$checksums"
    if [ -z "$public_key" ]; then
        signed="The release is not signed: its checksum shows the download whole, not whose it is."
    elif command -v minisign >/dev/null; then
        download "$signature"
        minisign -Vq -P "$public_key" -m "$downloads/$checksums" -x "$downloads/$signature" ||
            fail "$checksums's signature does not verify with the release's key: it is not the \
maintainers'"
        signed="$checksums's signature verified with the release's key."
    else
        signed="Could not check $checksums's signature, as minisign is not installed: the \
checksum shows the download whole, not whose it is."
    fi
    download "$tarball"
    expected=
    while read -r sum name; do
        [ "$name" = "$tarball" ] && expected=$sum
    done <"$downloads/$checksums"
    [ -n "$expected" ] || fail "$checksums does not list $tarball"
    [ "$(sha256 "$downloads/$tarball")" = "$expected" ] ||
        fail "$tarball is not the one $checksums lists: damaged in transit, or changed"
    # Unpacked from within the downloads, as GNU tar reads a backslash in the folder of -C as an
    # escape.
    (unset CDPATH && cd -- "$downloads" && tar -xzf "$tarball" "$program" "$manual") ||
        fail "could not unpack $tarball"

    # Each file is copied to a new name beside its place, then both are renamed into place,
    # which takes no space and fails only where the folder has changed in between. An earlier
    # p8.1 is kept aside until p8 is in place too, to be put back should that fail, and no
    # signal stops the renames half way: a failure leaves what was there before.
    { make_folder "$bin" && make_folder "$man1"; } || fail "could not make the folders under $prefix"
    new_program=$(mktemp "$bin/.p8.XXXXXX") || fail "could not write in $bin"
    { cp "$downloads/$program" "$new_program" && chmod 755 "$new_program"; } ||
        fail "could not write $new_program"
    new_manual=$(mktemp "$man1/.p8.1.XXXXXX") || fail "could not write in $man1"
    { cp "$downloads/$manual" "$new_manual" && chmod 644 "$new_manual"; } ||
        fail "could not write $new_manual"
    trap '' HUP INT TERM PIPE
    kept=
    if [ -e "$man1/p8.1" ] || [ -L "$man1/p8.1" ]; then
        kept=$(mktemp "$man1/.p8.1.old.XXXXXX") || fail "could not write in $man1"
        mv -f "$man1/p8.1" "$kept" || {
            rm -f "$kept"
            fail "could not rename $man1/p8.1 to $kept"
        }
    fi
    mv -f "$new_manual" "$man1/p8.1" || {
        put_back
        fail "could not rename $new_manual to $man1/p8.1"
    }
    mv -f "$new_program" "$bin/p8" || {
        put_back
        fail "could not rename $new_program to $bin/p8"
    }
    rm -f "$kept"
    new_program='' new_manual=''
    trap 'exit 1' HUP INT TERM PIPE

    say "Installed p8 $version for $platform: $bin/p8 and $man1/p8.1" "$signed" \
        "To remove it, run the installer again with --uninstall${given:+ --prefix $prefix}"
    case :${PATH:-}: in
        *:"$bin":*) say "Run it: p8" ;;
        *)
            if [ "$bin" = "${HOME:-}/.local/bin" ]; then
                say "$bin is not on the PATH: run it as $bin/p8. Debian's ~/.profile puts \
~/.local/bin on the PATH at your next login; elsewhere, or at once: export PATH=\"$bin:\$PATH\""
            else
                say "$bin is not on the PATH: run it as $bin/p8, or put it there: \
export PATH=\"$bin:\$PATH\""
            fi
            ;;
    esac
}

main "$@"
