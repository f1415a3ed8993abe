// Direct access, device parameters, locking and the track write on real images.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ctime>

#include "batch/batch.h"
#include "core/drive_list.h"
#include "core/host_name.h"
#include "core/records.h"
#include "engines/engines.h"
#include "list/cnr.h"
#include "core/messages.h"
#include "worker/worker.h"
#include "host/drive_map.h"
#include "support/test_support.h"

namespace {

const ULONG kReadDrive = OPEN_FLAGS_DASD | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY;
const ULONG kWriteDrive = OPEN_FLAGS_DASD | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE | OPEN_FLAGS_WRITE_THROUGH;

size_t openDescriptors() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

void mapSources(const std::vector<std::string>& sources) {
    DriveMapOptions o;
    o.sources = sources;
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(o, &error)) << error;
}

DEVICEPARAMS deviceParams(char letter, ULONG* pRC) {
    DEVICEPARAMS_PARM parm{0, (BYTE)(letter - 'A')};
    DEVICEPARAMS params{};
    *pRC = HostDiskControl((HFILE)-1, IOCTL_DISK, DSK_GETDEVICEPARAMS, &parm, sizeof parm, &params, sizeof params);
    return params;
}

TRACKLAYOUT_VNDL track(USHORT cylinder, USHORT head, USHORT first, USHORT count) {
    TRACKLAYOUT_VNDL t{};
    t.bCommand = 1;
    t.usCylinder = cylinder;
    t.usHead = head;
    t.usFirstSector = first;
    t.cSectors = count;
    for (USHORT i = 0; i < 63; ++i) t.TrackTable[i] = {(USHORT)(i + 1), 512};
    return t;
}

// A FAT16 volume with 63 sectors per track and 255 heads that starts at absolute sector 4,990,000,
// mapped as D:, and its bytes before the test writes.
struct TrackVolume {
    vt::TempDir dir;
    vt::FatImage fat{dir.file("fat.img"), 16384, "-F 16 -g 255/63 -h 4990000"};
    std::vector<uint8_t> before;
    TrackVolume() {
        mapSources({fat.path()});
        before = vt::readFile(fat.path());
    }
};

TEST(DeviceParameters, ComeFromTheVolumesBootSector) {
    vt::TempDir dir;
    vt::FatImage fat(dir.file("fat.img"), 8192, "-F 16 -s 2 -g 16/32 -h 99");
    mapSources({fat.path()});
    ULONG rc;
    DEVICEPARAMS p = deviceParams('D', &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(p.usBytesPerSector, 512);
    EXPECT_EQ(p.bSectorsPerCluster, 2);
    EXPECT_EQ(p.cFATs, 2);
    EXPECT_EQ(p.usSectorsPerTrack, 32);
    EXPECT_EQ(p.cHeads, 16);
    EXPECT_EQ(p.cHiddenSectors, 99u);
    EXPECT_EQ((ULONG)p.cSectors + p.cLargeSectors, 16384u);
    EXPECT_EQ(p.bDeviceType, DEVTYPE_FIXED);
    EXPECT_EQ(p.cCylinders, 16384 / (16 * 32));

    deviceParams('C', &rc);  // a directory drive has no device parameters
    EXPECT_NE(rc, 0u);
    deviceParams('Q', &rc);
    EXPECT_NE(rc, 0u);
}

TEST(DirectAccess, ReadsTheVolumeAndRefusesPlainWrites) {
    vt::TempDir dir;
    vt::FatImage fat(dir.file("fat.img"), 4096);  // above floppy size: D:
    auto before = vt::readFile(fat.path());
    mapSources({fat.path()});
    HFILE h = 0;
    ASSERT_EQ(HostOpen("D:", OPEN_IF_EXISTS, kWriteDrive, &h), 0u);
    std::vector<uint8_t> buf(1024);
    ULONG got = 0;
    ASSERT_EQ(HostSeek(h, 512), 0u);
    ASSERT_EQ(HostRead(h, buf.data(), 1024, &got), 0u);
    EXPECT_EQ(got, 1024u);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), before.begin() + 512));
    // nothing is read past the volume's end
    ASSERT_EQ(HostSeek(h, before.size() - 100), 0u);
    ASSERT_EQ(HostRead(h, buf.data(), 1024, &got), 0u);
    EXPECT_EQ(got, 100u);
    ULONG wrote = 0;
    EXPECT_NE(HostWrite(h, buf.data(), 512, &wrote), 0u);
    EXPECT_EQ(wrote, 0u);
    HostClose(h);
    EXPECT_NE(HostOpen("C:", OPEN_IF_EXISTS, kReadDrive, &h), 0u);           // directories are not volumes
    EXPECT_NE(HostOpen("D:\\X.TXT", OPEN_CREATE_REPLACE, 0x12, &h), 0u);     // volumes are not targets
    EXPECT_EQ(vt::readFile(fat.path()), before);
}

