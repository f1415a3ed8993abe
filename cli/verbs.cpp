#include "cli/verbs.h"
#include "cli/prompted_walk.h"

#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/messages.h"
#include "core/records.h"
#include "engines/engines.h"
#include "hpfs/hpfs_engine.h"
#include "host/drive_map.h"
#include "list/cnr.h"
#include "worker/worker.h"
#include "list/format.h"

namespace {

std::string classification(const DRIVERECORD* d) {
    const BYTE fType = d->fType;
    static const std::pair<BYTE, const char*> names[] = {
        {DRIVE_FAT, "FAT"},        {DRIVE_HPFS, "HPFS"},       {DRIVE_CDROM, "CDROM"},
        {DRIVE_REMOTE, "REMOTE"},  {DRIVE_UNSUPPORTED, "UNSUPPORTED"}, {DRIVE_CURRENT, "CURRENT"},
        {DRIVE_REMOVABLE, "REMOVABLE"},
    };
    std::string out;
    for (const auto& [bit, name] : names)
        if (fType & bit)
            out += (out.empty() ? "" : ",") + std::string(bit == DRIVE_FAT && d->fFAT_Size == FAT_32BIT ? "FAT32" : name);
    return out;
}

// The drive a verb works on: its first positional argument.
PDRIVERECORD chooseDrive(CliSession& session, const CliArgs& args) {
    if (args.positional.empty()) throw CliUsageError{"no SOURCE given"};
    const std::string& source = args.positional[0];
    struct stat st;
    size_t at = source.rfind('@');
    if (at != std::string::npos && at + 1 < source.size() && source.find_first_not_of('0', at + 1) == std::string::npos &&
        stat(source.c_str(), &st) != 0)
        throw CliUsageError{source + ": partitions are counted from 1"};
    char letter = HostFindDriveLetter(source);
    if (!letter) throw CliUsageError{"unknown source " + source};
    for (PDRIVERECORD d = session.data()->pDriveRecordAnchor; d; d = d->pNext)
        if (d->szDriveMode[0] == letter) {
            session.data()->pDriveRecord = d;
            return d;
        }
    throw CliUsageError{"unknown source " + source};
}

// The source as the user named it: the path behind a drive letter of the map.
std::string sourceName(const DRIVERECORD* d) {
    const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]);
    if (!e) return d->szDriveMode;
    return e->partition ? e->path + "@" + std::to_string(e->partition) : e->path;
}

// A source that holds no volume the program reads is bad input (exit status 2).
void requireSupported(PDRIVERECORD d, const CliArgs& args) {
    if (fnDriveOps(d)) return;
    const std::string given = args.positional.empty() ? sourceName(d) : args.positional[0];
    const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]);
    if (e && e->kind == DriveMapEntry::Directory) throw CliUsageError{given + " is a directory, not a volume"};
    throw CliUsageError{given + ": not a FAT12, FAT16, FAT32 or HPFS volume"};
}

void requirePositionals(const CliArgs& args, size_t count, const char* pszUsage) {
    if (args.positional.size() != count) throw CliUsageError{pszUsage};
}

// Why a target cannot be created, in words.
std::string targetFailure(const std::string& target) {
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    struct stat st;
    std::string why = "cannot be created";
    if (stat(parent.c_str(), &st) != 0) why = std::string("cannot be created: ") + strerror(errno);
    else if (!S_ISDIR(st.st_mode)) why = "cannot be created: " + parent.string() + " is not a directory";
    else if (access(parent.c_str(), W_OK) != 0) why = std::string("cannot be created: ") + strerror(errno);
    else if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) why = "is not a regular file";
    return target + ": " + why;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += (char)c;
        else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += (char)c;
    }
    return out + "\"";
}

// The names the long-name entries give a FAT file; empty where there is none.
std::string longName(const FILERECORD* f) { return f->pszLongName ? f->pszLongName : ""; }
std::string restoredName(const FILERECORD* f) {
    return f->szRestoredName[0] ? CliSession::shown(f->szRestoredName) : "";
}
std::string longDirectory(const FILERECORD* f) {
    return f->pszLongDirName ? f->pszLongDirName : CliSession::shown(f->szDirName);
}

