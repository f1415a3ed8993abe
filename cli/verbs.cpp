#include "cli/verbs.h"
#include "cli/prompted_walk.h"

#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/host_name.h"
#include "core/messages.h"
#include "core/records.h"
#include "core/volume_io.h"
#include "engines/engines.h"
#include "fat/fat_engine.h"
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
        {DRIVE_REMOVABLE, "REMOVABLE"}, {DRIVE_EXFAT, "exFAT"},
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

// A count with its digits grouped by ",".
std::string grouped(uint64_t n) {
    std::string text = std::to_string(n);
    for (size_t i = text.size(); i > 3; i -= 3) text.insert(i - 3, ",");
    return text;
}

std::string hostErrorText(ULONG rc) {
    char text[40];
    fnGetHostErrorText(text, rc);
    return text;
}

// "the volume ends at byte N, inside (or before) its WHAT (bytes A to B)"
std::string endsShort(uint64_t ullLength, const char* pszWhat, uint64_t ullFirst, uint64_t ullEnd) {
    return "the volume ends at byte " + grouped(ullLength) + (ullLength > ullFirst ? ", inside" : ", before") + " its " +
           pszWhat + " (bytes " + grouped(ullFirst) + " to " + grouped(ullEnd - 1) + ")";
}

// Why the structures a FAT scan reads first (the FAT, the root directory of FAT12 and FAT16)
// cannot be had from the open volume: "" where they lie inside it.
std::string fatLayoutFailure(const BYTE* pBoot, uint64_t ullLength) {
    FAT_BPB bpb;
    std::memcpy(&bpb, pBoot + offsetof(FATBOOT, BPB), sizeof bpb);
    if (bpb.usBytesPerSector == 0 || bpb.bSectorsPerCluster == 0 || fnBPBSectorsPerFAT(bpb) == 0)
        return "its boot sector gives 0 bytes per sector, sectors per cluster or sectors per FAT";
    const uint64_t ullFAT = (uint64_t)bpb.usReservedSectors * bpb.usBytesPerSector;
    const uint64_t ullFATBytes = (uint64_t)fnBPBSectorsPerFAT(bpb) * bpb.usBytesPerSector;
    if (ullLength < ullFAT + ullFATBytes) return endsShort(ullLength, "FAT", ullFAT, ullFAT + ullFATBytes);
    const uint64_t ullRoot = ullFAT + bpb.cFATs * ullFATBytes, ullData = fnFATDataStart(bpb);
    if (!fnIsFAT32Layout(bpb) && ullLength < ullData) return endsShort(ullLength, "root directory", ullRoot, ullData);
    return "";
}

// Why a drive's volume cannot be opened or its first structures read, in words: "" where that
// cannot be told (a read error, memory).
std::string driveFailure(const DRIVERECORD* d) {
    const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]);
    HFILE h = 0;
    if (ULONG rc = HostOpen(d->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ, &h))
        return "it cannot be opened: " + hostErrorText(rc);
    const uint64_t ullLength = e ? e->length : 0;
    BYTE abBoot[512];
    std::string why;
    if (ULONG rc = fnReadExactlyAt(h, 0, abBoot, sizeof abBoot)) {
        why = "its boot sector cannot be read: " + hostErrorText(rc);
    } else if (d->fType & DRIVE_FAT) {
        why = fatLayoutFailure(abBoot, ullLength);
    }
    HostClose(h);
    return why;
}

// "SOURCE: TEXT OF THE RESULT CODE", with the cause where the drive tells it.
std::string sourceFailure(const DRIVERECORD* d, VRESULT rc) {
    std::string message = sourceName(d) + ": " + cliErrorText(rc);
    if (rc == RC_OPEN_DRIVE) {
        const std::string why = driveFailure(d);
        if (!why.empty()) message += ": " + why;
    }
    return message;
}

// A source that holds no volume the program reads is bad input (exit status 2).
void requireSupported(PDRIVERECORD d, const CliArgs& args) {
    if (fnDriveOps(d)) return;
    const std::string given = args.positional.empty() ? sourceName(d) : args.positional[0];
    const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]);
    if (e && e->kind == DriveMapEntry::Directory) throw CliUsageError{given + " is a directory, not a volume"};
    throw CliUsageError{given + ": not a FAT12, FAT16, FAT32, exFAT or HPFS volume"};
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