// A batch's directory cache: names in the directory walked last reuse it; a level that became a
// link is never followed, with the cache (the directory held open stays the one walked, below
// the target) or without it (refused); turning the cache off forgets the directory.
// Opens a batch target as the batch does and closes it again; the host's code.
ULONG createTarget(const char* name, ULONG fsOpenFlags) {
    HFILE h = 0;
    ULONG rc = HostOpen(name, fsOpenFlags, OPEN_MODE_BATCH_TARGET, &h);
    if (rc == 0) HostClose(h);
    return rc;
}

TEST(Targets, TheDirectoryCacheNeverLeadsThroughALink) {
    vt::TempDir dir, elsewhere;
    DriveMapOptions o;
    o.explicitDrives = {{'T', dir.path()}};
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(o, &error));
    ASSERT_EQ(HostCreateDir("T:\\A"), 0u);
    auto create = [](const char* name) { return createTarget(name, OPEN_CREATE_REPLACE); };
    HostCacheTargetDirectories(TRUE);
    ASSERT_EQ(create("T:\\A\\ONE.TXT"), 0u);
    ASSERT_EQ(vt::run("mv " + vt::sh(dir.file("A")) + " " + vt::sh(dir.file("B")) + " && ln -s " +
                      vt::sh(elsewhere.path()) + " " + vt::sh(dir.file("A"))), 0);
    EXPECT_EQ(create("T:\\A\\TWO.TXT"), 0u);
    EXPECT_TRUE(vt::fileExists(dir.file("B/TWO.TXT"))) << "the directory held open, not the link";
    HostCacheTargetDirectories(FALSE);
    EXPECT_NE(create("T:\\A\\THREE.TXT"), 0u);
    EXPECT_EQ(vt::run("ls -A " + vt::sh(elsewhere.path()) + " | grep -q ."), 1) << "nothing reached through the link";
}

// A cached directory serves only names that lie in it: a name that ends in a separator, or
// whose last component is "." or "..", names another directory than the one before it.
TEST(Targets, TheDirectoryCacheServesOnlyNamesInTheCachedDirectory) {
    vt::TempDir dir;
    DriveMapOptions o;
    o.explicitDrives = {{'T', dir.path()}};
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(o, &error));
    auto create = [](const char* name) { return createTarget(name, OPEN_CREATE_NEW); };
    HostCacheTargetDirectories(TRUE);
    ASSERT_EQ(HostCreateDir("T:\\SUB\\"), 0u);  // walks the root, makes SUB
    ASSERT_EQ(create("T:\\SUB\\ONE"), 0u);
    ASSERT_EQ(create("T:\\SUB\\TWO"), 0u);  // from the cache
    ASSERT_EQ(HostCreateDir("T:\\SUB\\DEEP"), 0u);
    ASSERT_EQ(create("T:\\SUB\\DEEP\\THREE"), 0u);
    EXPECT_NE(create("T:\\SUB\\DEEP\\.."), 0u);
    EXPECT_EQ(create("T:\\SUB\\DEEP\\FOUR"), 0u);
    HostCacheTargetDirectories(FALSE);
    EXPECT_TRUE(vt::fileExists(dir.file("SUB/ONE")));
    EXPECT_TRUE(vt::fileExists(dir.file("SUB/TWO")));
    EXPECT_TRUE(vt::fileExists(dir.file("SUB/DEEP/THREE")));
    EXPECT_TRUE(vt::fileExists(dir.file("SUB/DEEP/FOUR")));
    EXPECT_FALSE(vt::fileExists(dir.file("ONE")));
    EXPECT_FALSE(vt::fileExists(dir.file("TWO")));
}

