// A user who may not open a block device reads it through udisks2. A real udisksd and polkitd
// serve a private system bus (a dbus-daemon of the test's own) over a loop device; vandrel runs
// as nobody, whom a polkit rule of the test allows. Each daemon runs in a mount namespace of its
// own: polkitd sees the test's rule in place of the machine's rules, and udisksd a /run of its
// own in which the loop device's udev record names its file system (no udevd runs in a
// container, and udisksd passes over devices that udev has not seen). Needs root and losetup;
// when the daemons cannot start, the test fails with the reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/test_support.h"

namespace {

const char* kUdisksd = "/usr/libexec/udisks2/udisksd";
const char* kPolkitd = "/usr/lib/polkit-1/polkitd";

// A daemon started by the test with its output in a log, ended by its PID.
class Daemon {
public:
    Daemon(const std::vector<std::string>& argv, const std::string& log) : log_(log) {
        pid_ = fork();
        if (pid_ != 0) return;
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    ~Daemon() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
private:
    pid_t pid_ = -1;
    std::string log_;
};

const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@BUS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
)";

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
    return text;
}

// vandrel as nobody on the private bus.
vt::CommandResult asNobody(const std::string& bus, const std::string& args) {
    vt::CommandResult r;
    r.status = vt::run("setpriv --reuid=65534 --regid=65534 --clear-groups env DBUS_SYSTEM_BUS_ADDRESS=" + vt::sh(bus) + " " +
                           std::string(VANDREL_BINARY) + " " + args + " 2>&1",
                       &r.out);
    return r;
}