// The condition as the table shows it, with the mark of an uncertain FAT32 start cluster.
std::string tableCondition(const FILERECORD* f) {
    return cliCondition(f) + (f->fStartUncertain ? ", start?" : "");
}

std::string jsonStringOrNull(const std::string& s) { return s.empty() ? "null" : jsonString(s); }

// Characters of a UTF-8 text, the width a terminal gives it in most fonts.
size_t shownWidth(const std::string& s) {
    return (size_t)std::count_if(s.begin(), s.end(), [](char c) { return ((unsigned char)c & 0xC0) != 0x80; });
}

// A FAT file's first cluster; on FAT32 the entry holds its high half where FAT16 keeps the
// extended attributes.
ULONG firstCluster(const DRIVERECORD* d, const FATDIRENT& entry) {
    return (d->fFAT_Size == FAT_32BIT ? (ULONG)entry.Reserved.usEA_AU << 16 : 0) | entry.usStartAU;
}

std::string jsonRecord(const CliSession& session, PFILERECORD f, const DRIVERECORD* d) {
    const bool hpfs = d->fType & DRIVE_HPFS;
    std::string j = "{\"index\": " + std::to_string(session.indexOf(f)) +
                    ", \"name\": " + jsonString(CliSession::shown(f->szFileName)) +
                    ", \"directory\": " + jsonString(CliSession::shown(f->szDirName)) +
                    ", \"size\": " + std::to_string(f->ulFileSize) +
                    ", \"condition\": " + jsonString(cliCondition(f)) +
                    ", \"extended_attributes\": " + (f->fHasEAs ? "true" : "false") +
                    ", \"long_name\": " + jsonStringOrNull(longName(f)) +
                    ", \"long_directory\": " + jsonString(longDirectory(f)) +
                    ", \"restored_name\": " + jsonStringOrNull(restoredName(f));
    if (f->fThorough) j += ", \"thorough\": true";
    if (f->fStartUncertain) j += ", \"start_cluster_uncertain\": true";
    if (!hpfs) return j + ", \"first_cluster\": " + std::to_string(firstCluster(d, f->FCB.DirEntry)) + "}";
    const FNODE& n = f->FCB.FNode;
    j += ", \"fnode_lsn\": " + std::to_string(f->lsnFNode) + ", \"allocation_tree\": ";
    const bool fInTree = fnHPFSAllocInTree(&n);
    j += fInTree ? "true" : "false";
    j += ", \"extents\": [";
    if (!fInTree) {
        for (int k = 0; k < fnHPFSExtentCount(&n); ++k)
            j += std::string(k ? ", " : "") + "{\"lsn\": " + std::to_string(n.fst.a.aall[k].lsnPhys) +
                 ", \"sectors\": " + std::to_string(n.fst.a.aall[k].csecRun) + "}";
    }
    return j + "]}";
}

// The rows whose condition is the one named: intact, fragmented, overwritten, partial or unknown.
std::vector<PFILERECORD> withCondition(const std::vector<PFILERECORD>& rows, const std::string& name) {
    static const std::map<std::string, BYTE> conditions = {
        {"intact", CONDITION_INTACT},         {"fragmented", CONDITION_FRAGMENTED}, {"overwritten", CONDITION_OVERWRITTEN},
        {"partial", CONDITION_PARTIAL},       {"unknown", CONDITION_UNKNOWN}};
    auto it = conditions.find(name);
    if (it == conditions.end())
        throw CliUsageError{"--condition takes intact, fragmented, overwritten, partial or unknown, not " + name};
    std::vector<PFILERECORD> kept;
    for (PFILERECORD f : rows)
        if (f->fCondition == it->second) kept.push_back(f);
    return kept;
}

std::string formatted(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* pszFormat, ...) {
    va_list args, copy;
    va_start(args, pszFormat);
    va_copy(copy, args);
    const int cch = vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string text(cch > 0 ? (size_t)cch : 0, '\0');
    if (cch > 0) vsnprintf(text.data(), text.size() + 1, pszFormat, args);
    va_end(args);
    return text;
}