TEST(Targets, AreCreatedReplacedAndDated) {
    vt::TempDir dir;
    DriveMapOptions o;
    o.explicitDrives = {{'T', dir.path()}};
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(o, &error));
    vt::writeFile(dir.file("OLD.TXT"), std::string(5000, 'o'));
    HFILE h = 0;
    ASSERT_EQ(HostOpen("T:\\OLD.TXT", OPEN_CREATE_REPLACE, OPEN_ACCESS_READWRITE | OPEN_FLAGS_WRITE_THROUGH, &h), 0u);
    ULONG n = 0;
    ASSERT_EQ(HostWrite(h, "new", 3, &n), 0u);
    ASSERT_EQ(HostClose(h), 0u);
    EXPECT_EQ(vt::readFile(dir.file("OLD.TXT")).size(), 3u);

    HOSTPATHINFO info{};
    info.fdateLastWrite = (USHORT)(((1995 - 1980) << 9) | (6 << 5) | 29);
    info.ftimeLastWrite = (USHORT)((14 << 11) | (5 << 5) | 10);
    ASSERT_EQ(HostSetPathInfo("T:\\OLD.TXT", &info), 0u);
    HOSTPATHINFO read{};
    ASSERT_EQ(HostQueryPathInfo("T:\\OLD.TXT", &read), 0u);
    EXPECT_EQ(read.fdateLastWrite, info.fdateLastWrite);
    EXPECT_EQ(read.ftimeLastWrite, info.ftimeLastWrite);
    EXPECT_EQ(HostQueryPathInfo("T:\\NONE.TXT", &read), (ULONG)HERR_FILE_NOT_FOUND);
    EXPECT_EQ(HostQueryPathInfo("T:\\NO\\NONE.TXT", &read), (ULONG)HERR_PATH_NOT_FOUND);
    ASSERT_EQ(HostCreateDir("T:\\SUB"), 0u);
    EXPECT_NE(HostCreateDir("T:\\SUB"), 0u);
    EXPECT_EQ(HostCreateDir("T:\\NO\\SUCH"), (ULONG)HERR_PATH_NOT_FOUND);
    ASSERT_EQ(HostDelete("T:\\OLD.TXT"), 0u);
    EXPECT_FALSE(vt::fileExists(dir.file("OLD.TXT")));
}

