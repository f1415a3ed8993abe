// recover --report: the DFXML report of a recovery, validated against the DFXML schema (kept in
// tests/data/dfxml) with xmllint, its digests compared with sha256sum of the targets, its
// clusters and sectors with mshowfat and the volume's own bytes.
#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vt::sh;
using vt::vandrel;

// A report read back: the elements outside the fileobjects, and those of each fileobject, by
// their local names; an attribute as "element@attribute".
struct Report {
    std::map<std::string, std::string> top;
    std::vector<std::map<std::string, std::string>> files;
    const std::map<std::string, std::string>* file(const std::string& key, const std::string& value) const {
        for (const auto& f : files)
            if (f.count(key) && f.at(key) == value) return &f;
        return nullptr;
    }
};

Report parse(const std::string& xml) {
    Report report;
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    std::map<std::string, std::string>* current = &report.top;
    std::string name;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            name = reader.name().toString().toStdString();
            if (name == "fileobject") current = &report.files.emplace_back();
            for (const QXmlStreamAttribute& a : reader.attributes())
                (*current)[name + "@" + a.name().toString().toStdString()] = a.value().toString().toStdString();
        } else if (reader.isCharacters() && !reader.isWhitespace()) {
            (*current)[name] += reader.text().toString().toStdString();
        } else if (reader.isEndElement() && reader.name() == QLatin1String("fileobject")) {
            current = &report.top;
        }
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return report;
}

// xmllint's verdict on a report against DFXML alone, and against DFXML with the program's own
// elements, which DFXML lets pass unchecked.
void expectValid(const std::string& path) {
    for (const char* schema : {"dfxml.xsd", "recovery_report.xsd"}) {
        std::string out;
        const std::string xsd = std::string(VANDREL_SOURCE_DIR) + "/tests/data/dfxml/" + schema;
        EXPECT_EQ(vt::run("xmllint --noout --schema " + sh(xsd) + " " + sh(path) + " 2>&1", &out), 0) << schema << ":\n" << out;
    }
}

std::string text(const std::string& path) {
    const auto bytes = vt::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string sha256sum(const std::string& path) {
    std::string out;
    EXPECT_EQ(vt::run("sha256sum " + sh(path), &out), 0) << path;
    return out.substr(0, 64);
}

// The first cluster mtools gives a live file: "::/NAME <5-9>".
std::string firstCluster(const std::string& image, const std::string& file) {
    std::string out;
    EXPECT_EQ(vt::run("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mshowfat -i " + sh(image) + " " + sh("::" + file), &out), 0);
    const size_t at = out.find('<');
    return at == std::string::npos ? "" : out.substr(at + 1, out.find_first_of("->", at) - at - 1);
}

// The short name mtools gave a live directory, with its first character lost as erasing loses it.
std::string erasedShortName(const std::string& image, const std::string& dir) {
    std::string out;
    EXPECT_EQ(vt::run("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mshortname -i " + sh(image) + " " + sh("::" + dir), &out), 0);
    std::string name = out.substr(out.rfind('/') + 1);
    name.erase(name.find_last_not_of("\n") + 1);
    return "?" + name.substr(1);
}

// vandrel with standard output and standard error apart.
struct Split {
    int status;
    std::string out, err;
};
Split vandrelSplit(const vt::TempDir& dir, const std::string& args) {
    Split r;
    const std::string err = dir.file("stderr.txt");
    r.status = vt::run(std::string(VANDREL_BINARY) + " " + args + " --no-devices 2>" + sh(err), &r.out);
    r.err = text(err);
    return r;
}

// A FAT volume with a long name that XML must escape, a file in a directory with a long name,
// and one whose target is taken.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        fat_ = std::make_unique<vt::FatImage>(dir_.file("vol.img"), 16384, "-F 16");
        readme_ = vt::pattern(3000, 1);
        plan_ = vt::pattern(5000, 2);
        grusse_ = vt::pattern(2100, 3);
        fat_->put("/README.TXT", readme_);
        fat_->put("/Grüße & Co.txt", grusse_);
        fat_->mkdir("/Old Projects");
        fat_->put("/Old Projects/PLAN.TXT", plan_);
        clusters_["README.TXT"] = firstCluster(fat_->path(), "/README.TXT");
        clusters_["PLAN.TXT"] = firstCluster(fat_->path(), "/Old Projects/PLAN.TXT");
        oldProjects_ = erasedShortName(fat_->path(), "/Old Projects");
        for (const char* f : {"/README.TXT", "/Grüße & Co.txt", "/Old Projects/PLAN.TXT"}) fat_->del(f);
        fat_->deltree("/Old Projects");
        img_ = sh(fat_->path());
    }
    size_t rows() {
        vt::CommandResult r = vandrel("scan " + img_ + " --format tsv");
        return (size_t)std::count(r.out.begin(), r.out.end(), '\n') - 1;
    }
    vt::TempDir dir_;
    std::unique_ptr<vt::FatImage> fat_;
    std::vector<uint8_t> readme_, plan_, grusse_;
    std::map<std::string, std::string> clusters_;
    std::string oldProjects_;  // the directory's short name as the scan lists it
    std::string img_;
};