// A table line without the blanks that pad its empty last columns.
void printLine(std::string line) {
    line.erase(line.find_last_not_of(' ') + 1);
    printf("%s\n", line.c_str());
}

void printTable(const CliSession& session, const std::vector<PFILERECORD>& rows) {
    size_t nameWidth = 4, dirWidth = 9, conditionWidth = 9, longWidth = 9;
    for (PFILERECORD f : rows) {
        nameWidth = std::max(nameWidth, CliSession::shown(f->szFileName).size());
        dirWidth = std::max(dirWidth, CliSession::shown(f->szDirName).size());
        conditionWidth = std::max(conditionWidth, tableCondition(f).size());
        longWidth = std::max(longWidth, shownWidth(longName(f)));
    }
    printLine(formatted("%6s  %-*s  %-*s  %13s  %-*s  %-*s  %s", "Index", (int)nameWidth, "Name", (int)dirWidth,
                        "Directory", "Size", (int)conditionWidth, "Condition", (int)longWidth, "Long name",
                        "Restored name"));
    for (PFILERECORD f : rows) {
        const std::string name = longName(f);
        printLine(formatted("%6zu  %-*s  %-*s  %13s  %-*s  %s%*s  %s", session.indexOf(f), (int)nameWidth,
                            CliSession::shown(f->szFileName).c_str(), (int)dirWidth,
                            CliSession::shown(f->szDirName).c_str(), fnGroupedNumber(f->ulFileSize).c_str(),
                            (int)conditionWidth, tableCondition(f).c_str(), name.c_str(),
                            (int)(longWidth - shownWidth(name)), "", restoredName(f).c_str()));
    }
}

// An absolute host path for a target within Linux's limits: 4,095 bytes (the record's field),
// and 255 bytes for each name in it.
std::string targetPath(const std::string& given) {
    std::string path = std::filesystem::absolute(given).lexically_normal().string();
    if (path.size() >= sizeof(RECOVER_DATA::szRecoverFile)) throw CliUsageError{"target path is too long: " + given};
    for (const std::filesystem::path& name : std::filesystem::path(path))
        if (name.native().size() > NAME_MAX)
            throw CliUsageError{"a name in the target path is longer than 255 bytes: " + given};
    return path;
}

void selectOne(CliSession& session, PFILERECORD f) {
    session.data()->pFileRecord = f;
    session.data()->ulNumFilesSelected = 1;
}

// Why a clear's write was refused, in words, where the drive tells: "" otherwise.
std::string clearFailureReason(const DRIVERECORD* d, int32 rc) {
    if (rc == HERR_INVALID_PARAMETER && (d->usSectorsPerTrack > 63 || d->usSectorsPerTrack == 0 || d->usHeads == 0))
        return "the volume's geometry (" + std::to_string(d->usSectorsPerTrack) + " sectors per track, " +
               std::to_string(d->usHeads) + " heads) cannot be addressed by track writes, which take 1 to 63 sectors "
               "per track: nothing was written";
    const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]);
    if (rc == HERR_WRITE_PROTECT && e && !e->protectedRanges.empty())
        return "a sector to clear lies in " +
               (e->overlaps.empty() ? std::string("the partition table")
                                    : "partition " + std::to_string(e->overlaps[0]) + ", which overlaps this one,") +
               " and was not written";
    if (rc == HERR_ACCESS_DENIED || rc == HERR_WRITE_PROTECT) return "the volume cannot be written: nothing was cleared";
    return "";
}

std::vector<PFILERECORD> chosenFiles(CliSession& session, const CliArgs& args) {
    if (args.has("--all")) return session.files();
    std::vector<PFILERECORD> chosen;
    for (size_t i = 1; i < args.positional.size(); ++i) chosen.push_back(session.fileAt(args.positional[i]));
    if (chosen.empty()) throw CliUsageError{"no INDEX given"};
    return chosen;
}

}  // namespace