// A staged target takes its name only when it is kept: an old file of that name stays whole
// until then and after a discard, a new name goes again, and nothing else is left behind.
TEST(Targets, StagedTargetsTakeTheirNameOnlyWhenKept) {
    vt::TempDir dir;
    DriveMapOptions o;
    o.explicitDrives = {{'T', dir.path()}};
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(o, &error));
    const ULONG mode = OPEN_MODE_TARGET | OPEN_FLAGS_STAGED;
    const size_t descriptors = openDescriptors();
    auto names = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    };
    auto write = [](HFILE h, const std::string& text) {
        ULONG n = 0;
        return HostWrite(h, text.data(), (ULONG)text.size(), &n);
    };
    const std::string old = dir.file("OLD.TXT");
    vt::writeFile(old, std::string(5000, 'o'));
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    HFILE h = 0;
    EXPECT_EQ(HostOpen("T:\\OLD.TXT", OPEN_CREATE_NEW, mode, &h), (ULONG)HERR_FILE_EXISTS);
    for (BOOL fKeep : {FALSE, TRUE}) {
        ASSERT_EQ(HostOpen("T:\\OLD.TXT", OPEN_CREATE_REPLACE, mode, &h), 0u);
        ASSERT_EQ(write(h, "new"), 0u);
        EXPECT_EQ(vt::readFile(old).size(), 5000u) << "untouched while it is written";
        EXPECT_EQ(HostCloseTarget(h, fKeep), 0u);
        EXPECT_EQ(vt::readFile(old).size(), fKeep ? 3u : 5000u);
        EXPECT_EQ(names(), std::vector<std::string>{"OLD.TXT"});
    }
    struct stat st;
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions";

    // A new name exists while it is written and goes when discarded; one that now names
    // another file is left to it.
    ASSERT_EQ(HostOpen("T:\\NEW.TXT", OPEN_CREATE_REPLACE, mode, &h), 0u);
    EXPECT_TRUE(vt::fileExists(dir.file("NEW.TXT")));
    EXPECT_EQ(HostClose(h), 0u);
    EXPECT_FALSE(vt::fileExists(dir.file("NEW.TXT")));
    ASSERT_EQ(HostOpen("T:\\NEW.TXT", OPEN_CREATE_REPLACE, mode, &h), 0u);
    ASSERT_EQ(rename(dir.file("NEW.TXT").c_str(), dir.file("MOVED.TXT").c_str()), 0);
    vt::writeFile(dir.file("NEW.TXT"), std::string("someone else's"));
    EXPECT_EQ(HostClose(h), 0u);
    EXPECT_EQ(vt::readFile(dir.file("NEW.TXT")).size(), 14u);

    // Never through a link.
    ASSERT_EQ(symlink(old.c_str(), dir.file("LINK.TXT").c_str()), 0);
    EXPECT_EQ(HostOpen("T:\\LINK.TXT", OPEN_CREATE_REPLACE, mode, &h), (ULONG)HERR_LINK_IN_PATH);
    EXPECT_EQ(vt::readFile(old).size(), 3u);
    EXPECT_EQ(openDescriptors(), descriptors);
}

// Sets TZ for one test and puts the old zone back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = getenv("TZ")) old_ = old, hadOld_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (hadOld_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

// A FAT date is local time: a target dated through its open handle gets the time the C library
// gives for the same local fields, also around the switches to and from summer time, and a new
// name opened to be created only exists afterwards.
TEST(Paths, NewTargetsAndTheirDatesInZonesWithSummerTime) {
    vt::TempDir dir;
    DriveMapOptions o;
    o.explicitDrives = {{'T', dir.path()}};
    std::string error;
    ASSERT_TRUE(HostBuildDriveMap(o, &error));
    struct Case { int year, month, day, hour, minute, second; };
    const Case cases[] = {
        {1995, 6, 29, 14, 5, 10}, {2021, 3, 28, 1, 59, 58}, {2021, 3, 28, 3, 0, 0},   // Europe: forward at 2:00
        {2021, 10, 31, 2, 30, 0},  {2021, 10, 31, 3, 0, 0},  {2021, 3, 14, 1, 59, 58}, // back at 3:00; US forward
        {2021, 11, 7, 1, 30, 0},   {2021, 4, 4, 1, 45, 0},   {1980, 1, 1, 0, 0, 0},    // US back; Lord Howe back 30 min
        {2107, 12, 31, 23, 59, 58},
    };
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        TimeZone tz(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                         std::to_string(c.day) + " " + std::to_string(c.hour) + ":" + std::to_string(c.minute));
            HFILE h = 0;
            ASSERT_EQ(HostOpen("T:\\DATED.TXT", OPEN_CREATE_NEW, OPEN_MODE_BATCH_TARGET, &h), 0u);
            HFILE again = 0;
            EXPECT_EQ(HostOpen("T:\\DATED.TXT", OPEN_CREATE_NEW, OPEN_MODE_BATCH_TARGET, &again), (ULONG)HERR_FILE_EXISTS);
            HOSTPATHINFO info{};
            info.fdateLastWrite = (USHORT)(((c.year - 1980) << 9) | (c.month << 5) | c.day);
            info.ftimeLastWrite = (USHORT)((c.hour << 11) | (c.minute << 5) | (c.second / 2));
            ASSERT_EQ(HostSetFileInfo(h, &info), 0u);
            ASSERT_EQ(HostClose(h), 0u);
            struct stat st {};
            ASSERT_EQ(stat(dir.file("DATED.TXT").c_str(), &st), 0);
            struct tm want {};
            want.tm_year = c.year - 1900, want.tm_mon = c.month - 1, want.tm_mday = c.day;
            want.tm_hour = c.hour, want.tm_min = c.minute, want.tm_sec = c.second, want.tm_isdst = -1;
            const time_t library = mktime(&want);
            auto isLocal = [&](time_t t) {
                struct tm back {};
                localtime_r(&t, &back);
                return back.tm_year == c.year - 1900 && back.tm_mon == c.month - 1 && back.tm_mday == c.day &&
                       back.tm_hour == c.hour && back.tm_min == c.minute && back.tm_sec == c.second;
            };
            // A local time that exists is kept (where it comes twice, either is right); one that
            // does not (the hour a clock goes forward) is placed as the library places it.
            if (isLocal(library)) EXPECT_TRUE(isLocal(st.st_mtime)) << st.st_mtime << " " << library;
            else EXPECT_EQ(st.st_mtime, library);
            ASSERT_EQ(HostDelete("T:\\DATED.TXT"), 0u);
        }
    }
}

