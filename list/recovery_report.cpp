/*
 * Builds the XML report of a recovery and the rows it is made of. fnSingleRecoveryRow and
 * fnBatchRecoveryRow boil the state a recovery left behind down to an outcome, a reason and a
 * digest; fnRecoveryReportXml then writes the head of the document, the volume and one fileobject
 * for each row. Rows and report hold bare pointers to the file and drive records, which have to
 * stay valid until the document is written. Text given to the Writer's helpers goes through
 * xmlText.
 */
#include "list/recovery_report.h"

#include <QDateTime>
#include <QXmlStreamWriter>

#include "core/host_name.h"
#include "core/messages.h"
#include "core/version.h"
#include "core/volume_io.h"

namespace {

const char* const kDfxml = "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
const char* const kDublinCore = "http://purl.org/dc/elements/1.1/";

// A text as XML 1.0 can hold it: names read off a volume may carry control characters, which
// no XML document may contain even as references; they become U+FFFD, as bytes that are no
// UTF-8 do.
QString xmlText(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), (qsizetype)text.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        // A high surrogate followed by a low one is one character beyond U+FFFF, which XML allows,
        // so both halves are passed over. A lone half falls through to the test below and is
        // replaced.
        const bool fPair = QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode());
        if (fPair) {
            ++i;
            continue;
        }
        const bool fAllowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD);
        if (!fAllowed) s[i] = QChar(QChar::ReplacementCharacter);
    }
    return s;
}

// Holds the stream writer and names the namespace for its callers: element writes in DFXML's, own
// in the program's. The output goes through the pointer given, so the byte array has to outlive
// the Writer.
class Writer {
public:
    explicit Writer(QByteArray* pOut) : xml_(pOut) {
        xml_.setAutoFormatting(true);
        xml_.setAutoFormattingIndent(2);
    }
    QXmlStreamWriter& xml() { return xml_; }
    void element(const char* pszName, const std::string& text) { xml_.writeTextElement(kDfxml, pszName, xmlText(text)); }
    void element(const char* pszName, uint64_t n) { element(pszName, std::to_string(n)); }
    void own(const char* pszName, const std::string& text) {
        xml_.writeTextElement(RECOVERY_REPORT_NAMESPACE, pszName, xmlText(text));
    }
    void ownIfAny(const char* pszName, const std::string& text) {
        if (!text.empty()) own(pszName, text);
    }

private:
    QXmlStreamWriter xml_;
};

// The HPFS flag decides first; the FAT size is looked at only on volumes without it, and a size
// that is neither 32 nor 16 bits counts as fat12.
std::string fsType(const DRIVERECORD* d) {
    if (d->fType & DRIVE_HPFS) return "hpfs";
    return d->fFAT_Size == FAT_32BIT ? "fat32" : d->fFAT_Size == FAT_16BIT ? "fat16" : "fat12";
}

// The directory as a path: "\" for the root, which the list calls "(root)".
std::string directory(const FILERECORD* f) {
    const std::string dir = fnHostName(f->szDirName);
    return dir.empty() || dir == "(root)" ? "\\" : dir;
}

// DFXML's filename: the path within the volume, "/" separated, without a leading one.
std::string dfxmlFilename(const FILERECORD* f) {
    // For directory \DOCS and file A.TXT the path grows to \DOCS\A.TXT, becomes /DOCS/A.TXT and
    // loses its first character: DOCS/A.TXT. The root already ends in a backslash and gets no
    // second one. directory never returns an empty string, so back() has a character to read.
    std::string path = directory(f);
    if (path.back() != '\\') path += '\\';
    path += fnHostName(f->szFileName);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path.substr(1);
}

// A FAT file's first cluster; on FAT32 the entry holds its high half where FAT16 keeps the
// extended attributes.
ULONG firstCluster(const DRIVERECORD* d, const FATDIRENT& entry) {
    // With a high half of 2 and a start of 5, FAT32 gives 2 * 65536 + 5 = 131077; on FAT12 and
    // FAT16 the high half counts as 0, so that extended attributes do not end up in the cluster
    // number.
    return (d->fFAT_Size == FAT_32BIT ? (ULONG)entry.Reserved.usEA_AU << 16 : 0) | entry.usStartAU;
}

