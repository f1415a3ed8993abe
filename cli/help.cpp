/*
 * Holds the command's built-in texts and hands them out as C strings: the usage summary, a help
 * page for each verb, and the version. The usage and version texts are fixed at compile time,
 * while the help pages are put together from shared pieces on the first request for help and kept
 * in a static map. The pointers therefore stay good until static objects are destroyed at exit,
 * and callers free nothing. A topic without a page gives null, which the caller has to test before
 * printing. Nothing here parses options or prints, so the wording must be kept in step with the
 * code that acts on them.
 */
#include "cli/help.h"

#include <map>

#include "core/version.h"

namespace {

// The compiler joins these adjacent literals with nothing between them, so each line needs its own
// "\n" or it runs into the next. The text serves twice, alone through cliUsage and as the head of
// the general help page. Its verb lines are repeated in more detail at the top of the pages in
// kHelp, so an option that is added or renamed has to be changed in both places. The last line
// promises help for a verb, which holds as long as each verb listed here has an entry in kHelp.
const char* const kUsage =
    "usage: vandrel VERB [OPTIONS] ...\n"
    "  drives  [SOURCE...]                       list the drive map\n"
    "  scan    SOURCE [--format table|tsv|json] [--fast] [--thorough] [--sort name|dir|size]\n"
    "          [--files MASK] [--dirs MASK] [--condition C]\n"
    "  view    SOURCE INDEX [--hex] [--thorough]  the first bytes of an erased file\n"
    "  recover SOURCE INDEX --to FILE [--replace] [--thorough] [--report FILE]\n"
    "          [--prompted [--yes] [--no-lock] [--hex]]\n"
    "  recover SOURCE (--all | INDEX...) --to-dir DIR [--replace] [--original-dirs] [--create-dirs]\n"
    "          [--long-names] [--thorough] [--progress] [--report FILE]\n"
    "  clear   SOURCE (--all | INDEX...) --yes [--no-lock] [--thorough] [--progress]\n"
    "  search  SOURCE TEXT [--all | --prompted [--to FILE] [--replace] [--yes] [--no-lock] [--hex]]\n"
    "                                            search the free space of a FAT or exFAT drive\n"
    "common options: --drive X:=PATH (repeatable), --no-devices\n"
    "SOURCE: a drive letter (D:), an image or a device; PATH@N picks partition N (from 1)\n"
    "vandrel help VERB, or vandrel VERB --help, explains a verb; vandrel --version\n";

// Appended to the general page and to every verb's page. It opens with "\n" because the text
// before it ends its last line but leaves no blank one. The numbers are those of the EXIT_ values
// in cli/cli.h and have to change with them. For example, when a clear request for 3 files
// succeeds, clearStatus gives 0 if all 3 were cleared, 3 if only 2 were, and 1 if none was, while
// a stop gives 3 whatever the count.
const char* const kCommon =
    "\n"
    "SOURCE is an image file, a block device, PATH@N for partition N (counted from 1) of a\n"
    "partitioned image or disk, or a drive letter of the map (see vandrel drives).\n"
    "--drive X:=PATH gives letter X to a directory, image or device; --no-devices leaves the\n"
    "machine's block devices out of the map.\n"
    "\n"
    "Exit status: 0 success; 1 the operation failed (in a batch: every file failed);\n"
    "2 bad usage, a source that holds no FAT12, FAT16, FAT32, exFAT or HPFS volume;\n"
    "3 a partial result (a file recovered only in part, a recovered file whose condition was not\n"
    "intact, a batch in which some files failed, a stop by Ctrl-C).\n";

// Has to come after the verb's own text on a page, because the scan page sends its reader to
// "Names below". The two also share an example: the file listed as "?UARTE~1.TXT" under scan's
// --files is the one whose restored name is given here as "QUARTE~1.TXT", so a change to one
// should be carried to the other.
const char* const kNames =
    "\n"
    "Names: an erased FAT file has lost the first character of its name; the list shows it as\n"
    "\"?\" (\"?EPORT.TXT\"), and a target file made from the name gets \"x\" in its place\n"
    "(\"xEPORT.TXT\"). Where the erased long-name entries in front of the file's entry are still\n"
    "whole, the scan also lists its long name (\"Quarterly report 2026.txt\") and its restored name:\n"
    "the short name with the lost character found again through the checksum those entries keep\n"
    "(\"QUARTE~1.TXT\"; \"EXACTL~1\" where there is no extension). The short name must also be\n"
    "one a common system makes of the long name: its first characters cut to fit, alone or with a\n"
    "tail \"~1\" or \"QU1A2B~1\", and its extension (a driver's bare \"~1\" too). Where that fails or\n"
    "other files took some of the entries, both stay empty rather than guessed. HPFS names longer\n"
    "than 15 characters are listed as their first 15 and \"...\".\n";

// Maps a verb, spelt exactly as the user types it, to the part of its page that is its own;
// cliHelp adds the shared endings, so they are not repeated here. Each text ends in "\n" to fit
// the blank line that kCommon starts with. A backslash meant for the reader is written twice:
// "*\\OLD" in the source prints as "*\OLD". The map is built during static initialization, so
// cliHelp must not be called from another file's static initializer, where this map may not exist
// yet.
const std::map<std::string, std::string> kHelp = {
    {"drives",
     "usage: vandrel drives [SOURCE...] [--drive X:=PATH] [--no-devices]\n"
     "\n"
     "Lists the drive letters: what each maps to, its classification (FAT, HPFS, REMOVABLE, ...),\n"
     "sectors, bytes per sector, sectors per cluster and hidden sectors. A: and B: are floppy-size\n"
     "FAT images, C: the current directory, D: onward the sources, then the machine's FAT, exFAT\n"
     "and HPFS block devices, Z: the root directory.\n"},
    {"scan",
     "usage: vandrel scan SOURCE [--format table|tsv|json] [--fast] [--thorough] [--sort name|dir|size]\n"
     "                    [--files MASK] [--dirs MASK] [--condition C]\n"
     "\n"
     "Lists the erased files that can still be recovered: INDEX, name, directory, size, condition,\n"
     "long name and restored name (see Names below; JSON also gives long_directory, the directory\n"
     "path with the directories' long names). INDEX is the file's place in the scan's own order,\n"
     "which --sort and the masks do not change; the other verbs take it.\n"
     "FAT: the scan lists erased files whose first cluster is free or ends a chain, in every\n"
     "directory it reaches. Names with code-page letters (\"CAFÉ.TXT\") are listed in the root\n"
     "directory (FAT32's too) and in subdirectories where the erased long name vouches for the short\n"
     "one. An entry beginning with 0x05 is erased only where its first cluster is free (else it is\n"
     "a live name beginning with 0xE5).\n"
     "  --format  table (default), tsv (a header line, then one tab-separated line per file) or json\n"
     "  --fast    HPFS: scan only the sectors the free-space bitmaps mark free\n"
     "  --thorough  FAT: after the ordinary scan, read the free clusters once and take those that\n"
     "            read as clusters of an erased directory: each goes behind the one directory the\n"
     "            evidence points to (it lies right behind it, its first file begins where the\n"
     "            directory's last ended, a long name goes on across the join, or a subdirectory in it\n"
     "            names the directory), and its files are listed there with the directory's long path.\n"
     "            Names with code-page letters are taken in subdirectories. Clusters whose directory\n"
     "            cannot be told, and erased directories whose parent is gone, are listed\n"
     "            under \\?ORPHAN\\CLUSTER. Files whose first cluster a live file now holds are listed\n"
     "            too (overwritten: recovery refuses them, exit 1, and clearing them writes nothing).\n"
     "            exFAT: the free clusters that read as directory clusters go behind the one erased\n"
     "            directory the evidence points to (an entry set runs over into them with its checksum\n"
     "            holding, or they lie right after the directory's last file and their first file\n"
     "            right after them), else under \\?ORPHAN\\CLUSTER; entry sets whose checksum or name\n"
     "            hash fails are listed with \"checksum?\" in the condition (\"set_checksum_fails\": true),\n"
     "            a Stream Extension and its names whose File entry is gone with \"no entry\"\n"
     "            (\"file_entry_gone\": true); recovering such a file exits 3.\n"
     "            These rows come last (\"thorough\": true in json); view, recover and clear take\n"
     "            --thorough to reach them.\n"
     "  --sort    by name, directory or size\n"
     "  --condition  only the files of one condition: intact, fragmented, overwritten, partial or\n"
     "            unknown (what recovery will find: see the README)\n"
     "  --files, --dirs  wildcard masks: \"*\" matches any run of characters (in --dirs across\n"
     "            directory levels: \"*\\OLD\" matches \\DOCS\\OLD), \"?\" any one character but \"\\\";\n"
     "            the comparison ignores case. --dirs masks the whole path, \"\\\" separating its\n"
     "            levels: \"\\DOCS\\*\" matches \\DOCS and every directory below it, not \\DOCS2.\n"
     "            Both also match the long name and the path with long names: --files \"Quarterly*\"\n"
     "            finds ?UARTE~1.TXT; on exFAT the whole names and paths, in any script (\"?\" is one\n"
     "            character of them). A mask the volume's code page cannot hold meets those only.\n"
     "\n"
     "FAT32: some systems zero the high half of an erased file's start cluster. Where it reads 0 on a\n"
     "volume of more than 65,536 clusters, and a free cluster with the same low half holds data that\n"
     "no other erased file claims while the stored start does not look like the file's own (see the\n"
     "README), the table's condition says \"start?\" and json gives \"start_cluster_uncertain\": true.\n"
     "Recovery still starts at the stored cluster, warns and exits 3: check the result.\n"},
    {"view",
     "usage: vandrel view SOURCE INDEX [--hex] [--thorough]\n"
     "\n"
     "Writes the first 4096 bytes of an erased file to standard output as they are, or with --hex\n"
     "as lines of 16 bytes in hexadecimal and as characters. Onto a terminal only printable ASCII,\n"
     "line ends and tabs go as they are, every other byte as \".\", so that the file's bytes cannot\n"
     "act on the terminal. With --thorough, INDEX counts the rows of scan --thorough.\n"},
    {"recover",
     "usage: vandrel recover SOURCE INDEX --to FILE [--replace] [--thorough] [--report FILE]\n"
     "                       [--prompted [--yes] [--no-lock] [--hex]]\n"
     "       vandrel recover SOURCE (--all | INDEX...) --to-dir DIR [--replace] [--original-dirs]\n"
     "                       [--create-dirs] [--long-names] [--thorough] [--progress] [--report FILE]\n"
     "\n"
     "Recovers one file into FILE, or several into DIR under their listed names. Targets must lie\n"
     "on another medium than the source. An existing target is kept unless --replace is given;\n"
     "FILE is then replaced only by a recovery that succeeds, and stays as it was otherwise. A\n"
     "batch never replaces a file it wrote itself, and names a second file of the same name\n"
     "\"NAME (2).EXT\". Each file of a batch gets a line with its target and its status (OK,\n"
     "Partial: the source ran short, Error, Duplicate: the target existed), and the reason where\n"
     "it is not plainly OK. A full target disk ends the batch.\n"
     "  --original-dirs  re-create each file's directory below DIR\n"
     "  --create-dirs    create directories that are missing\n"
     "  --long-names     name files and re-created directories by their long names, else by their\n"
     "                   restored names, else by their listed names (also where a longer one\n"
     "                   would not fit the target path)\n"
     "  --thorough       INDEX counts the rows of scan --thorough\n"
     "  --progress       show \"n of N files\" on standard error once a second also when it is not\n"
     "                   a terminal (on a terminal the count is always shown)\n"
     "  --report FILE    write a recovery report, a DFXML file: for every file asked for its names,\n"
     "                   directory, size, start cluster and condition, its target, what became of\n"
     "                   it and why, and the SHA-256 of the data written. With - the report goes to\n"
     "                   standard output and recover's own lines to standard error. A report is\n"
     "                   refused on the source's medium, as the target and inside DIR, and with\n"
     "                   --prompted\n"
     "  --prompted       FAT, exFAT: walk the file's candidate clusters one at a time and choose\n"
     "                   which go into FILE, for files whose clusters were not stored one after\n"
     "                   the other. On exFAT the steps follow the file's clusters as recovery\n"
     "                   reads them: a contiguous file's run, else its FAT chain while it is whole\n"
     "\n"
     "Prompted recovery shows each cluster as text (non-printing bytes as \".\") or in hex, with\n"
     "its number and the clusters still missing, and takes one key per command:\n"
     "  r     recover: write the cluster and show the next free one\n"
     "  f, b  skip forward, skip back\n"
     "  n     no more: keep what was written\n"
     "  g     go: recover the rest by the ordinary rule\n"
     "  s     search the free clusters after this one for a text (\"s TEXT\" in a script)\n"
     "  c     clear the cluster shown for good, only while it is free (asks; locks the volume,\n"
     "        or --no-lock)\n"
     "  t, x  show the clusters as text, in hex (--hex starts with hex)\n"
     "  h     help\n"
     "  q     cancel: discard the target (asks)\n"
     "A cluster once written is passed over by every later step, search and g.\n"
     "Standard input that is not a terminal gives one command per line; end of input cancels\n"
     "(at a terminal Ctrl-C is q); a hang-up, SIGTERM, SIGINT or a closed pipe on the output\n"
     "stops the walk and discards the target; --yes answers the questions with yes. Exit status\n"
     "0 when every byte was written, 3 fewer, 1 when cancelled, stopped or failed.\n"},
    {"clear",
     "usage: vandrel clear SOURCE (--all | INDEX...) --yes [--no-lock] [--thorough] [--progress]\n"
     "\n"
     "Overwrites the still-free sectors of erased files with a stamp and zeros, so that they can\n"
     "never be recovered. Sectors that live files use are never written. The volume is locked for\n"
     "exclusive use while it is cleared; the clear is refused while it is mounted.\n"
     "  --yes      the consent: clearing cannot be undone\n"
     "  --no-lock  clear even when the volume cannot be locked\n"
     "  --thorough  INDEX counts the rows of scan --thorough\n"
     "  --progress  show \"n of N files\" on standard error once a second also when it is not a\n"
     "             terminal (on a terminal the count is always shown)\n"},
    {"search",
     "usage: vandrel search SOURCE TEXT [--all | --prompted [--to FILE] [--replace] [--yes] [--no-lock]\n"
     "                                  [--hex]]\n"
     "\n"
     "Searches the free clusters of a FAT or exFAT volume (on exFAT those its allocation bitmap\n"
     "marks free) for TEXT (1 to 49 characters, as typed). Prints a header line\n"
     "\"cluster<TAB>offset\", then one line per hit: the cluster and the byte offset of the text\n"
     "where it starts; a text may run on from one free cluster into the free cluster that follows\n"
     "it. Only the first hit of each cluster, and only the first hit unless --all.\n"
     "  --prompted  walk the free clusters from the first hit as vandrel recover --prompted does\n"
     "              (see vandrel help recover); the first r asks for the target unless --to names it.\n"
     "              Go is for erased files only. --replace, --yes, --no-lock and --hex work there as\n"
     "              they do for recover --prompted.\n"},
};

}  // namespace