TEST(Lock, FailsWhileAnotherHandleHoldsItAndLeavesNoHandle) {
    vt::TempDir dir;
    vt::FatImage fat(dir.file("fat.img"), 4096);  // above floppy size: D:
    mapSources({fat.path()});
    HFILE first = 0, second = 0;
    ASSERT_EQ(fnLockDrive("D:", &first), 0u);
    size_t open = openDescriptors();
    EXPECT_NE(fnLockDrive("D:", &second), 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(openDescriptors(), open);
    fnUnLockDrive(first);
    ASSERT_EQ(fnLockDrive("D:", &second), 0u);
    fnUnLockDrive(second);
    EXPECT_NE(fnLockDrive("C:", &second), 0u);
}

TEST(WriteTrack, AddressesSectorsWithTheReportedGeometry) {
    // 63 sectors per track and 255 heads; the volume starts at absolute sector 4,990,000, so
    // absolute sector 5,000,000 (cylinder 311, head 60, index 5) is volume sector 10,000.
    TrackVolume v;
    HFILE h = 0;
    ASSERT_EQ(HostOpen("D:", OPEN_IF_EXISTS, kWriteDrive, &h), 0u);
    std::vector<uint8_t> data(2 * 512, 0xA5);
    TRACKLAYOUT_VNDL t = track(311, 60, 5, 2);
    ASSERT_EQ(HostDiskControl(h, IOCTL_DISK, DSK_WRITETRACK, &t, sizeof t, data.data(), (ULONG)data.size()), 0u);

    struct Refused {
        const char* why;
        TRACKLAYOUT_VNDL t;
    } refused[] = {
        {"before the volume", track(310, 0, 0, 1)},
        {"after the volume", track(330, 0, 0, 1)},
        {"past the track", track(311, 60, 62, 2)},
        {"no such head", track(311, 255, 0, 1)},
    };
    for (Refused& r : refused)
        EXPECT_NE(HostDiskControl(h, IOCTL_DISK, DSK_WRITETRACK, &r.t, sizeof r.t, data.data(), (ULONG)data.size()), 0u)
            << r.why;
    HostClose(h);

    auto after = vt::readFile(v.fat.path());
    ASSERT_EQ(after.size(), v.before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        bool written = i >= 10000 * 512 && i < 10002 * 512;
        if (written) ASSERT_EQ(after[i], 0xA5) << i;
        else ASSERT_EQ(after[i], v.before[i]) << i;
    }

    // a read-only handle cannot write
    ASSERT_EQ(HostOpen("D:", OPEN_IF_EXISTS, kReadDrive, &h), 0u);
    EXPECT_NE(HostDiskControl(h, IOCTL_DISK, DSK_WRITETRACK, &t, sizeof t, data.data(), (ULONG)data.size()), 0u);
    HostClose(h);
}

// Packets of tracks that follow one another in one request, each taking its sectors from the
// data's start: written together; at the first packet refused (not following the one before,
// or outside the volume) the request ends, with the packets in front of it written.
TEST(WriteTrack, ARunOfPacketsWritesTheTracksInFrontOfTheFirstRefused) {
    TrackVolume v;
    HFILE h = 0;
    ASSERT_EQ(HostOpen("D:", OPEN_IF_EXISTS, kWriteDrive, &h), 0u);
    std::vector<uint8_t> data(63 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)(i / 512 + 1);
    // Volume sector 10,000 (cylinder 311, head 60, index 5) to the end of its track, and the
    // next track whole: 58 + 63 sectors.
    std::vector<TRACKLAYOUT_VNDL> run = {track(311, 60, 5, 58), track(311, 61, 0, 63)};
    ASSERT_EQ(HostDiskControl(h, IOCTL_DISK, DSK_WRITETRACKRUN, run.data(), (ULONG)(run.size() * sizeof run[0]),
                              data.data(), (ULONG)data.size()),
              0u);
    // Then two sectors behind them, a packet that skips a track (refused), and one more.
    std::vector<TRACKLAYOUT_VNDL> gap = {track(311, 62, 0, 2), track(311, 63, 2, 1), track(311, 63, 3, 1)};
    EXPECT_NE(HostDiskControl(h, IOCTL_DISK, DSK_WRITETRACKRUN, gap.data(), (ULONG)(gap.size() * sizeof gap[0]),
                              data.data(), (ULONG)data.size()),
              0u);
    std::vector<TRACKLAYOUT_VNDL> outside = {track(330, 0, 0, 1)};
    EXPECT_NE(HostDiskControl(h, IOCTL_DISK, DSK_WRITETRACKRUN, outside.data(), sizeof outside[0], data.data(),
                              (ULONG)data.size()),
              0u);
    HostClose(h);

    auto after = vt::readFile(v.fat.path());
    ASSERT_EQ(after.size(), v.before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const size_t sector = i / 512;
        uint8_t want = v.before[i];
        if (sector >= 10000 && sector < 10058) want = (uint8_t)(sector - 10000 + 1);
        else if (sector >= 10058 && sector < 10121) want = (uint8_t)(sector - 10058 + 1);
        else if (sector >= 10121 && sector < 10123) want = (uint8_t)(sector - 10121 + 1);
        ASSERT_EQ(after[i], want) << "sector " << sector;
    }
}

TEST(WriteTrack, RefusesMoreThan63SectorsPerTrack) {
    vt::TempDir dir;
    vt::FatImage fat(dir.file("fat.img"), 4096, "-g 16/64");
    mapSources({fat.path()});
    auto before = vt::readFile(fat.path());
    HFILE h = 0;
    ASSERT_EQ(HostOpen("D:", OPEN_IF_EXISTS, kWriteDrive, &h), 0u);
    std::vector<uint8_t> data(512, 0xA5);
    TRACKLAYOUT_VNDL t = track(1, 0, 0, 1);
    EXPECT_NE(HostDiskControl(h, IOCTL_DISK, DSK_WRITETRACK, &t, sizeof t, data.data(), (ULONG)data.size()), 0u);
    HostClose(h);
    EXPECT_EQ(vt::readFile(fat.path()), before);
}

TEST(Names, CaseAndCodePage) {
    char name[] = "caf\x82 \x84.txt";  // code page 850: e acute, a umlaut
    HostMapCase(name, sizeof name);
    EXPECT_STREQ(name, "CAF\x90 \x8E.TXT");
    char shown[64];
    ASSERT_EQ(HostVolumeNameToHost("CAF\x90", shown, sizeof shown), 0u);
    EXPECT_STREQ(shown, "CAF\xC3\x89");
    char mask[16];
    ASSERT_EQ(HostHostNameToVolume("CAF\xC3\x89*", mask, sizeof mask), 0u);  // a mask typed on the host
    EXPECT_STREQ(mask, "CAF\x90*");
    EXPECT_NE(HostHostNameToVolume("A MASK FAR TOO LONG", mask, sizeof mask), 0u);
    EXPECT_EQ(fnHostName("CAF\x90"), "CAF\xC3\x89");
    // Any length is decoded whole, a box-drawing byte taking three bytes of UTF-8.
    const std::string longName = std::string(1100, '\xC4') + "/";
    std::string expected;
    for (int i = 0; i < 1100; ++i) expected += "\xE2\x94\x80";
    EXPECT_EQ(fnHostName(longName.c_str()), expected + "/");
}

// Every byte of code page 850 is shown as the code page's own character; Python's codec is the
// oracle.
TEST(Names, EveryCodePageByteIsShownAsItsCharacter) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += (char)b;
    char shown[2048];
    ASSERT_EQ(HostVolumeNameToHost(all.c_str(), shown, sizeof shown), 0u);
    std::string expected;
    ASSERT_EQ(vt::run("python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(1, 256)).decode('cp850')"
                      ".encode('utf-8'))\"", &expected), 0);
    EXPECT_EQ(std::string(shown), expected);
    EXPECT_NE(HostVolumeNameToHost(all.c_str(), shown, 100), 0u) << "a buffer too small is refused";
}