// Every file asked for is in the report, as the volume had it and as the batch left it; the
// digest of every file kept is its target's.
TEST_F(ReportTest, BatchReportIsDfxmlWithEveryFileAndTheTargetsDigests) {
    const std::string out = dir_.file("out"), report = dir_.file("report.xml");
    ASSERT_EQ(vt::run("mkdir " + sh(out)), 0);
    vt::writeFile(out + "/xEADME.TXT", "the file that was there");  // Duplicate
    vt::CommandResult r = vandrel("recover " + img_ + " --all --to-dir " + sh(out) +
                                  " --original-dirs --create-dirs --long-names --report " + sh(report));
    EXPECT_EQ(r.status, 3) << r.out;  // one Duplicate
    expectValid(report);
    const Report rep = parse(text(report));

    EXPECT_EQ(rep.top.at("image_filename"), fat_->path());
    EXPECT_EQ(rep.top.at("volume@offset"), "0");
    EXPECT_EQ(rep.top.at("ftype_str"), "fat16");
    ASSERT_EQ(rep.files.size(), rows()) << r.out;
    size_t cDigests = 0;
    for (const auto& f : rep.files) {
        if (!f.count("hashdigest")) continue;
        ++cDigests;
        EXPECT_EQ(f.at("hashdigest@type"), "sha256");
        EXPECT_EQ(f.at("hashdigest"), sha256sum(f.at("target"))) << f.at("target");
        EXPECT_TRUE(f.at("outcome") == "OK" || f.at("outcome") == "Partial") << f.at("outcome");
    }
    EXPECT_EQ(cDigests, 2u);

    const auto* grusse = rep.file("long_name", "Grüße & Co.txt");
    ASSERT_NE(grusse, nullptr) << r.out;
    EXPECT_EQ(grusse->at("target"), out + "/Grüße & Co.txt");
    EXPECT_EQ(vt::readFile(grusse->at("target")), grusse_);
    EXPECT_EQ(grusse->at("directory"), "\\");

    const auto* plan = rep.file("long_directory", "\\Old Projects");
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->at("filesize"), std::to_string(plan_.size()));
    EXPECT_EQ(plan->at("start_cluster"), clusters_["PLAN.TXT"]);
    EXPECT_EQ(plan->at("listed_name"), "?LAN.TXT");
    EXPECT_EQ(plan->at("directory"), "\\" + oldProjects_);
    EXPECT_EQ(plan->at("filename"), oldProjects_ + "/?LAN.TXT");
    EXPECT_EQ(plan->at("target"), out + "/Old Projects/xLAN.TXT");
    EXPECT_EQ(vt::readFile(plan->at("target")), plan_);
    EXPECT_EQ(plan->at("condition"), "intact");

    // The file whose target was taken: no digest, and the file there is as it was.
    const auto* readme = rep.file("listed_name", "?EADME.TXT");
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(readme->at("outcome"), "Duplicate");
    EXPECT_EQ(readme->at("reason"), "target exists");
    EXPECT_EQ(readme->at("start_cluster"), clusters_["README.TXT"]);
    EXPECT_EQ(readme->at("filename"), "?EADME.TXT");
    EXPECT_EQ(readme->count("hashdigest"), 0u);
    EXPECT_EQ(text(out + "/xEADME.TXT"), "the file that was there");
}

// With "-" the report is all standard output has: recover's own lines go to standard error. The
// volume's offset is that of its partition.
TEST(Report, ToStandardOutputTheXmlStaysClean) {
    vt::TempDir dir;
    vt::FatImage fat(dir.file("vol.img"), 2048, "-F 12");
    const auto data = vt::pattern(1500, 7);
    fat.put("/NOTE.TXT", data);
    fat.del("/NOTE.TXT");
    const std::string disk = dir.file("disk.img");
    ASSERT_EQ(vt::run("truncate -s 4M " + sh(disk) + " && printf '2048,4096,1\\n' | sfdisk -q " + sh(disk) +
                      " >/dev/null && dd if=" + sh(fat.path()) + " of=" + sh(disk) + " bs=512 seek=2048 conv=notrunc status=none"),
              0);
    const std::string target = dir.file("note.bin"), out = dir.file("out");
    ASSERT_EQ(vt::run("mkdir " + sh(out)), 0);
    const struct {
        std::string args, line, target;
    } cases[] = {
        {"recover " + sh(disk + "@1") + " 1 --to " + sh(target), "File successfully recovered", target},
        {"recover " + sh(disk + "@1") + " --all --to-dir " + sh(out), "out/xOTE.TXT: OK", out + "/xOTE.TXT"},
    };
    for (const auto& c : cases) {
        Split r = vandrelSplit(dir, c.args + " --report -");
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.out.rfind("<?xml", 0), 0u) << r.out;
        const std::string report = dir.file("report.xml");
        vt::writeFile(report, r.out);
        expectValid(report);
        const Report rep = parse(r.out);
        EXPECT_EQ(rep.top.at("image_filename"), disk);
        EXPECT_EQ(rep.top.at("volume@offset"), "1048576");
        EXPECT_EQ(rep.top.at("partition_offset"), "1048576");
        ASSERT_EQ(rep.files.size(), 1u);
        EXPECT_EQ(rep.files[0].at("target"), c.target);
        EXPECT_EQ(rep.files[0].at("hashdigest"), sha256sum(c.target));
        EXPECT_EQ(vt::readFile(c.target), data);
    }
}

