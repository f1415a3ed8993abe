// The udisks2 client over sd-bus: its Manager names the block devices, its Block objects open
// them and pass the descriptor back.
#include "host/udisks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/lazy_library.h"

namespace devices {
namespace {

const char* kService = "org.freedesktop.UDisks2";
const char* kManager = "/org/freedesktop/UDisks2/Manager";
const uint64_t kAnswerUsec = 25ull * 1000 * 1000;
const uint64_t kAuthorizeUsec = 300ull * 1000 * 1000;  // polkit may ask the user for a password

// sd-bus, loaded when udisks2 is first asked: most runs never need it.
#define SD_FUNCTIONS(X) X(sd_, bus_call) X(sd_, bus_error_free) X(sd_, bus_flush_close_unref) X(sd_, bus_get_property) \
    X(sd_, bus_get_property_string) X(sd_, bus_message_append) X(sd_, bus_message_enter_container) \
    X(sd_, bus_message_new_method_call) X(sd_, bus_message_read) X(sd_, bus_message_read_array) \
    X(sd_, bus_message_unref) X(sd_, bus_open_system)
VANDREL_LAZY_TABLE(sd, loadSd, SD_FUNCTIONS, "libsystemd.so.0", "libsystemd0", "asking udisks2")

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd.bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd.bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// The error of a failed call, in words.
std::string words(const sd_bus_error& e, int r) {
    if (e.message && *e.message) return e.message;
    return strerror(r < 0 ? -r : r);
}

Bus systemBus(std::string* pWhy) {
    if (!loadSd(pWhy)) return nullptr;
    sd_bus* bus = nullptr;
    const int r = sd.bus_open_system(&bus);
    if (r < 0) {
        *pWhy = std::string("the system bus cannot be reached: ") + strerror(-r);
        return nullptr;
    }
    return Bus(bus);
}

// Calls a method of the Manager whose arguments are (with devicePath) the device given as
// {"path": devicePath} and an empty a{sv} of options, and returns the reply; null with *pWhy.
Message callManager(sd_bus* bus, const char* method, const char* devicePath, std::string* pWhy) {
    sd_bus_message* m = nullptr;
    int r = sd.bus_message_new_method_call(bus, &m, kService, kManager, "org.freedesktop.UDisks2.Manager", method);
    Message request(m);
    if (r >= 0 && devicePath) r = sd.bus_message_append(m, "a{sv}", 1, "path", "s", devicePath);
    if (r >= 0) r = sd.bus_message_append(m, "a{sv}", 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd.bus_call(bus, m, kAnswerUsec, &error, &reply);
    if (r < 0) *pWhy = words(error, r);
    sd.bus_error_free(&error);
    return Message(r < 0 ? nullptr : reply);
}

// The object path of udisks2's block device for a /dev path; empty with *pWhy.
std::string blockObject(sd_bus* bus, const std::string& path, std::string* pWhy) {
    Message reply = callManager(bus, "ResolveDevice", path.c_str(), pWhy);
    const char* object = nullptr;
    if (!reply) return "";
    if (sd.bus_message_enter_container(reply.get(), 'a', "o") < 0 || sd.bus_message_read(reply.get(), "o", &object) <= 0 ||
        !object) {
        *pWhy = "udisks2 does not know " + path;
        return "";
    }
    return object;
}

// Reading asks for a descriptor for a backup. Writing (only clearing writes) asks for the
// device opened to read and write: the descriptor OpenForRestore hands over is write-only,
// and clearing reads what it keeps. udisks2 opens both exclusively.
int openThroughUdisks(const std::string& path, bool write, std::string* pWhy) {
    Bus bus = systemBus(pWhy);
    if (!bus) return -1;
    const std::string object = blockObject(bus.get(), path, pWhy);
    if (object.empty()) return -1;
    sd_bus_message* m = nullptr;
    int r = sd.bus_message_new_method_call(bus.get(), &m, kService, object.c_str(), "org.freedesktop.UDisks2.Block",
                                           write ? "OpenDevice" : "OpenForBackup");
    Message request(m);
    if (r >= 0 && write) r = sd.bus_message_append(m, "s", "rw");
    if (r >= 0) r = sd.bus_message_append(m, "a{sv}", 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* answer = nullptr;
    if (r >= 0) r = sd.bus_call(bus.get(), m, kAuthorizeUsec, &error, &answer);
    if (r < 0) *pWhy = words(error, r);
    sd.bus_error_free(&error);
    Message reply(r < 0 ? nullptr : answer);
    int fd = -1;
    if (!reply) return -1;
    if (sd.bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) {
        *pWhy = "udisks2 passed no descriptor";
        return -1;
    }
    // The reply owns its descriptor.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) *pWhy = strerror(errno);
    return own;
}

}  // namespace

int openBlockDevice(const std::string& path, int flags, std::string* pWhy, bool* pExclusive) {
    if (pExclusive) *pExclusive = false;
    const int fd = open(path.c_str(), flags);
    if (fd >= 0 || (errno != EACCES && errno != EPERM) || geteuid() == 0) return fd;
    const int refused = errno;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        errno = refused;
        return -1;
    }
    std::string why;
    const int viaUdisks = openThroughUdisks(path, (flags & O_ACCMODE) != O_RDONLY, &why);
    if (viaUdisks >= 0 && pExclusive) *pExclusive = true;
    if (viaUdisks >= 0) return viaUdisks;
    if (pWhy) *pWhy = why;
    errno = refused;
    return -1;
}

std::vector<UdisksBlock> udisksBlockDevices() {
    std::vector<UdisksBlock> blocks;
    std::string why;
    Bus bus = systemBus(&why);
    if (!bus) return blocks;
    Message reply = callManager(bus.get(), "GetBlockDevices", nullptr, &why);
    if (!reply || sd.bus_message_enter_container(reply.get(), 'a', "o") < 0) return blocks;
    std::vector<std::string> objects;
    for (const char* object = nullptr; sd.bus_message_read(reply.get(), "o", &object) > 0;) objects.push_back(object);
    for (const std::string& object : objects) {
        UdisksBlock b;
        // Block.Device: the device's path as bytes with a closing NUL.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* m = nullptr;
        int r = sd.bus_get_property(bus.get(), kService, object.c_str(), "org.freedesktop.UDisks2.Block", "Device", &error, &m, "ay");
        sd.bus_error_free(&error);
        Message property(r < 0 ? nullptr : m);
        const void* bytes = nullptr;
        size_t cb = 0;
        if (!property || sd.bus_message_read_array(property.get(), 'y', &bytes, &cb) < 0 || cb == 0) continue;
        b.path.assign(static_cast<const char*>(bytes), cb);
        b.path.resize(strlen(b.path.c_str()));
        if (b.path.rfind("/dev/", 0) != 0) continue;
        char* type = nullptr;
        r = sd.bus_get_property_string(bus.get(), kService, object.c_str(), "org.freedesktop.UDisks2.Block", "IdType", &error, &type);
        sd.bus_error_free(&error);
        if (r >= 0 && type) b.idType = type;
        free(type);
        blocks.push_back(b);
    }
    return blocks;
}

}  // namespace devices