std::string cliCheckedTarget(const CliArgs& args, const DRIVERECORD* d, const std::string& given) {
    std::string target = targetPath(given);
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw CliUsageError{target + ": is not a regular file"};
    if (stat(target.c_str(), &st) == 0 && !args.has("--replace")) throw CliUsageError{"Filename specified already exists."};
    // Writing onto the medium being recovered from could overwrite the very data sought.
    const std::string onDrive = HostTargetOnDriveReason(target, d->szDriveMode[0]);
    if (!onDrive.empty())
        throw CliUsageError{"the target lies on the drive being recovered from: " + target + " (" + onDrive + ")"};
    return target;
}

std::string cliTargetFailure(const std::string& target) { return targetFailure(target); }

std::string cliStoppedText(const std::string& target) {
    struct stat st;
    return target + ": recovery stopped: nothing was kept" +
           (stat(target.c_str(), &st) == 0 ? ", the file that was there is kept" : "");
}

std::string cliTargetError(const std::string& target, ULONG ulHostError) {
    struct stat st;
    const std::string left = stat(target.c_str(), &st) == 0 ? "the file that was there is kept" : "no file was left";
    if (ulHostError == HERR_DISK_FULL) return target + ": the disk is full: nothing was recovered, " + left;
    return target + ": the recovered data could not be written to the disk (error " + std::to_string(ulHostError) +
           "): " + left;
}

int verbDrives(CliSession& session, const CliArgs&) {
    printf("%-6s %-24s %12s %6s %6s %10s  %s\n", "Drive", "Type", "Sectors", "Bytes", "Clust", "Hidden", "Maps to");
    for (PDRIVERECORD d = session.data()->pDriveRecordAnchor; d; d = d->pNext) {
        const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]);
        printf("%-6s %-24s %12u %6u %6u %10u  %s\n", d->szDriveMode, classification(d).c_str(), d->ulSectors,
               d->usBytesPerSector, d->usSectorsPerCluster, d->ulHiddenSectors, e ? e->description().c_str() : "");
    }
    return EXIT_OK;
}

int verbScan(CliSession& session, const CliArgs& args) {
    PDRIVERECORD d = chooseDrive(session, args);
    requireSupported(d, args);
    requirePositionals(args, 1, "scan takes SOURCE");
    std::string format = args.value("--format", "table");
    if (format != "table" && format != "tsv" && format != "json") throw CliUsageError{"unknown format " + format};
    session.scan(args.has("--fast"), args.has("--thorough"));
    std::vector<PFILERECORD> rows = cliOrderedRows(session, args);
    if (args.values.count("--condition")) rows = withCondition(rows, args.value("--condition"));
    if (format == "tsv") {
        printf("index\tname\tdirectory\tsize\tcondition\tlong name\trestored name\n");
        for (PFILERECORD f : rows)
            printf("%zu\t%s\t%s\t%u\t%s\t%s\t%s\n", session.indexOf(f), CliSession::shown(f->szFileName).c_str(),
                   CliSession::shown(f->szDirName).c_str(), f->ulFileSize, cliCondition(f).c_str(),
                   longName(f).c_str(), restoredName(f).c_str());
    } else if (format == "json") {
        printf("[");
        for (size_t i = 0; i < rows.size(); ++i) printf("%s\n  %s", i ? "," : "", jsonRecord(session, rows[i], d).c_str());
        printf("%s]\n", rows.empty() ? "" : "\n");
    } else {
        printTable(session, rows);
        fflush(stdout);
        fprintf(stderr, "%zu recoverable files on %s\n", rows.size(), d->szDriveMode);
    }
    return EXIT_OK;
}

int verbView(CliSession& session, const CliArgs& args) {
    PDRIVERECORD d = chooseDrive(session, args);
    requireSupported(d, args);
    requirePositionals(args, 2, "view takes SOURCE INDEX");
    session.scan(false, args.has("--thorough"));
    selectOne(session, session.fileAt(args.positional[1]));
    PRECOVER_DATA r = session.data()->pRecoverData;
    r->ulBytesToRecover = VIEW_BUFFER_SIZE;
    int32 rc = session.request(WORK_VIEW);
    if (rc != RC_OK) throw CliFailure{sourceName(d) + ": " + cliErrorText(rc)};
    ULONG n = std::min<ULONG>(r->ulBytesRecovered, VIEW_BUFFER_SIZE);
    if (args.has("--hex")) {
        fnFormatViewData(r->pViewBuffer, r->pViewDataHexFormat, n, &r->ulBytesFormattedData);
        fwrite(r->pViewDataHexFormat, 1, r->ulBytesFormattedData, stdout);
    } else {
        fwrite(r->pViewBuffer, 1, n, stdout);
    }
    return EXIT_OK;
}

