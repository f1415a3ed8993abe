// The recovery report of an exFAT volume written and erased through exfat-fuse: its file system,
// each file's start cluster and size as the stream entry on the volume holds them, and the
// digest of every target against sha256sum.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "exfat/exfat_helpers.h"

namespace {

using vt::sh;

std::string xpath(const std::string& report, const std::string& expression) {
    std::string out;
    EXPECT_EQ(vt::run("xmllint --xpath " + sh(expression) + " " + sh(report), &out), 0) << expression;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The text of an element of the fileobject whose target ends in name.
std::string field(const std::string& report, const std::string& name, const std::string& element) {
    return xpath(report, "string(//*[local-name()='fileobject'][.//*[local-name()='target' and substring(., string-length(.) - " +
                             std::to_string(name.size() - 1) + ") = '" + name + "']]//*[local-name()='" + element + "'])");
}

uint64_t le(const std::vector<uint8_t>& v, uint64_t at, unsigned cb) {
    uint64_t n = 0;
    for (unsigned i = 0; i < cb; ++i) n |= (uint64_t)v[at + i] << (8 * i);
    return n;
}

TEST(ExfatFuseReport, RowsHoldTheStreamEntrysClusterAndSizeAndTheDigestOfWhatWasWritten) {
    vt::TempDir dir;
    const std::string img = dir.file("exfat.img");
    xt::makeVolume(img, 16, "-c 4K");
    const std::vector<uint8_t> small = vt::pattern(3000, 3), big = vt::pattern(70000, 4);
    XT_WRITE_THROUGH_FUSE(img, dir.file("mnt"), (std::vector<std::pair<std::string, std::vector<uint8_t>>>{{"small.txt", small}, {"big.bin", big}}),
                          (std::vector<std::string>{"small.txt", "big.bin"}));
    const std::string out = dir.file("out"), report = dir.file("report.xml");
    std::filesystem::create_directory(out);
    const vt::CommandResult r = vt::vandrel("recover " + sh(img) + " --all --to-dir " + sh(out) + " --report " + sh(report));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* schema : {"dfxml.xsd", "recovery_report.xsd"}) {
        std::string text;
        const std::string xsd = std::string(VANDREL_SOURCE_DIR) + "/tests/data/dfxml/" + schema;
        EXPECT_EQ(vt::run("xmllint --noout --schema " + sh(xsd) + " " + sh(report) + " 2>&1", &text), 0) << text;
    }
    EXPECT_EQ(xpath(report, "string(//*[local-name()='ftype_str'])"), "exfat");
    const std::vector<uint8_t> volume = vt::readFile(img);
    for (const auto& [name, bytes] : {std::pair{std::string("small.txt"), small}, std::pair{std::string("big.bin"), big}}) {
        EXPECT_EQ(vt::readFile(out + "/" + name), bytes) << name;
        EXPECT_EQ(field(report, name, "hashdigest"), xt::sha256(out + "/" + name)) << name;
        // The stream entry follows the File entry: its first cluster at 0x14, its length at 0x18.
        const xt::SetPlace set = xt::findSet(img, name);
        ASSERT_NE(set.pos, 0u) << name;
        EXPECT_EQ(field(report, name, "start_cluster"), std::to_string(le(volume, set.pos + 32 + 0x14, 4))) << name;
        EXPECT_EQ(field(report, name, "filesize"), std::to_string(le(volume, set.pos + 32 + 0x18, 8))) << name;
        EXPECT_EQ(field(report, name, "filesize"), std::to_string(bytes.size())) << name;
    }
}

}  // namespace
