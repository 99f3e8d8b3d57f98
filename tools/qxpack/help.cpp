// SPDX-License-Identifier: BSD-2-Clause
// The help texts of qxpack and of each of its commands.
#include <string>

#include "commands.h"

namespace qxpack {

// Chooses the text by an exact, case-sensitive match of `command` against the four command names.
// Any other value falls through to the general usage text at the end: the empty string, "Create"
// or a misspelled command. Each text is a raw string literal, so quotes, backslashes and "\x"
// appear exactly as written. The literal ends at the first close-paren followed by a double quote,
// so no text may contain that pair. Every text ends with a line end.
std::string HelpText(const std::string& command) {
  // The create text is fixed prose. Nothing here derives it from the options create accepts or
  // from the values they check, such as the 10000 to 2000000 iterations or the 64-byte key limit.
  // So a changed option or limit must be edited here by hand.
  if (command == "create") {
    return R"(Usage: qxpack create -o OUT [options] [-C DIR] PATH...

Packs files and folders into a self-extracting file OUT: the extractor stub
with the archive appended. A PATH that is a file goes to the top level; a
PATH that is a folder becomes a top-level folder of the same name, with
everything below it; a PATH that ends in "." ("." or "DIR/.") gives the
folder's contents to the top level instead. Folders are walked in byte order
of their names, each folder's files before its sub-folders.

Options:
  -o, --output FILE       the self-extracting file to write (replaced only
                          once the new one is complete)
  -C, --directory DIR     take the PATHs after it relative to DIR; a relative
                          DIR given after another -C is taken relative to
                          that one. Only the PATHs: -o, --stub and the key
                          and password files stay relative to the current
                          folder. "-C DIR ." packs what DIR holds at the top
                          level
      --exclude PATTERN   leave out what PATTERN matches inside the folders
                          packed (may be given more than once); see below
      --exclude-vcs       leave out the version-control folders .git, .hg
                          and .svn (and the .git file of a git work tree)
      --target linux|linux-x86_64|linux-arm64|win32
                          the stub to use (default: the system qxpack runs
                          on). Looked for beside qxpack (a build folder),
                          then in ../lib/qx and ../share/qx from qxpack's
                          folder (an installed qxpack). linux: qxsfx, the
                          Linux stub for qxpack's own processor;
                          linux-x86_64 and linux-arm64: qxsfx-linux-x86_64
                          and qxsfx-linux-arm64 (or qxsfx, for qxpack's own
                          processor), which must be for that processor;
                          win32: qxsfx.exe
      --stub FILE         the stub to use, whatever --target finds
      --key-file FILE     encrypt names and contents with the key in FILE
                          (one line, at most 64 bytes), turned into the
                          archive's keys by a salted, slow derivation
                          (PBKDF2-HMAC-SHA256), and authenticate the
                          catalogue and every file (HMAC-SHA256): an
                          altered archive is refused before anything is
                          shown or kept. Stubs of the previous release
                          cannot open such an archive
      --key TEXT          the same with the key on the command line, where
                          other users of this machine can see it
      --legacy-key        with a key: the base format's key instead, one
                          MD5 of at most 16 bytes, which every reader of the
                          format knows; guessing it is cheap and nothing is
                          authenticated (a warning says so)
      --kdf-iterations N  with a key: the derivation's iterations, from
                          10000 to 2000000 (default 200000); each guess and
                          each opening of the archive takes that long
      --password-file FILE
                          ask for the password in FILE (one line, at most 64
                          bytes) before extracting. The password is stored
                          WITHOUT encryption: only a key protects the data
      --password TEXT     the same with the password on the command line
      --empty-folders     keep folders that hold no file, and have the stub
                          create the whole folder tree before the first file
      --store             store the data without coding it, still as a run
                          of chunks (faster, larger; the catalogue is not
                          coded either)
      --chunked           data as a run of chunks (the default)
      --unchunked         data as the files' bytes, neither coded nor cut
                          into chunks: 2 bytes per 32 KB smaller than
                          --store, with no chunk framing that qxpack test
                          and the stub could check (the catalogue is coded)
      --no-extension      leave out the header extension: no CRC-32 checks of
                          the catalogue and the data, no Unix modes; the
                          archive is then the base format byte for byte
      --no-modes          leave the files' and folders' Unix modes out of
                          the header extension (always so on Windows, whose
                          files have none): the Linux stub gives them the
                          usual modes
      --no-folder-times   leave the folders' write times out of the header
                          extension: folders then keep the time of
                          extraction
      --mtime TIME        give every file and folder this write time
                          (seconds since 1970, @SECONDS, or
                          YYYY-MM-DD[THH:MM:SS] in UTC); access and creation
                          times are then not recorded and the stub sets them
                          to the write time
  -L, --follow-symlinks   pack what symbolic links inside folders name
  -j, --jobs N            code on N threads (default: one per processor)
  -q, --quiet             no progress line, no summary, no warnings but
                          those about a key or password
  -v, --verbose           list every file packed
  -h, --help              this text

What is recorded of each file: its contents, its last-write and last-access
times and, where the file system keeps one, its creation time (whole seconds,
1901-12-13 to 2038-01-19), its attributes: archive, and read-only when no one
may write to it, and its permission bits, which the Linux stub restores (less
its umask, never set-id or sticky bits). Of each folder: its last-write
time and permission bits, which the stubs give back once its last file is
written (the Windows stub the time alone). A CRC-32 of the catalogue and of
each file's data as stored lets the stub and qxpack test refuse a damaged
archive: a damaged catalogue before anything is asked or written, a damaged
file before it is kept. Files are read without changing their access times where
the system allows it (for their owner). The same inputs give the same bytes;
for builds that must not depend on the times on disk, --mtime or the
SOURCE_DATE_EPOCH environment variable (seconds since 1970; --mtime wins) sets
every write time and leaves the other two out.

Symbolic links named as a PATH are followed. Links found inside folders are
left out unless --follow-symlinks is given (the format has no links): one
warning at the end counts them, and --verbose names each; a folder link that
leads back to a folder above it is always skipped. Other special files
(pipes, devices, sockets) are skipped with a warning. --quiet silences every
warning but those about a key or password (seen on the command line, or
stored in the clear); errors are still reported.

Patterns of --exclude apply to what is found inside the folders packed, never
to a PATH itself. Each is matched against every entry's path as stored in the
archive, as qxpack list shows it (tree/docs/old/a.txt for tree/docs/old/a.txt
when tree is the PATH; docs/old/a.txt with -C tree .), and against every tail
of that path that starts after a / (docs/old/a.txt, old/a.txt and the name
a.txt): * stands for any characters within a name, ? for one, [abc] and
[a-z] for one of a set ([!abc] for one not in it), ** for any characters
across folders, **/ also for none, and \x for x itself. A pattern with a
leading / is matched against the whole stored path only (/tree/build: only
the build at the top of tree), one with a trailing / against folders only.
A folder left out is left out with everything in it; what is left out is not
looked at. Examples:
  --exclude '*.o'         every file or folder whose name ends in .o
  --exclude build/        every folder named build
  --exclude 'build/**'    what every folder named build holds
  --exclude /tree/docs/old
                          docs/old of the PATH tree
  --exclude 'src/**/*.tmp'
                          .tmp names at any depth in any folder src

Key and password files: the key or password is the file's bytes, blanks
included. One line end at the very end of the file (LF, CR LF or CR) is not
part of it and is dropped; a file with any other line end is refused, and so
is one that starts with a UTF-8 byte-order mark, which no one could type at
the extractor's prompt. The other commands read these files the same way.
)";
  }
  // The list text describes the columns that list prints. Its wording and the printed output are
  // kept in step by hand.
  if (command == "list") {
    // The saved share is (size − packed size) / size. A 400-byte file packed to 100 bytes shows
    // 75%. Stored at 400 bytes it shows 0%. Packed to 440 bytes it shows −10%, which is the
    // negative case.
    return R"(Usage: qxpack list [options] FILE

Shows the catalogue of a self-extracting file: the target its stub was
built for (from the stub's own ELF or PE header), whether it carries checks,
and each file's size, packed size, the space that packing saved (as a share
of the size, as zip tools show it: 75% when a file packed to a quarter of its
size, 0% when stored, negative when packing made it larger), last-write time,
attributes (R read-only, H hidden, S system, A archive), Unix mode (as ls
shows it; "-" when the archive has none) and data form, in the order the stub
extracts them.

Options:
  -l, --long              also the access and creation times ("-": the stub
                          takes the write time) and every folder, with the
                          write time and mode the stubs give it ("-": none
                          recorded)
      --key-file FILE     the key of a key-encrypted archive
      --key TEXT          the same, on the command line
      --password-file FILE
                          the password of an archive that has one
      --password TEXT     the same, on the command line
  -h, --help              this text

Without the options, a key or password the archive needs is asked for on the
terminal (not shown as typed), three tries each.
)";
  }
  // The test text names exit code 3, the "archive is broken" code of the general text, which
  // failure.h calls kExitBroken.
  if (command == "test") {
    // The "no terminal to ask on" case is the one where list's three prompts cannot happen. Test
    // then falls back to the stored CRC-32 checks alone, which need no key because they cover the
    // encrypted bytes.
    return R"(Usage: qxpack test [options] FILE

Checks the catalogue and every file's data against the archive's CRC-32
checks, then reads the whole catalogue and decodes every chunk of every file,
as the stub would, without writing anything. Reports each damaged or broken
file and ends with exit code 3 when there is one.

The checks are over the bytes as stored: for a key-encrypted archive they
need no key. Without a key (no option, and no terminal to ask on) only the
checks are taken, and a damaged file is named by its place in the archive
and its size, since its name is encrypted.

Options:
  -v, --verbose           name every file that is intact
  -q, --quiet             report only a fault
      --key-file FILE, --key TEXT, --password-file FILE, --password TEXT
                          as for qxpack list
  -h, --help              this text
)";
  }
  // The extract text names exit code 5, which failure.h calls kExitRefused (an output path not
  // written through), and exit code 3, which it calls kExitBroken. They must stay the same numbers
  // as in the general text's table below.
  if (command == "extract") {
    // --overwrite is shown only in the "=" form. The three values none, all and ask are the whole
    // set this text documents, and none is the one taken when the option is absent.
    return R"(Usage: qxpack extract [options] FILE

Extracts a self-extracting file with the stub's rules, on any system: the
folder tree, the files in the stub's order, their times and their read-only
attribute. A file whose copy on disk is newer (by whole seconds) is always
left alone; what happens to other existing files is chosen with --overwrite.
Where it differs from the stub: it stops at a symbolic link below DIR (exit
code 5) where the stub replaces an existing file's link by the file, and puts
each file in place only when whole. It refuses, as the stub it carries does,
names its system cannot write; on Windows it applies the Windows rules to
every file, whatever its stub.

Options:
  -C, --directory DIR     extract into DIR (created when missing; default:
                          the current folder)
      --overwrite=none    leave existing files alone (the default)
      --overwrite=all     overwrite existing files that are not newer
      --overwrite=ask     ask for each: Yes, No or All (answers are read
                          from standard input; when it ends, the rest are
                          left alone)
  -q, --quiet             list nothing
      --key-file FILE, --key TEXT, --password-file FILE, --password TEXT
                          as for qxpack list
  -h, --help              this text

Nothing below DIR is written through a symbolic link: a link where a folder
or file of the archive goes ends the extraction (exit code 5), so that a link
planted in the output folder cannot send a file elsewhere. Each file is
written under a temporary name and renamed into place when complete, so a
broken archive leaves existing files as they were. A file whose data does not
match the archive's check is never written: the extraction ends there with
exit code 3. Files get the permission bits the archive records for them, less
the umask (never set-id or sticky bits).
)";
  }
  // This is the fallback for every command name but the four above. Its exit code table is literal
  // text. kExitUsage (2) and kExitRefused (5) are set in failure.h itself; the other codes reach
  // ExitCode from format/result.h's result constants. A change to any of those numbers has to be
  // copied into this table by hand.
  return R"(Usage: qxpack COMMAND [options] ...

Builds and inspects self-extracting archives.

Commands:
  create -o OUT PATH...   pack files and folders into a self-extracting file
  list FILE               show what a self-extracting file holds
  test FILE               decode everything in it and report the first fault
  extract FILE [-C DIR]   extract it here (or into DIR) without the stub

  qxpack COMMAND --help   the options of a command
  qxpack -V, --version    the version

Exit codes:
  0    success
  1    the password is not correct
  2    the command line is wrong
  3    the archive is broken
  4    the key is not correct, or was not given
  5    refused: input the format cannot hold, or an output path qxpack does
       not write through
  100  reading or writing a file failed
)";
}

}  // namespace qxpack