TEST(Udisks, UnprivilegedUserReadsDeviceThroughUdisks) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (loop devices, the daemons, another user)";
    if (vt::run("command -v losetup setpriv unshare dbus-daemon >/dev/null") != 0) GTEST_SKIP() << "needs losetup, setpriv, unshare, dbus-daemon";
    ASSERT_EQ(access(kUdisksd, X_OK), 0) << "udisksd is not installed (Debian: udisks2)";
    ASSERT_EQ(access(kPolkitd, X_OK), 0) << "polkitd is not installed (Debian: polkitd)";

    vt::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::vector<uint8_t> kept = vt::pattern(70000, 5), gone = vt::pattern(12345, 6);
    vt::FatImage fat(dir.file("fat.img"), 8192);
    fat.put("/KEPT.BIN", kept);
    fat.put("/GONE.BIN", gone);
    fat.del("/GONE.BIN");
    vt::LoopDevice loop(fat.path());
    if (loop.path().empty()) GTEST_SKIP() << "no loop device";
    std::string majorMinor;
    vt::run("cat /sys/class/block/" + loop.path().substr(5) + "/dev", &majorMinor);
    majorMinor = majorMinor.substr(0, majorMinor.find('\n'));

    const std::string bus = "unix:path=" + dir.file("bus");
    vt::writeFile(dir.file("bus.conf"), replaced(kBusConfig, "@BUS@", dir.file("bus")));
    ASSERT_EQ(mkdir(dir.file("rules").c_str(), 0755), 0);
    vt::writeFile(dir.file("rules/10-vandrel-test.rules"),
                  "polkit.addRule(function(action, subject) {\n"
                  "    if (action.id.indexOf(\"org.freedesktop.udisks2.\") == 0 && subject.user == \"nobody\")\n"
                  "        return polkit.Result.YES;\n"
                  "});\n");
    chmod(dir.file("rules/10-vandrel-test.rules").c_str(), 0644);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);  // for the daemons, which inherit it
    Daemon dbus({"dbus-daemon", "--nofork", "--config-file=" + dir.file("bus.conf")}, dir.file("dbus.log"));
    for (int i = 0; i < 500 && !vt::fileExists(dir.file("bus")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(vt::fileExists(dir.file("bus"))) << "dbus-daemon did not start: " << dbus.log();
    Daemon polkit({"unshare", "--mount", "sh", "-c",
                   "mount --bind " + vt::sh(dir.file("rules")) + " /etc/polkit-1/rules.d && exec " + kPolkitd + " --no-debug"},
                  dir.file("polkit.log"));
    Daemon udisks({"unshare", "--mount", "sh", "-c",
                   "mount -t tmpfs tmpfs /run && mkdir -p /run/udev/data && "
                   "printf 'I:1\\nE:ID_FS_USAGE=filesystem\\nE:ID_FS_TYPE=vfat\\n' > /run/udev/data/b" + majorMinor +
                       " && exec " + kUdisksd + " --no-sigint"},
                  dir.file("udisks.log"));
    // udisksd is ready once it names the loop device.
    std::string listed;
    for (int i = 0; i < 300 && listed.find(loop.path().substr(5)) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        listed.clear();
        vt::run("busctl --address=" + vt::sh(bus) +
                    " call org.freedesktop.UDisks2 /org/freedesktop/UDisks2/Manager org.freedesktop.UDisks2.Manager "
                    "GetBlockDevices 'a{sv}' 0 2>/dev/null",
                &listed);
    }
    ASSERT_NE(listed.find(loop.path().substr(5)), std::string::npos)
        << "udisksd did not serve the loop device: " << udisks.log() << "\npolkitd: " << polkit.log();
    ASSERT_TRUE(polkit.running()) << "polkitd ended: " << polkit.log();

    // nobody may not open the device itself.
    EXPECT_NE(vt::run("setpriv --reuid=65534 --regid=65534 --clear-groups head -c 1 " + loop.path() + " >/dev/null 2>&1"), 0);

    std::string want;
    ASSERT_EQ(vt::run(std::string(VANDREL_BINARY) + " scan " + vt::sh(fat.path()) + " --no-devices --format tsv", &want), 0);
    vt::CommandResult scan = asNobody(bus, "scan " + loop.path() + " --no-devices --format tsv");
    ASSERT_EQ(scan.status, 0) << scan.out;
    EXPECT_EQ(scan.out, want);
    EXPECT_NE(scan.out.find("?ONE.BIN"), std::string::npos);

    // The machine's devices as udisks2 names them, among them the loop device.
    vt::CommandResult drives = asNobody(bus, "drives");
    EXPECT_EQ(drives.status, 0) << drives.out;
    EXPECT_NE(drives.out.find(loop.path() + " (FAT"), std::string::npos) << drives.out;

    // A file recovered through the descriptor udisks2 passed is the one erased.
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
    chmod(dir.file("out").c_str(), 0777);
    vt::CommandResult rec = asNobody(bus, "recover " + loop.path() + " 1 --to " + vt::sh(dir.file("out/GONE.BIN")) + " --no-devices");
    ASSERT_EQ(rec.status, 0) << rec.out;
    EXPECT_EQ(vt::readFile(dir.file("out/GONE.BIN")), gone);

    // Clearing writes through the device udisks2 opened to read and write: the erased file's
    // clusters are stamped and zeroed, the live file's bytes stay (mtools reads them back).
    vt::CommandResult clear = asNobody(bus, "clear " + loop.path() + " 1 --yes --no-devices");
    ASSERT_EQ(clear.status, 0) << clear.out;
    vt::CommandResult again = asNobody(bus, "recover " + loop.path() + " 1 --to " + vt::sh(dir.file("out/AFTER.BIN")) + " --no-devices");
    EXPECT_NE(vt::readFile(dir.file("out/AFTER.BIN")), gone) << again.out;
    EXPECT_EQ(fat.get("/KEPT.BIN"), kept);

    // Without udisks2 the refusal says why.
    vt::CommandResult none = asNobody("unix:path=" + dir.file("nothing"), "scan " + loop.path() + " --no-devices");
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.out.find("udisks2"), std::string::npos) << none.out;
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
