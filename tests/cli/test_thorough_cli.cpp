// vandrel scan --thorough and the verbs that take its indexes, on an mtools volume.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

using vt::vandrel;

// An erased root file the ordinary scan lists, and an erased directory whose parent's entry
// and cluster a new file took: its file is the thorough scan's only addition, INDEX 2.
TEST(CliThorough, AddedRowsComeLastAreMarkedAndCanBeRecovered) {
    vt::TempDir dir;
    vt::FatImage img(dir.file("vol.img"), 1440);
    const std::vector<uint8_t> kept = vt::pattern(900, 1);
    img.mkdir("/TOP");
    img.mkdir("/TOP/MID");
    img.put("/TOP/MID/KEPT.DAT", kept);
    img.put("/LATE.TXT", vt::pattern(100, 2));
    img.del("/LATE.TXT");
    img.deltree("/TOP");
    img.put("/NEW.TXT", vt::pattern(300, 3));  // first fit: TOP's entry and its cluster, 2; MID's is 3
    const std::string source = vt::sh(img.path());

    vt::CommandResult ordinary = vandrel("scan " + source + " --format json");
    vt::CommandResult thorough = vandrel("scan " + source + " --thorough --format json");
    ASSERT_EQ(thorough.status, 0) << thorough.out;
    vt::writeFile(dir.file("o.json"), ordinary.out);
    vt::writeFile(dir.file("t.json"), thorough.out);
    const std::string check =
        "python3 -c \"import json,sys; o=json.load(open(sys.argv[1])); t=json.load(open(sys.argv[2])); "
        "assert all('thorough' not in x for x in o), o; "
        "assert t[:len(o)]==o, t; added=t[len(o):]; "
        "assert [(x['name'],x['directory'],x['thorough']) for x in added]==[('?EPT.DAT','\\\\\\\\?ORPHAN\\\\\\\\3',True)], added\" ";
    EXPECT_EQ(vt::run(check + vt::sh(dir.file("o.json")) + " " + vt::sh(dir.file("t.json"))), 0) << thorough.out;

    EXPECT_NE(ordinary.out.find("?ATE.TXT"), std::string::npos) << ordinary.out;
    const std::string index = "2";
    vt::CommandResult missing = vandrel("recover " + source + " " + index + " --to " + vt::sh(dir.file("a.dat")));
    EXPECT_EQ(missing.status, 2) << "without --thorough the index is not one of the list";
    vt::CommandResult recovered = vandrel("recover " + source + " " + index + " --thorough --to " + vt::sh(dir.file("k.dat")));
    EXPECT_EQ(recovered.status, 0) << recovered.out;
    EXPECT_EQ(vt::readFile(dir.file("k.dat")), kept);
}

// OLD.TXT erased and its clusters taken by NEW.BIN (its first cluster now links into NEW's
// chain), KEPT.TXT erased after it: the thorough scan lists OLD last as overwritten; recovering
// it writes nothing, fails (exit 1) and says why, and in a batch its row does.
TEST(CliThorough, AFileWhoseFirstClusterALiveFileTookIsListedAndNotRecovered) {
    vt::TempDir dir;
    vt::FatImage img(dir.file("vol.img"), 1440);
    const std::vector<uint8_t> kept = vt::pattern(700, 2);
    img.put("/PAD.TXT", "pad");
    img.put("/OLD.TXT", vt::pattern(1500, 1));
    img.put("/KEPT.TXT", kept);
    for (const char* f : {"/PAD.TXT", "/OLD.TXT", "/KEPT.TXT"}) img.del(f);
    img.put("/NEW.BIN", vt::pattern(2000, 3));  // PAD's entry, PAD's and OLD's clusters
    const std::string source = vt::sh(img.path());

    vt::CommandResult ordinary = vandrel("scan " + source + " --format tsv");
    EXPECT_EQ(ordinary.out.find("?LD.TXT"), std::string::npos) << ordinary.out;
    vt::CommandResult thorough = vandrel("scan " + source + " --thorough --format tsv");
    ASSERT_EQ(thorough.status, 0) << thorough.out;
    EXPECT_NE(thorough.out.find("\n1\t?EPT.TXT\t(root)\t700\tintact\t"), std::string::npos) << thorough.out;
    EXPECT_NE(thorough.out.find("\n2\t?LD.TXT\t(root)\t1500\toverwritten\t"), std::string::npos) << thorough.out;

    const std::vector<uint8_t> before = vt::readFile(img.path());
    vt::CommandResult one = vandrel("recover " + source + " 2 --thorough --to " + vt::sh(dir.file("old.txt")));
    EXPECT_EQ(one.status, 1) << one.out;
    EXPECT_NE(one.out.find("overwritten: a live file holds its first cluster"), std::string::npos) << one.out;
    EXPECT_FALSE(vt::fileExists(dir.file("old.txt")));

    std::filesystem::create_directory(dir.file("out"));
    vt::CommandResult batch = vandrel("recover " + source + " --all --thorough --to-dir " + vt::sh(dir.file("out")));
    EXPECT_EQ(batch.status, 3) << batch.out;
    EXPECT_NE(batch.out.find("/xLD.TXT: Error (overwritten: a live file holds its first cluster)"), std::string::npos)
        << batch.out;
    EXPECT_FALSE(vt::fileExists(dir.file("out/xLD.TXT")));
    EXPECT_EQ(vt::readFile(dir.file("out/xEPT.TXT")), kept);
    EXPECT_EQ(vt::readFile(img.path()), before);
}

}  // namespace