const char* outcomeWord(ROW_OUTCOME fOutcome) { return fOutcome == OUTCOME_NONE ? "none" : fnOutcomeName(fOutcome); }

void writeErasedFile(Writer& w, const RecoveryReport& report, const RecoveryReportRow& row) {
    const FILERECORD* f = row.pFile;
    QXmlStreamWriter& xml = w.xml();
    xml.writeStartElement(RECOVERY_REPORT_NAMESPACE, "erased_file");
    if (row.index) w.own("index", std::to_string(row.index));
    w.own("listed_name", fnHostName(f->szFileName));
    w.ownIfAny("long_name", f->pszLongName ? f->pszLongName : "");
    w.ownIfAny("restored_name", fnHostName(f->szRestoredName));
    w.own("directory", directory(f));
    w.ownIfAny("long_directory", f->pszLongDirName ? f->pszLongDirName : "");
    // An HPFS file is identified by the sector of its fnode, a FAT file by its first cluster;
    // doubt about that cluster goes into an attribute, so the element's text stays a plain number.
    if (report.pDrive->fType & DRIVE_HPFS) {
        w.own("fnode_sector", std::to_string(f->lsnFNode));
    } else {
        xml.writeStartElement(RECOVERY_REPORT_NAMESPACE, "start_cluster");
        if (f->fStartUncertain) xml.writeAttribute("uncertain", "true");
        xml.writeCharacters(QString::number(firstCluster(report.pDrive, f->FCB.DirEntry)));
        xml.writeEndElement();
    }
    char szCondition[20];
    fnGetConditionText(szCondition, f->fCondition, f->bInUsePercent);
    w.own("condition", szCondition);
    xml.writeEndElement();
}

void writeFileObject(Writer& w, const RecoveryReport& report, const RecoveryReportRow& row) {
    QXmlStreamWriter& xml = w.xml();
    xml.writeStartElement(kDfxml, "fileobject");
    w.element("filename", dfxmlFilename(row.pFile));
    w.element("name_type", std::string("r"));
    w.element("filesize", row.pFile->ulFileSize);
    w.element("alloc", std::string("0"));  // erased
    if (!row.sha256.empty()) {
        xml.writeStartElement(kDfxml, "hashdigest");
        xml.writeAttribute("type", "sha256");
        xml.writeCharacters(QString::fromStdString(row.sha256));
        xml.writeEndElement();
    }
    writeErasedFile(w, report, row);
    xml.writeStartElement(RECOVERY_REPORT_NAMESPACE, "recovery");
    w.ownIfAny("target", row.target);
    w.own("outcome", outcomeWord(row.fOutcome));
    w.ownIfAny("reason", row.reason);
    xml.writeEndElement();
    xml.writeEndElement();
}

}  // namespace

std::string fnRecoveryReportXml(const RecoveryReport& report) {
    QByteArray out;
    Writer w(&out);
    QXmlStreamWriter& xml = w.xml();
    xml.writeStartDocument();
    // Declared before the root is started, the namespaces are attached to the root element, so the
    // elements inside need no declarations of their own.
    xml.writeDefaultNamespace(kDfxml);
    xml.writeNamespace(kDublinCore, "dc");
    xml.writeNamespace(RECOVERY_REPORT_NAMESPACE, "vandrel");
    xml.writeStartElement(kDfxml, "dfxml");
    xml.writeAttribute("version", "1.2.0");

    xml.writeStartElement(kDfxml, "metadata");
    xml.writeTextElement(kDublinCore, "type", "Recovery Report");
    xml.writeEndElement();

    xml.writeStartElement(kDfxml, "creator");
    w.element("program", report.program);
    w.element("version", std::string(VANDREL_RELEASE));
    xml.writeStartElement(kDfxml, "execution_environment");
    w.element("command_line", report.commandLine);
    w.element("start_time", report.startTime);
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeStartElement(kDfxml, "source");
    w.element("image_filename", report.source.image);
    xml.writeEndElement();

    const DRIVERECORD* d = report.pDrive;
    xml.writeStartElement(kDfxml, "volume");
    xml.writeAttribute("offset", QString::number(report.source.ullOffset));
    w.element("partition_offset", report.source.ullOffset);
    w.element("sector_size", d->usBytesPerSector);
    // Widened before the multiplication; 512-byte sectors with 4 to a cluster give 2048. HPFS
    // volumes get no block_size.
    if (!(d->fType & DRIVE_HPFS)) w.element("block_size", (uint64_t)d->usBytesPerSector * d->usSectorsPerCluster);
    w.element("ftype_str", fsType(d));
    for (const RecoveryReportRow& row : report.rows) writeFileObject(w, report, row);
    xml.writeEndElement();

    xml.writeEndElement();
    xml.writeEndDocument();
    return out.toStdString();
}