// HPFS: the FNODE's sector in place of a start cluster, read off the volume, and the digest of
// every file (TREE.DAT's extents lie in a tree of allocation sectors).
TEST(Report, HpfsRowsNameTheirFnode) {
    vt::TempDir dir;
    const std::string img = std::string(VANDREL_SOURCE_DIR) + "/tests/golden/hpfs.img";
    const std::string out = dir.file("out"), report = dir.file("report.xml");
    ASSERT_EQ(vt::run("mkdir " + sh(out)), 0);
    vt::CommandResult r = vandrel("recover " + sh(img) + " --all --to-dir " + sh(out) + " --report " + sh(report));
    EXPECT_EQ(r.status, 0) << r.out;
    expectValid(report);
    const Report rep = parse(text(report));
    EXPECT_EQ(rep.top.at("ftype_str"), "hpfs");
    const auto volume = vt::readFile(img);
    for (const auto& f : rep.files) {
        const size_t at = std::stoul(f.at("fnode_sector")) * 512;
        ASSERT_LT(at + 0x20, volume.size());
        // An erased FNODE: its signature cleared, its name's length at 0x0C and its first 15
        // bytes from 0x0D.
        EXPECT_EQ(std::vector<uint8_t>(volume.begin() + at, volume.begin() + at + 4), std::vector<uint8_t>(4, 0));
        const size_t cchName = std::min<size_t>(volume[at + 0x0C], 15);
        ASSERT_GT(cchName, 0u);
        const std::string inFnode(volume.begin() + at + 0x0D, volume.begin() + at + 0x0D + cchName);
        EXPECT_EQ(f.at("listed_name").substr(0, inFnode.size()), inFnode);
        EXPECT_EQ(f.at("outcome"), "OK") << f.at("listed_name");
        EXPECT_EQ(f.at("hashdigest"), sha256sum(f.at("target")));
    }
    EXPECT_EQ(rep.files.size(), 6u);
}

// A report that would write over the source, the target or into a batch's directory is refused
// before anything is written, and so is a report of a prompted recovery.
TEST_F(ReportTest, RefusedWhereItWouldWriteOverSomething) {
    const std::string out = dir_.file("out"), target = dir_.file("t.bin");
    ASSERT_EQ(vt::run("mkdir -p " + sh(out + "/sub")), 0);
    vt::writeFile(target, "old");
    const auto imageBefore = vt::readFile(fat_->path());
    const struct {
        std::string args, message;
    } cases[] = {
        {"1 --to " + sh(dir_.file("new.bin")) + " --report " + img_, "lies on the drive being recovered from"},
        {"1 --to " + sh(target) + " --replace --report " + sh(target), "the report and the target are one file"},
        {"--all --to-dir " + sh(out) + " --report " + sh(out + "/sub/r.xml"), "the report lies in the target directory"},
        {"1 --to " + sh(dir_.file("new.bin")) + " --report " + sh(out), "is not a regular file"},
        {"1 --to " + sh(dir_.file("new.bin")) + " --prompted --report " + sh(dir_.file("r.xml")), "not with --prompted"},
    };
    for (const auto& c : cases) {
        vt::CommandResult r = vandrel("recover " + img_ + " " + c.args + " </dev/null");
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    }
    EXPECT_EQ(vt::readFile(fat_->path()), imageBefore);
    EXPECT_EQ(text(target), "old");
    EXPECT_FALSE(vt::fileExists(dir_.file("new.bin")));
    EXPECT_FALSE(vt::fileExists(dir_.file("r.xml")));
    EXPECT_FALSE(vt::fileExists(out + "/sub/r.xml"));
    std::string listing;
    vt::run("ls -A " + sh(out), &listing);
    EXPECT_EQ(listing, "sub\n");
}

}  // namespace
