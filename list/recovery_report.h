// The recovery report: a DFXML document (the Digital Forensics XML that forensic tools
// exchange) with one fileobject per file a recovery was asked for: the erased file as the scan
// found it, where it was written, what became of it and the SHA-256 of what was written. What
// DFXML has no element for goes into elements of the program's own namespace, which DFXML
// allows in a fileobject.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "list/cnr.h"

// The program's namespace in the report.
constexpr const char* RECOVERY_REPORT_NAMESPACE = "urn:x-file-vandrel:recovery-report";

// The source the volume was read from, as the drive map has it.
struct RecoveryReportSource {
    std::string image;       // the image file or block device, a host path
    int iPartition = 0;      // 0: the whole image
    uint64_t ullOffset = 0;  // the volume's first byte in the image
};

// One file of the recovery.
struct RecoveryReportRow {
    const FILERECORD* pFile = nullptr;
    size_t index = 0;  // the file's INDEX in the scan; 0: none given
    ROW_OUTCOME fOutcome = OUTCOME_NONE;
    std::string reason;  // why it has that outcome, in words; empty where the outcome tells
    std::string target;  // the host path it was written to, or would have been; may be empty
    std::string sha256;  // of the target that was kept; empty where none was
};

struct RecoveryReport {
    std::string program;      // "vandrel", "file-vandrel"
    std::string commandLine;
    std::string startTime;    // ISO 8601 in UTC (fnReportTime)
    RecoveryReportSource source;
    const DRIVERECORD* pDrive = nullptr;  // the scanned drive: its file system and geometry
    std::vector<RecoveryReportRow> rows;
};

// The report as a UTF-8 XML document.
std::string fnRecoveryReportXml(const RecoveryReport& report);

// A time (seconds since 1970) as the report writes it: "2026-03-01T09:30:00Z".
std::string fnReportTime(int64_t llSeconds);

// The row of a single recovery (WORK_RECOVER) that ended with result, as the worker left the
// common record: target is the host path it was to go to.
RecoveryReportRow fnSingleRecoveryRow(const CMNDATA* pCMNData, VRESULT result, const std::string& target);

// The row of a batch's file as the list shows it after the batch: target (a host path) and
// sha256 as its outcome notice gave them (outcomeSet). fStopped: the batch was stopped.
RecoveryReportRow fnBatchRecoveryRow(const CNRRECORD* pRow, const std::string& target, const std::string& sha256,
                                     bool fStopped);