std::string fnReportTime(int64_t llSeconds) {
    return QDateTime::fromSecsSinceEpoch(llSeconds, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// The order of the tests decides which cause is reported: a target error, then a failed result,
// then a stop; only a run past all three has its byte counts compared. The row starts as an error,
// so a branch that sets just a reason leaves it one, without a digest.
RecoveryReportRow fnSingleRecoveryRow(const CMNDATA* p, VRESULT result, const std::string& target) {
    const RECOVER_DATA* r = p->pRecoverData;
    RecoveryReportRow row;
    row.pFile = p->pFileRecord;
    row.target = target;
    row.fOutcome = OUTCOME_ERROR;
    const bool fStopped = p->fTerminate.load() & TERM_STOP;
    // A read that failed part way keeps what was read before it, as a short source does.
    const bool fPartialRead = fnIsReadFailure(result) && r->ulBytesRecovered > 0;
    if (r->ulTargetError != 0) {
        row.reason = fnReasonText(r->ulTargetError == HERR_DISK_FULL ? REASON_DISK_FULL : REASON_WRITE_FAILED);
    } else if (!result.ok() && !fPartialRead) {
        // A plain return code with nothing recovered is reported as nothing read; the two codes
        // excepted here, and results of another kind, keep their own message text.
        if (result.kind == RESULTKIND::CODE && result != RC_OPEN_OUTPUT && result != RC_OVERWRITTEN &&
            r->ulBytesRecovered == 0) {
            row.reason = fnReasonText(REASON_NOTHING_READ);
        } else {
            char szText[100];
            fnGetResultMessage(szText, result);
            row.reason = szText;
        }
    } else if (fStopped) {
        row.reason = fnReasonText(REASON_STOPPED);
    } else {
        // 3000 bytes recovered of 4096 make a partial outcome with a reason; 4096 of 4096, or 0 of
        // 0, make a whole one. The digest is taken in both cases.
        const bool fWhole = r->ulBytesRecovered == r->ulBytesToRecover;
        row.fOutcome = fWhole ? OUTCOME_OK : OUTCOME_PARTIAL;
        if (!fWhole) row.reason = fnReasonText(REASON_SOURCE_SHORT);
        row.sha256 = fnTargetDigestHex(r);
    }
    return row;
}

RecoveryReportRow fnBatchRecoveryRow(const CNRRECORD* pRow, const std::string& target, const std::string& sha256,
                                     bool fStopped) {
    RecoveryReportRow row;
    row.pFile = pRow->pFileRecord;
    row.fOutcome = pRow->fOutcome;
    row.target = target;
    // Only a kept file has a digest: a later notice that took it back (not written out) has none.
    if (pRow->fOutcome == OUTCOME_OK || pRow->fOutcome == OUTCOME_PARTIAL) row.sha256 = sha256;
    row.reason = fnReasonText(pRow->fReason, target);
    // A row without an outcome or a reason of its own would leave the reader guessing; in a
    // stopped batch this text explains it.
    if (row.reason.empty() && pRow->fOutcome == OUTCOME_NONE && fStopped) row.reason = "the batch was stopped before it";
    return row;
}
