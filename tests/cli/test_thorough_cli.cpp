// vandrel scan --thorough and the verbs that take its indexes, on an mtools volume.
#include <gtest/gtest.h>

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

}  // namespace
