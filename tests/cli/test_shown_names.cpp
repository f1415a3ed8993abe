// Names and data read from a volume on the terminal: control characters (C0, DEL, C1) never
// reach it raw. The names are patched into the entries of a volume made by mkfs.fat and mtools:
// code page 850 gives DEL for 0x7F and no C1 control, so C1 controls come through long names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fat/fat_helpers.h"
#include "support/test_support.h"

namespace {

using vt::vandrel;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A byte that would act on a terminal: C0 other than a line end or tab, DEL, or a C1 control
// in UTF-8.
bool hasControl(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = (unsigned char)text[i];
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c == 0x9B) return true;
        if (c == 0xC2 && i + 1 < text.size() && ((unsigned char)text[i + 1] & 0xE0) == 0x80) return true;
    }
    return false;
}

// The first position of the UTF-16 text in the image.
uint64_t findUtf16(const std::string& image, const std::string& ascii) {
    std::string utf16;
    for (char c : ascii) utf16 += std::string{c, '\0'};
    const std::vector<uint8_t> all = vt::readFile(image);
    const auto at = std::search(all.begin(), all.end(), utf16.begin(), utf16.end());
    if (at == all.end()) throw std::runtime_error("no " + ascii);
    return (uint64_t)(at - all.begin());
}

class ShownNames : public ::testing::Test {
protected:
    void SetUp() override {
        vt::FatImage fat(dir_.file("names.img"), 8192, "-F 16 -s 1");
        image_ = fat.path();
        fat.put("/ADELB.TXT", "del in the short name");
        fat.mkdir("/DXR");
        fat.put("/DXR/IN.TXT", "in a directory with del");
        fat.put("/Long name CSI.txt", "c1 controls in the long name");
        fat.put("/ESC.TXT", std::string("\x1b[31mRED\x1b[0m \xc2\x9b" "31m \x9b" "2J end\n"));
        for (const char* psz : {"/ADELB.TXT", "/DXR/IN.TXT", "/Long name CSI.txt", "/ESC.TXT"}) fat.del(psz);
        ft::patch(image_, ft::findEntry(image_, "ADELB   TXT") + 2, {0x7F});
        ft::patch(image_, ft::findEntry(image_, "DXR        ") + 1, {0x7F});
        // "CSI": C becomes U+009B (CSI), S becomes U+009D (OSC); the short name LONGNA~1.TXT
        // stays an alias of the long name.
        // (The entry holds "name C" at bytes 14 to 25, then the cluster field, then "SI".)
        const uint64_t at = findUtf16(image_, "name C");
        ft::patch(image_, at + 10, {0x9B, 0x00});
        ft::patch(image_, at + 14, {0x9D, 0x00});
    }
    vt::TempDir dir_;
    std::string image_;
};

TEST_F(ShownNames, TableAndTsvReplaceControlCharacters) {
    for (const char* pszFormat : {"table", "tsv"}) {
        vt::CommandResult r = vandrel("scan " + vt::sh(image_) + " --format " + pszFormat);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(hasControl(r.out)) << r.out;
        EXPECT_NE(r.out.find("?D" + kReplacement + "LB.TXT"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\\D" + kReplacement + "R"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Long name " + kReplacement + kReplacement + "I.txt"), std::string::npos) << r.out;
    }
}

TEST_F(ShownNames, JsonEscapesThemAndKeepsTheNames) {
    vt::CommandResult r = vandrel("scan " + vt::sh(image_) + " --format json");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(hasControl(r.out)) << r.out;
    EXPECT_NE(r.out.find("Long name \\u009b\\u009dI.txt"), std::string::npos) << r.out;
    const std::string file = dir_.file("scan.json");
    vt::writeFile(file, r.out);
    const std::string check =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); n={x['name'] for x in d}; "
        "assert '?D\\x7fLB.TXT' in n, n; assert {x['long_name'] for x in d} >= {'Long name \\x9b\\x9dI.txt'}; "
        "assert '\\\\\\\\D\\x7fR' in {x['directory'] for x in d}\" ";
    EXPECT_EQ(vt::run(check + vt::sh(file)), 0) << r.out;
}

TEST_F(ShownNames, BatchLinesReplaceThem) {
    const std::string out = dir_.file("out");
    vt::run("mkdir " + vt::sh(out));
    vt::CommandResult r = vandrel("recover " + vt::sh(image_) + " --all --to-dir " + vt::sh(out) + " --long-names");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(hasControl(r.out)) << r.out;
    EXPECT_NE(r.out.find("Long name " + kReplacement + kReplacement + "I.txt: OK"), std::string::npos) << r.out;
}

// view sends a file's bytes as they are into a pipe, and filtered onto a terminal.
TEST_F(ShownNames, ViewFiltersAFilesEscapesOnATerminal) {
    vt::CommandResult tsv = vandrel("scan " + vt::sh(image_) + " --format tsv");
    const size_t at = tsv.out.find("\t?SC.TXT\t");
    ASSERT_NE(at, std::string::npos) << tsv.out;
    const std::string index = std::to_string(std::stoi(tsv.out.substr(tsv.out.rfind('\n', at) + 1)));
    std::string piped;
    ASSERT_EQ(vt::run(std::string(VANDREL_BINARY) + " view " + vt::sh(image_) + " " + index + " --no-devices", &piped), 0);
    EXPECT_EQ(piped, std::string("\x1b[31mRED\x1b[0m \xc2\x9b" "31m \x9b" "2J end\n"));

    // The command on the slave side of a pseudo-terminal, what it wrote read from the master.
    const std::string script = dir_.file("on_terminal.py");
    vt::writeFile(script, std::string("import os, pty, sys\n"
                                      "pid, fd = pty.fork()\n"
                                      "if pid == 0:\n"
                                      "    os.execv(sys.argv[1], sys.argv[1:])\n"
                                      "out = b''\n"
                                      "while True:\n"
                                      "    try:\n"
                                      "        d = os.read(fd, 4096)\n"
                                      "    except OSError:\n"
                                      "        break\n"
                                      "    if not d:\n"
                                      "        break\n"
                                      "    out += d\n"
                                      "_, status = os.waitpid(pid, 0)\n"
                                      "sys.stdout.buffer.write(out)\n"
                                      "sys.exit(os.WEXITSTATUS(status))\n"));
    std::string onTerminal;
    ASSERT_EQ(vt::run("python3 " + vt::sh(script) + " " + VANDREL_BINARY + " view " + vt::sh(image_) + " " + index +
                          " --no-devices",
                      &onTerminal),
              0);
    EXPECT_EQ(onTerminal, ".[31mRED.[0m ..31m .2J end\r\n");
}

}  // namespace
