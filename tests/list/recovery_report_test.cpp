// The report's XML where the names are no text XML can hold: control characters and bytes that
// are no UTF-8 in names read off a volume, and in a target path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "list/recovery_report.h"
#include "support/test_support.h"

namespace {

TEST(RecoveryReport, NamesThatXmlCannotHoldStayAWellFormedReport) {
    DRIVERECORD drive{};
    drive.fType = DRIVE_FAT;
    drive.fFAT_Size = FAT_16BIT;
    drive.usBytesPerSector = 512;
    drive.usSectorsPerCluster = 4;
    FILERECORD file{};
    strcpy(file.szFileName, "?EPORT.TXT");
    file.szDirName = "(root)";
    file.ulFileSize = 10;
    file.fCondition = CONDITION_INTACT;
    file.pszLongName = "bad\x02name\xff<&>.txt";
    file.FCB.DirEntry.usStartAU = 7;

    RecoveryReport report;
    report.program = "vandrel";
    report.commandLine = "vandrel recover \x1b[31m";
    report.startTime = fnReportTime(0);
    report.source.image = "/images/disk.img";
    report.pDrive = &drive;
    RecoveryReportRow row;
    row.pFile = &file;
    row.fOutcome = OUTCOME_OK;
    row.target = "/out/bad\x02name\xff<&>.txt";
    row.sha256 = std::string(64, 'a');
    report.rows.push_back(row);

    vt::TempDir dir;
    const std::string path = dir.file("report.xml");
    vt::writeFile(path, fnRecoveryReportXml(report));
    std::string out;
    for (const char* schema : {"dfxml.xsd", "recovery_report.xsd"}) {
        const std::string xsd = std::string(VANDREL_SOURCE_DIR) + "/tests/data/dfxml/" + schema;
        EXPECT_EQ(vt::run("xmllint --noout --schema " + vt::sh(xsd) + " " + vt::sh(path) + " 2>&1", &out), 0) << out;
    }
    // Each character XML cannot hold is one U+FFFD; what it can hold is escaped, not lost.
    ASSERT_EQ(vt::run("xmllint --xpath \"string(//*[local-name()='long_name'])\" " + vt::sh(path), &out), 0);
    EXPECT_EQ(out, "bad\xEF\xBF\xBDname\xEF\xBF\xBD<&>.txt\n");
    ASSERT_EQ(vt::run("xmllint --xpath \"string(//*[local-name()='start_time'])\" " + vt::sh(path), &out), 0);
    EXPECT_EQ(out, "1970-01-01T00:00:00Z\n");
}

}  // namespace
