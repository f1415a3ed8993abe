// Shared libraries that only some sources need (the container readers, sd-bus for udisks2),
// opened with dlopen on their first use rather than linked: the program starts without loading
// them. Each library's functions lie in a table of pointers, filled from the library by name;
// the types come from the library's own headers.
#pragma once
#include <mutex>
#include <string>

namespace devices {

class LazyLibrary {
public:
    // soname: what dlopen opens ("libvhdi.so.1"); package: the Debian package that holds it;
    // need: what needs it, for the message ("reading VHD and VHDX").
    LazyLibrary(const char* soname, const char* package, const char* need) : soname_(soname), package_(package), need_(need) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Opens the library once and fills the table through fill(*this), which calls find for each
    // function. False with *pWhy where the library or a function of it is missing.
    template <typename Fill>
    bool load(Fill fill, std::string* pWhy) {
        std::call_once(once_, [&] {
            if (open()) fOk_ = fill(*this);
            if (!fOk_ && error_.empty()) error_ = missing();
        });
        if (!fOk_ && pWhy) *pWhy = error_;
        return fOk_;
    }
    // Sets *pf to the library's function of that name; false where it has none.
    template <typename F>
    bool find(F* pf, const char* name) {
        *pf = reinterpret_cast<F>(symbol(name));
        if (!*pf) error_ = missing() + " (" + soname_ + " lacks " + name + ")";
        return *pf != nullptr;
    }

private:
    bool open();
    void* symbol(const char* name);
    std::string missing() const;

    const char* soname_;
    const char* package_;
    const char* need_;
    void* handle_ = nullptr;
    std::once_flag once_;
    bool fOk_ = false;
    std::string error_;
};

}  // namespace devices

// A table of a library's functions, over a list FUNCTIONS(X) of X(prefix, name), and the function
// that opens the library once and fills the table:
//   VANDREL_LAZY_TABLE(vhdi, loadVhdi, VHDI_FUNCTIONS, "libvhdi.so.1", "libvhdi1", "reading VHD and VHDX")
//   ... if (loadVhdi(&why)) vhdi.file_open(...)
#define VANDREL_TABLE_MEMBER(prefix, name) decltype(&::prefix##name) name = nullptr;
#define VANDREL_TABLE_FIND(prefix, name) &&lib.find(&t.name, #prefix #name)
#define VANDREL_LAZY_TABLE(TABLE, LOAD, FUNCTIONS, SONAME, PACKAGE, NEED)                               \
    struct TABLE##_table {                                                                          \
        FUNCTIONS(VANDREL_TABLE_MEMBER)                                                             \
    } TABLE;                                                                                        \
    bool LOAD(std::string* pWhy) {                                                                  \
        static ::devices::LazyLibrary library(SONAME, PACKAGE, NEED);                               \
        return library.load(                                                                        \
            [](::devices::LazyLibrary& lib) {                                                       \
                auto& t = TABLE;                                                                    \
                return true FUNCTIONS(VANDREL_TABLE_FIND);                                          \
            },                                                                                      \
            pWhy);                                                                                  \
    }