int verbRecover(CliSession& session, const CliArgs& args) {
    PDRIVERECORD d = chooseDrive(session, args);
    requireSupported(d, args);
    if (args.values.count("--to") && args.values.count("--to-dir"))
        throw CliUsageError{"--to names one target file, --to-dir a directory for several: give one of them"};
    if (args.values.count("--to") && args.has("--all")) throw CliUsageError{"--all needs --to-dir DIR, not --to"};
    if (!args.values.count("--to-dir") && (args.has("--original-dirs") || args.has("--create-dirs") ||
                                           args.has("--long-names")))
        throw CliUsageError{"--original-dirs, --create-dirs and --long-names go with --to-dir"};
    if (args.has("--all") && args.positional.size() > 1) throw CliUsageError{"give --all or INDEX..., not both"};
    bool batch = args.values.count("--to-dir") || args.has("--all");
    if (batch && args.has("--prompted")) throw CliUsageError{"--prompted recovers one file: give SOURCE INDEX --to FILE"};
    if (args.has("--prompted") && !fnDriveOps(d)->pfnRecoverRest)
        throw CliUsageError{args.positional[0] + ": prompted recovery runs on FAT volumes only"};
    if (!batch && (args.positional.size() != 2 || !args.values.count("--to")))
        throw CliUsageError{"recover takes SOURCE INDEX --to FILE, or SOURCE (--all | INDEX...) --to-dir DIR"};
    session.scan(false, args.has("--thorough"));
    if (batch) {
        if (!args.values.count("--to-dir")) throw CliUsageError{"recover --all needs --to-dir DIR"};
        return cliRecoverBatch(session, args, chosenFiles(session, args));
    }
    PFILERECORD f = session.fileAt(args.positional[1]);
    std::string target = cliCheckedTarget(args, d, args.value("--to"));
    if (args.has("--prompted")) return cliPromptedRecover(session, args, f, target);
    PRECOVER_DATA r = session.data()->pRecoverData;
    snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    selectOne(session, f);
    int32 rc = session.request(WORK_RECOVER);
    if (rc == RC_OPEN_OUTPUT) throw CliFailure{cliErrorText(rc) + ": " + targetFailure(target)};
    // A target that could not be kept leaves nothing, or the old file of its name, behind.
    if (r->ulTargetError != 0) throw CliFailure{cliTargetError(target, r->ulTargetError)};
    if (rc != RC_OK)
        throw CliFailure{sourceName(d) + ": " + cliErrorText(rc) + (r->ulBytesRecovered == 0 ? ": nothing could be read" : "")};
    if (session.data()->fTerminate.load() & TERM_STOP) throw CliFailure{cliStoppedText(target)};
    if (r->ulBytesRecovered == r->ulBytesToRecover) {
        printf("File successfully recovered\n");
        if (f->fCondition == CONDITION_INTACT) return EXIT_OK;
        // Recovery took the clusters the rule names; they may hold another file's data.
        printf("Condition: %s: check the recovered file's contents\n", cliCondition(f).c_str());
        return EXIT_PARTIAL;
    }
    // The source ran short (or the user stopped the recovery): the target holds what was read.
    printf("Warning: only %s bytes recovered\n", fnGroupedNumber(r->ulBytesRecovered).c_str());
    if (f->fCondition != CONDITION_INTACT) printf("Condition: %s\n", cliCondition(f).c_str());
    return EXIT_PARTIAL;
}