// A JSON string of a UTF-8 text. Control characters, DEL and U+0080 to U+009F (0xC2 0x80 to
// 0xC2 0x9F) are escaped, so that the text is whole for a reader and harmless on a terminal.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = (unsigned char)s[i];
        const bool fC1 = c == 0xC2 && i + 1 < s.size() && ((unsigned char)s[i + 1] & 0xE0) == 0x80;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F || fC1) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", fC1 ? (unsigned char)s[++i] : c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// The texts of a file as the volume gives them, in UTF-8; the table and TSV show them through
// cliShownText, JSON escapes them. The names the long-name entries give a FAT file are empty
// where there is none.
std::string volumeText(const char* pszVolumeName) { return fnHostName(pszVolumeName); }
std::string longName(const FILERECORD* f) { return f->pszLongName ? f->pszLongName : ""; }
std::string restoredName(const FILERECORD* f) { return f->szRestoredName[0] ? volumeText(f->szRestoredName) : ""; }
std::string longDirectory(const FILERECORD* f) {
    return f->pszLongDirName ? f->pszLongDirName : volumeText(f->szDirName);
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

// The data extents of an HPFS file, its allocation tree followed where it has one (read through
// hDrive, which may be 0 where the volume cannot be opened); none where the tree cannot be read.
std::vector<ALLEAF> hpfsExtents(HFILE hDrive, const DRIVERECORD* d, const FILERECORD* f) {
    std::vector<ALLEAF> extents;
    SUPERB superB;
    const FNODE& n = f->FCB.FNode;
    if (!fnHPFSAllocInTree(&n)) return std::vector<ALLEAF>(n.fst.a.aall, n.fst.a.aall + fnHPFSExtentCount(&n));
    if (hDrive == 0 || d->usBytesPerSector == 0 || fnHPFSReadSuperBlock(hDrive, d->usBytesPerSector, &superB) != 0 ||
        !fnHPFSFileExtents(hDrive, d->usBytesPerSector, superB.culSectsOnVol, f, &extents).ok())
        extents.clear();
    return extents;
}

std::string jsonRecord(const CliSession& session, PFILERECORD f, const DRIVERECORD* d, HFILE hDrive) {
    const bool hpfs = d->fType & DRIVE_HPFS;
    std::string j = "{\"index\": " + std::to_string(session.indexOf(f)) +
                    ", \"name\": " + jsonString(volumeText(f->szFileName)) +
                    ", \"directory\": " + jsonString(volumeText(f->szDirName)) +
                    ", \"size\": " + std::to_string(f->ulFileSize) +
                    ", \"condition\": " + jsonString(cliCondition(f)) +
                    ", \"extended_attributes\": " + (f->fHasEAs ? "true" : "false") +
                    ", \"long_name\": " + jsonStringOrNull(longName(f)) +
                    ", \"long_directory\": " + jsonString(longDirectory(f)) +
                    ", \"restored_name\": " + jsonStringOrNull(restoredName(f));
    if (f->fThorough) j += ", \"thorough\": true";
    if (f->fThorough & THOROUGH_CHECK_FAILS) j += ", \"set_checksum_fails\": true";
    if (f->fThorough & THOROUGH_NO_FILE_ENTRY) j += ", \"file_entry_gone\": true";
    if (f->fStartUncertain) j += ", \"start_cluster_uncertain\": true";
    if (d->fType & DRIVE_EXFAT) {
        const EXFAT_STREAM_ENTRY& stream = f->FCB.ExFAT.Stream;
        return j + ", \"first_cluster\": " + std::to_string(stream.ulFirstCluster) +
               ", \"data_length\": " + std::to_string(stream.ullDataLength) +
               ", \"valid_data_length\": " + std::to_string(stream.ullValidDataLength) + ", \"no_fat_chain\": " +
               ((stream.bGeneralSecondaryFlags & EXFAT_FLAG_NO_FAT_CHAIN) ? "true" : "false") + "}";
    }
    if (!hpfs) return j + ", \"first_cluster\": " + std::to_string(firstCluster(d, f->FCB.DirEntry)) + "}";
    const FNODE& n = f->FCB.FNode;
    j += ", \"fnode_lsn\": " + std::to_string(f->lsnFNode) + ", \"allocation_tree\": ";
    const bool fInTree = fnHPFSAllocInTree(&n);
    j += fInTree ? "true" : "false";
    j += ", \"extents\": [";
    const std::vector<ALLEAF> extents = hpfsExtents(hDrive, d, f);
    for (size_t k = 0; k < extents.size(); ++k)
        j += std::string(k ? ", " : "") + "{\"lsn\": " + std::to_string(extents[k].lsnPhys) +
             ", \"sectors\": " + std::to_string(extents[k].csecRun) + "}";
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

// Standard output through one buffer, written when it holds a mebibyte and at the end: a scan
// prints a line per row, and a million rows are not a million calls.
class Output {
public:
    Output() { text_.reserve(FLUSH_BYTES + 4096); }
    ~Output() { flush(); }
    std::string& text() { return text_; }
    // To call after each line.
    void lineDone() {
        if (text_.size() >= FLUSH_BYTES) flush();
    }
    void flush() {
        if (!text_.empty()) fwrite(text_.data(), 1, text_.size(), stdout);
        text_.clear();
    }

private:
    static constexpr size_t FLUSH_BYTES = 1 << 20;
    std::string text_;
};

void appendNumber(std::string& out, uint64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

// The rows of a scan in TSV. Rows in scan order come directory by directory: the shown form of
// the directory is made once for a run of rows in the same one.
void printTSV(const CliSession& session, const std::vector<PFILERECORD>& rows) {
    Output output;
    std::string& out = output.text();
    out += "index\tname\tdirectory\tsize\tcondition\tlong name\trestored name\n";
    std::string lastDir, lastDirShown;
    bool fHaveDir = false;
    for (PFILERECORD f : rows) {
        appendNumber(out, session.indexOf(f));
        out += '\t';
        CliSession::appendShown(out, f->szFileName);
        out += '\t';
        if (!fHaveDir || lastDir != f->szDirName) {
            lastDir = f->szDirName;
            lastDirShown = CliSession::shown(f->szDirName);
            fHaveDir = true;
        }
        out += lastDirShown;
        out += '\t';
        appendNumber(out, f->ulFileSize);
        out += '\t';
        char szCondition[20];
        fnGetConditionText(szCondition, f->fCondition, f->bInUsePercent);
        out += szCondition;
        out += '\t';
        if (f->pszLongName) cliAppendShownText(out, f->pszLongName, std::strlen(f->pszLongName));
        out += '\t';
        if (f->szRestoredName[0]) CliSession::appendShown(out, f->szRestoredName);
        out += '\n';
        output.lineDone();
    }
}

// A table line without the blanks that pad its empty last columns.
void printLine(Output& output, std::string line) {
    line.erase(line.find_last_not_of(' ') + 1);
    output.text() += line;
    output.text() += '\n';
    output.lineDone();
}

// A text of the table padded with blanks to width characters.
std::string padded(const std::string& s, size_t width) {
    const size_t cch = shownWidth(s);
    return cch < width ? s + std::string(width - cch, ' ') : s;
}

// The columns of a table line: index and size right-aligned, the texts padded to their widths.
std::string tableLine(const std::string& index, const std::string& name, size_t nameWidth, const std::string& dir,
                      size_t dirWidth, const std::string& size, const std::string& condition, size_t conditionWidth,
                      const std::string& longText, size_t longWidth, const std::string& restored) {
    return formatted("%6s  ", index.c_str()) + padded(name, nameWidth) + "  " + padded(dir, dirWidth) + "  " +
           formatted("%13s  ", size.c_str()) + padded(condition, conditionWidth) + "  " + padded(longText, longWidth) +
           "  " + restored;
}

void printTable(const CliSession& session, const std::vector<PFILERECORD>& rows) {
    size_t nameWidth = 4, dirWidth = 9, conditionWidth = 9, longWidth = 9;
    for (PFILERECORD f : rows) {
        nameWidth = std::max(nameWidth, shownWidth(CliSession::shown(f->szFileName)));
        dirWidth = std::max(dirWidth, shownWidth(CliSession::shown(f->szDirName)));
        conditionWidth = std::max(conditionWidth, cliRowCondition(f).size());
        longWidth = std::max(longWidth, shownWidth(cliShownText(longName(f))));
    }
    Output output;
    printLine(output, tableLine("Index", "Name", nameWidth, "Directory", dirWidth, "Size", "Condition", conditionWidth,
                        "Long name", longWidth, "Restored name"));
    for (PFILERECORD f : rows)
        printLine(output, tableLine(std::to_string(session.indexOf(f)), CliSession::shown(f->szFileName), nameWidth,
                            CliSession::shown(f->szDirName), dirWidth, fnGroupedNumber(f->ulFileSize),
                            cliRowCondition(f), conditionWidth, cliShownText(longName(f)), longWidth,
                            cliShownText(restoredName(f))));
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

// Scans the drive. A scan that could not read part of the drive says so, and one that ran out of
// memory says how far it came; the exit status then tells of a partial result.
void scanSource(CliSession& session, const DRIVERECORD* d, bool fast, bool thorough) {
    const VRESULT rc = session.scan(fast, thorough);
    if (!rc.ok() && !fnIsReadFailure(rc)) {
        std::string message = sourceFailure(d, rc);
        if (!session.scanFailureReason().empty()) message += ": " + session.scanFailureReason();
        throw CliFailure{message};
    }
    if (fnIsReadFailure(rc))
        fprintf(stderr, "vandrel: %s: %s The scan went on past it: files in what could not be read are not listed\n",
                sourceName(d).c_str(), cliErrorText(rc).c_str());
    if (session.scanRanOutOfMemory())
        fprintf(stderr, "vandrel: %s: not enough memory: the scan ended after %zu files, the files after them are not listed\n",
                sourceName(d).c_str(), session.files().size());
}

void selectOne(CliSession& session, PFILERECORD f) {
    session.data()->pFileRecord = f;
    session.data()->ulNumFilesSelected = 1;
}

// Why a clear's write was refused, in words: what the drive tells of it, else the host code's
// text. r holds what the clear loaded (the boot sector).
std::string clearFailureReason(const DRIVERECORD* d, const RECOVER_DATA* r, ULONG rc) {
    if (std::string why = fnClearGeometryReason(d, rc); !why.empty()) return why;
    const DriveMapEntry* e = HostDriveMapEntry(d->szDriveMode[0]);
    if (rc == HERR_SEEK && e && d->usBytesPerSector) {
        const uint64_t ullHeld = e->length / d->usBytesPerSector;
        const ULONG ulCounted = (d->fType & DRIVE_FAT) ? fnFATTotalSectors(r->FATBoot.BPB) : 0;
        if (ulCounted > ullHeld)
            return "the boot sector counts " + grouped(ulCounted) + " sectors, but " + sourceName(d) +
                   " holds only " + grouped(ullHeld) + ": the clear reached a cluster past its end and ended there";
        return "a sector to clear lies outside the volume: the clear ended there";
    }
    if (rc == HERR_WRITE_PROTECT && e && !e->protectedRanges.empty())
        return "a sector to clear lies in " +
               (e->overlaps.empty() ? std::string("the partition table")
                                    : "partition " + std::to_string(e->overlaps[0]) + ", which overlaps this one,") +
               " and was not written";
    if (rc == HERR_ACCESS_DENIED || rc == HERR_WRITE_PROTECT) return "the volume cannot be written: nothing was cleared";
    return hostErrorText((ULONG)rc);
}

// "SOURCE: the clear's result: why".
std::string clearFailure(const DRIVERECORD* d, const RECOVER_DATA* r, VRESULT rc) {
    if (rc.kind == RESULTKIND::REFUSAL) {
        char text[100];
        fnGetResultMessage(text, rc);
        return sourceName(d) + ": " + text;
    }
    if (rc.kind != RESULTKIND::CLEAR) return sourceFailure(d, rc);
    return sourceName(d) + ": Error " + std::to_string(rc.code) + " occurred writing data to disk: " +
           clearFailureReason(d, r, (ULONG)rc.code);
}

std::vector<PFILERECORD> chosenFiles(CliSession& session, const CliArgs& args) {
    if (args.has("--all")) return session.files();
    std::vector<PFILERECORD> chosen;
    for (size_t i = 1; i < args.positional.size(); ++i) chosen.push_back(session.fileAt(args.positional[i]));
    if (chosen.empty()) throw CliUsageError{"no INDEX given"};
    return chosen;
}

// How a single recovery ended, on out, and its exit status; throws CliFailure when it failed.
int singleOutcome(CliSession& session, VRESULT rc, const std::string& target, FILE* out) {
    const DRIVERECORD* d = session.drive();
    PRECOVER_DATA r = session.data()->pRecoverData;
    if (rc == RC_OPEN_OUTPUT) throw CliFailure{cliErrorText(rc) + ": " + targetFailure(target)};
    const RESULT_TEXT result = cliResultText(session.data(), WORK_RECOVER, rc, cliStopped(session.data()));
    // A failed request names the source; a target that could not be kept, or a stop, leaves
    // nothing, or the old file of its name, behind.
    if (result.end == END_FAILED)
        throw CliFailure{sourceFailure(d, rc) +
                         (r->ulBytesRecovered == 0 && rc.kind == RESULTKIND::CODE && rc != RC_OVERWRITTEN ? ": nothing could be read" : "")};
    if (cliExitStatus(result.end) == EXIT_FAILED) throw CliFailure{result.text};
    // Whole, or short of the source (the target holds what was read before a read failed);
    // a condition that was not intact, or a start cluster that may lie elsewhere, says the
    // rule's clusters may hold another file's data.
    fprintf(out, "%s\n", result.text.c_str());
    return cliExitStatus(result.end);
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

RESULT_TEXT cliResultText(const CMNDATA* p, int32 fWorkAction, VRESULT rc, bool fStopped) {
    const RECOVER_DATA* r = p->pRecoverData;
    struct stat st;
    const bool fOldFileThere = fWorkAction != WORK_CLEAR && stat(r->szRecoverFile, &st) == 0;
    return fnResultText({fWorkAction, rc, fStopped, r->ulTargetError, r->ulBytesRecovered, r->ulBytesToRecover,
                         p->pFileRecord, r->szRecoverFile, fOldFileThere},
                        FORM_REPORT);
}

bool cliStopped(const CMNDATA* p) { return (p->fTerminate.load() & TERM_STOP) != 0; }

int cliExitStatus(RESULT_END end) {
    switch (end) {
    case END_WHOLE:
    case END_CLEARED: return EXIT_OK;
    case END_DOUBTFUL:
    case END_SHORT: return EXIT_PARTIAL;
    default: return EXIT_FAILED;
    }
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
    scanSource(session, d, args.has("--fast"), args.has("--thorough"));
    std::vector<PFILERECORD> rows = cliOrderedRows(session, args);
    if (args.values.count("--condition")) rows = withCondition(rows, args.value("--condition"));
    if (format == "tsv") {
        printTSV(session, rows);
    } else if (format == "json") {
        // Allocation trees of HPFS files are read through one handle for the whole listing.
        HFILE hDrive = 0;
        if ((d->fType & DRIVE_HPFS) && HostOpen(d->szDriveMode, OPEN_IF_EXISTS, OPEN_MODE_DRIVE_READ, &hDrive) != 0)
            hDrive = 0;
        {
            Output output;
            output.text() += "[";
            for (size_t i = 0; i < rows.size(); ++i) {
                output.text() += (i ? ",\n  " : "\n  ") + jsonRecord(session, rows[i], d, hDrive);
                output.lineDone();
            }
            output.text() += rows.empty() ? "]\n" : "\n]\n";
        }
        if (hDrive) HostClose(hDrive);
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
    scanSource(session, d, false, args.has("--thorough"));
    selectOne(session, session.fileAt(args.positional[1]));
    PRECOVER_DATA r = session.data()->pRecoverData;
    r->ulBytesToRecover = VIEW_BUFFER_SIZE;
    VRESULT rc = session.request(WORK_VIEW);
    // A read that failed ends the view where it failed: what was read before it is shown.
    const bool fPartialRead = fnIsReadFailure(rc) && r->ulBytesRecovered > 0;
    if (rc != RC_OK && !fPartialRead) throw CliFailure{sourceFailure(d, rc)};
    ULONG n = std::min<ULONG>(r->ulBytesRecovered, VIEW_BUFFER_SIZE);
    if (args.has("--hex")) {
        fnFormatViewData(r->pViewBuffer, r->pViewDataHexFormat, n, &r->ulBytesFormattedData);
        fwrite(r->pViewDataHexFormat, 1, r->ulBytesFormattedData, stdout);
    } else if (isatty(STDOUT_FILENO)) {
        // The file's bytes come from the volume: on a terminal, escape sequences in them would
        // act. Only line ends, tabs and printable ASCII go there as they are, the rest as ".".
        std::string text(reinterpret_cast<const char*>(r->pViewBuffer), n);
        for (char& c : text) {
            const unsigned char b = (unsigned char)c;
            if (b != '\n' && b != '\t' && (b < 0x20 || b > 0x7E)) c = '.';
        }
        fwrite(text.data(), 1, text.size(), stdout);
    } else {
        fwrite(r->pViewBuffer, 1, n, stdout);
    }
    if (!fPartialRead) return EXIT_OK;
    fflush(stdout);
    fprintf(stderr, "vandrel: %s: %s\n", sourceName(d).c_str(), cliErrorText(rc).c_str());
    return EXIT_PARTIAL;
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
    if (args.has("--prompted") && args.values.count("--report"))
        throw CliUsageError{"--report goes with the ordinary recovery, not with --prompted"};
    if (args.has("--prompted") && !fnDriveOps(d)->pfnRecoverRest)
        throw CliUsageError{args.positional[0] + ": prompted recovery runs on FAT and exFAT volumes only"};
    if (!batch && (args.positional.size() != 2 || !args.values.count("--to")))
        throw CliUsageError{"recover takes SOURCE INDEX --to FILE, or SOURCE (--all | INDEX...) --to-dir DIR"};
    scanSource(session, d, false, args.has("--thorough"));
    if (batch) {
        if (!args.values.count("--to-dir")) throw CliUsageError{"recover --all needs --to-dir DIR"};
        return cliRecoverBatch(session, args, chosenFiles(session, args));
    }
    PFILERECORD f = session.fileAt(args.positional[1]);
    std::string target = cliCheckedTarget(args, d, args.value("--to"));
    if (args.has("--prompted")) return cliPromptedRecover(session, args, f, target);
    CliReport report(session, args, target, false);
    PRECOVER_DATA r = session.data()->pRecoverData;
    snprintf(r->szRecoverFile, sizeof r->szRecoverFile, "%s", target.c_str());
    selectOne(session, f);
    const VRESULT rc = session.request(WORK_RECOVER);
    report.add(fnSingleRecoveryRow(session.data(), rc, target));
    // The report holds the outcome whatever it was; a report that cannot be written is a
    // failure of its own, told after the recovery's.
    int status = EXIT_FAILED;
    std::string failure;
    try {
        status = singleOutcome(session, rc, target, report.lines());
    } catch (const CliFailure& e) {
        failure = e.message;
    }
    const std::string reportError = report.write();
    if (!failure.empty() && !reportError.empty()) fprintf(stderr, "vandrel: %s\n", failure.c_str());
    if (!reportError.empty()) throw CliFailure{reportError};
    if (!failure.empty()) throw CliFailure{failure};
    return status;
}

int verbClear(CliSession& session, const CliArgs& args) {
    PDRIVERECORD d = chooseDrive(session, args);
    requireSupported(d, args);
    const std::string readOnly = HostReadOnlyReason(d->szDriveMode[0]);
    if (!readOnly.empty()) throw CliUsageError{readOnly};
    if (!args.has("--yes")) throw CliUsageError{"clear overwrites the free sectors of erased files for good: add --yes"};
    if (args.has("--all") && args.positional.size() > 1) throw CliUsageError{"give --all or INDEX..., not both"};
    scanSource(session, d, false, args.has("--thorough"));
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
        VRESULT rc = session.request(WORK_CLEAR);
        const RESULT_TEXT result = cliResultText(session.data(), WORK_CLEAR, rc, cliStopped(session.data()));
        if (result.end != END_FAILED) printf("%s\n", result.text.c_str());
        else {
            fprintf(stderr, "vandrel: %s\n", clearFailure(d, r, rc).c_str());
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
    if (!fnDriveOps(d)->pfnSearch) throw CliUsageError{args.positional[0] + ": the free-space search runs on FAT and exFAT volumes only"};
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
    VRESULT rc = session.request(WORK_SEARCH);
    if (rc == RC_OK && args.has("--prompted")) return cliPromptedSearch(session, args, target);
    while (rc == RC_OK) {
        if (++hits == 1) printf("cluster\toffset\n");
        printf("%u\t%ld\n", pd->ulCurAU, (long)(pd->pHit - pd->pBuffer));
        fflush(stdout);
        if (!args.has("--all")) break;
        pd->fNewSearch = 0;
        rc = session.request(WORK_SEARCH_NEXT);
    }
    if (rc != RC_OK && !(rc == RC_NOT_FOUND && hits > 0)) throw CliFailure{sourceFailure(d, rc)};
    return EXIT_OK;
}