// Gives the summary alone, without the exit statuses and the notes on names that the general help
// page adds. The pointer is to a string literal, so it is valid for the whole run and needs no
// call to cliHelp first. The text already ends in a newline.
const char* cliUsage() { return kUsage; }

// Looks the topic up among the finished pages, after building all of them on the first call. The
// match is exact and minds case: "view" finds a page, "View" does not and gives null. The
// characters returned belong to the map below, so the caller must neither free nor change them.
const char* cliHelp(const std::string& topic) {
    // Static because the function returns pointers into these strings; with an ordinary local they
    // would dangle as soon as it returned. A run that never asks for help never builds the pages.
    static std::map<std::string, std::string> texts;
    // Fills the map once, as the first pass leaves it with entries and later calls skip the block.
    // Filling it again would assign new strings over the old ones and could invalidate pointers
    // that earlier calls handed out.
    if (texts.empty()) {
        // The general page: summary, common options with exit statuses, then names. The first
        // piece is made a std::string because two plain char pointers cannot be added; the rest
        // then append to it.
        texts[""] = std::string(kUsage) + kCommon + kNames;
        // Every entry of kHelp becomes a page of its own with the same two endings, so a new verb
        // needs only an entry there and no change here. The page for "view", for instance, is its
        // usage and explanation, a blank line, the paragraph on SOURCE and the exit statuses,
        // another blank line, and the notes on names. The binding is by reference, so the long
        // texts are not copied before they are joined.
        for (const auto& [verb, text] : kHelp) texts[verb] = text + kCommon + kNames;
    }
    // A find and not texts[topic], which would add an empty page for an unknown topic and so make
    // it look like a known one.
    auto it = texts.find(topic);
    // The end test comes first because the end iterator must not be dereferenced. Null, unlike an
    // empty text, lets the caller tell a mistyped verb from a page.
    return it == texts.end() ? nullptr : it->second.c_str();
}

// The two parts are joined by the compiler, so VANDREL_RELEASE has to expand to a string literal;
// a variable or a bare number would not compile here. Unlike the usage and help texts, no newline
// is added after the release, so the caller supplies the line end.
const char* cliVersion() { return "vandrel " VANDREL_RELEASE; }