int verbClear(CliSession& session, const CliArgs& args) {
    PDRIVERECORD d = chooseDrive(session, args);
    requireSupported(d, args);
    const std::string readOnly = HostReadOnlyReason(d->szDriveMode[0]);
    if (!readOnly.empty()) throw CliUsageError{readOnly};
    if (!args.has("--yes")) throw CliUsageError{"clear overwrites the free sectors of erased files for good: add --yes"};
    if (args.has("--all") && args.positional.size() > 1) throw CliUsageError{"give --all or INDEX..., not both"};
    session.scan(false, args.has("--thorough"));
    std::vector<PFILERECORD> chosen = chosenFiles(session, args);
    PRECOVER_DATA r = session.data()->pRecoverData;
    const std::string inUse = HostVolumeInUse(d->szDriveMode[0]);
    if (!inUse.empty()) throw CliFailure{sourceName(d) + ": " + inUse + ", so it is not cleared"};
    ULONG lockRC = fnLockDrive(d->szDriveMode, &r->hDrive);
    if (lockRC != 0 && !args.has("--no-lock"))
        throw CliFailure{sourceName(d) + ": " + cliErrorText(RC_LOCK_DRIVE) + " (it is mounted or in use; --no-lock clears all the same)"};
    r->fOpenDrive = lockRC != 0 ? 1 : 0;
    if (lockRC != 0) r->hDrive = 0;
    int status = EXIT_OK;
    if (chosen.size() == 1) {
        selectOne(session, chosen[0]);
        int32 rc = session.request(WORK_CLEAR);
        if (rc == RC_OK) printf("%s\n", (session.data()->fTerminate.load() & TERM_STOP) ? "Clear stopped before completion"
                                                                                         : "File successfully cleared");
        else {
            char text[100];
            fnGetResultMessage(text, WORK_CLEAR, rc);
            printf("%s\n", text);
            std::string reason = clearFailureReason(d, rc);
            if (!reason.empty()) fprintf(stderr, "vandrel: %s\n", reason.c_str());
            status = EXIT_FAILED;
        }
    } else {
        status = cliClearBatch(session, args, chosen);
    }
    if (!r->fOpenDrive) fnUnLockDrive(r->hDrive);
    r->hDrive = 0;
    return status;
}

int verbSearch(CliSession& session, const CliArgs& args) {
    PDRIVERECORD d = chooseDrive(session, args);
    requireSupported(d, args);
    requirePositionals(args, 2, "search takes SOURCE TEXT");
    if (!fnDriveOps(d)->pfnSearch) throw CliUsageError{args.positional[0] + ": the free-space search runs on FAT volumes only"};
    if (args.has("--prompted") && args.has("--all")) throw CliUsageError{"--prompted walks from the first hit: leave out --all"};
    if (args.values.count("--to") && !args.has("--prompted")) throw CliUsageError{"--to goes with --prompted"};
    const std::string target = args.values.count("--to") ? cliCheckedTarget(args, d, args.value("--to")) : "";
    const std::string& text = args.positional[1];
    PPROMPT_DATA pd = session.data()->pPromptData;
    if (text.empty() || text.size() >= sizeof pd->szSearchPattern)
        throw CliUsageError{"the search text must have 1 to 49 characters"};
    snprintf(pd->szSearchPattern, sizeof pd->szSearchPattern, "%s", text.c_str());
    pd->cbSearchPattern = (USHORT)text.size();
    pd->fNewSearch = 1;
    session.data()->pRecoverData->hOutputFile = 0;
    session.data()->pFileRecord = nullptr;
    session.data()->ulNumFilesSelected = 0;
    int hits = 0;
    int32 rc = session.request(WORK_SEARCH);
    if (rc == RC_OK && args.has("--prompted")) return cliPromptedSearch(session, args, target);
    while (rc == RC_OK) {
        if (++hits == 1) printf("cluster\toffset\n");
        printf("%u\t%ld\n", pd->ulCurAU, (long)(pd->pHit - pd->pBuffer));
        fflush(stdout);
        if (!args.has("--all")) break;
        pd->fNewSearch = 0;
        rc = session.request(WORK_SEARCH_NEXT);
    }
    if (rc != RC_OK && !(rc == RC_NOT_FOUND && hits > 0)) throw CliFailure{sourceName(d) + ": " + cliErrorText(rc)};
    return EXIT_OK;
}
