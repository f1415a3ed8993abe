// recover --report FILE: the recovery report, a DFXML file, checked and opened before the
// recovery starts and written once it has ended.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "cli/cli.h"
#include "host/drive_map.h"

namespace {

namespace fs = std::filesystem;

// Two existing paths are compared by device and inode, so hard and symbolic links to one file
// count as the same. If either is missing, as a new target is, the resolved paths are compared
// instead.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return fs::weakly_canonical(a) == fs::weakly_canonical(b);
}

// Whether path lies in dir or below it, links resolved.
bool below(const std::string& path, const std::string& dir) {
    const std::string p = fs::weakly_canonical(path).string(), d = fs::weakly_canonical(dir).string();
    // The added "/" stops at a whole name: for "/out", "/out/a" matches but "/output" does not.
    // Root is a case of its own, since "//" would match no path.
    return d == "/" || p == d || p.compare(0, d.size() + 1, d + "/") == 0;
}

}  // namespace

CliReport::CliReport(CliSession& session, const CliArgs& args, const std::string& target, bool fBatch)
    : session_(session) {
    if (!args.values.count("--report")) return;
    const std::string given = args.value("--report");
    if (given.empty()) throw CliUsageError{"--report needs a file, or - for standard output"};
    report_.program = "vandrel";
    report_.commandLine = args.commandLine;
    report_.startTime = fnReportTime(time(nullptr));
    report_.pDrive = session.drive();
    if (const DriveMapEntry* e = HostDriveMapEntry(session.drive()->szDriveMode[0])) {
        report_.source.image = fs::absolute(e->path).lexically_normal().string();
        report_.source.iPartition = e->partition;
        report_.source.ullOffset = e->offset;
    }
    if (given == "-") {
        file_ = stdout;
        return;
    }
    path_ = fs::absolute(given).lexically_normal().string();
    struct stat st;
    // lstat does not follow a link, so a symbolic link is refused even when it leads to a regular
    // file. A path that does not exist yet passes.
    if (lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw CliUsageError{path_ + ": the report is not a regular file"};
    if (!fBatch && sameFile(path_, target)) throw CliUsageError{"the report and the target are one file: " + path_};
    // A recovered file could take the report's name, or the report a recovered file's.
    if (fBatch && below(path_, target)) throw CliUsageError{"the report lies in the target directory: " + path_};
    const std::string onDrive = HostTargetOnDriveReason(path_, session.drive()->szDriveMode[0]);
    if (!onDrive.empty())
        throw CliUsageError{"the report lies on the drive being recovered from: " + path_ + " (" + onDrive + ")"};
    // Mode "w" empties an existing file at once, so every check has to come before this.
    file_ = fopen(path_.c_str(), "w");
    if (!file_) throw CliFailure{path_ + ": the report cannot be created: " + strerror(errno)};
}

// Closes the file when an exception kept write() from running.
CliReport::~CliReport() {
    if (file_ && file_ != stdout) fclose(file_);
}

// With the report on standard output, messages move to standard error to keep the XML whole. Ask
// before write(), which clears file_.
FILE* CliReport::lines() const { return file_ == stdout ? stderr : stdout; }

void CliReport::add(RecoveryReportRow row) {
    // Index 0 means not set; scan indexes start at 1.
    if (!row.index) row.index = session_.indexOf(const_cast<PFILERECORD>(row.pFile));
    report_.rows.push_back(std::move(row));
}

std::string CliReport::write() {
    if (!file_) return "";
    FILE* file = file_;
    // Cleared first, so a second write() does nothing and the destructor cannot close the file
    // again.
    file_ = nullptr;
    const std::string xml = fnRecoveryReportXml(report_);
    bool ok = fwrite(xml.data(), 1, xml.size(), file) == xml.size() && fflush(file) == 0;
    int error = errno;
    if (file == stdout) return ok ? "" : std::string("standard output: the report could not be written: ") + strerror(error);
    // A report is a record to keep: on the disk before the tool says it is done.
    if (ok && fsync(fileno(file)) != 0) ok = false, error = errno;
    // Closes even after a failure, but keeps the first error as the one reported.
    if (fclose(file) != 0 && ok) ok = false, error = errno;
    return ok ? "" : path_ + ": the report could not be written: " + strerror(error);
}