// The include filter's masks against names and directory paths as they are: "\" is the
// separator, which no "?" and no other character stands for; "*" spans levels, and "\*" may
// also stand for no level. Upper and lower case are the same, in the code page too.
TEST(Names, MasksMatchNamesAndPathsAsTheyAre) {
    struct Case {
        const char *text, *mask;
        bool match;
    } cases[] = {
        // Directory paths.
        {"\\A1B", "\\A\\*", false},          {"\\A\\B", "\\A1*", false},         {"\\A\\B", "\\A?B", false},
        {"\\A", "\\A\\*", true},             {"\\A\\B", "\\A\\*", true},         {"\\A\\B\\C", "\\A\\*", true},
        {"\\AB", "\\A\\*", false},           {"\\A\\B", "\\A*", true},           {"\\AB", "\\A*", true},
        {"\\DOCS\\OLD", "*\\OLD", true},     {"\\OLD", "*\\OLD", true},          {"\\WORK\\OLD", "*OLD*", true},
        {"\\WORK\\OLDER\\X", "*\\OLD", false}, {"\\WORK\\OLDER\\X", "*\\OLD*", true}, {"\\DOCS", "*\\OLD", false},
        {"\\DOCS\\OLD", "\\DOCS\\*\\OLD", true}, {"\\DOCS\\A\\B\\OLD", "\\DOCS\\*\\OLD", true},
        {"\\DOCS\\XOLD", "\\DOCS\\*\\OLD", false}, {"\\DOCS", "\\DOCS", true},   {"\\DOCS\\OLD", "\\DOCS", false},
        {"\\DOCS", "\\DOCS\\", false},       {"\\docs\\Old", "\\DOCS\\OLD", true}, {"\\A\\B", "\\?\\?", true},
        {"\\AB\\C", "\\???\\C", true},       {"\\A.B\\C", "\\*.*\\C", true},     {"\\A\\C", "\\*.*\\C", true},
        {"(root)", "*", true},               {"(root)", "(root)", true},         {"(root)", "\\*", false},
        {"\\(root)", "(root)", false},       {"\\D\x90J\xB7", "\\d\x82j*", true},  // code page 850
        // Names.
        {"?ETUPE.EXE", "*E.EXE", true},      {"?E.EXE", "*E.EXE", true},         {"?ETUP.EXE", "*E.EXE", false},
        {"A.B.TXT", "*.TXT", true},          {"ABABAB", "*AB", true},            {"ABABA", "*AB", false},
        {"ABC", "A*B*C", true},              {"ACB", "A*B*C", false},            {"setup.exe", "S*.EXE", true},
        {"README", "*.*", true},             {"README.", "*.*", true},           {"README", "README.*", true},
        {"AB.C", "?B.C", true},              {"AB.C", "???.C", true},            {"AB.C", "?.C", false},
        {"", "*", true},                     {"NOTE.TXT", "NOTE.TXT", true},     {"NOTE.TXT", "NOTE.TX", false},
        {"NOTES.DOC", "*.TXT", false},       {"AB.C", "?X.*", false},            {"1.TXT", "\\*", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HostMatchName(c.text, c.mask), (BOOL)c.match) << c.text << " against " << c.mask;
    EXPECT_FALSE(HostMatchName(nullptr, "*"));
}

}  // namespace
