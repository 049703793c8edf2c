/*
 * Opens the GPU bridge library from a folder (the module's own by default) and, if allowed, the
 * loader's search path, then fetches every entry point by name. load judges usability once from
 * cudav and versn; capable adds the device and version test, initialise makes the one init call,
 * and unload closes the library and clears the entries.
 */
#include "convolution/CoreCubr.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/CoreLogr.h"

// Tried in this order; the first that opens is kept.
const char* const CoreCubr::kNames[CoreCubr::kNameCount] = {"OsCuBr03.so", "OsCuBr01.so"};

namespace {
constexpr int kTextBytes = 256;

template <typename T>
void fetchOne(void* handle, const char* name, T& slot) {
  // A symbol the library lacks gives null, which leaves that entry point null.
  slot = reinterpret_cast<T>(dlsym(handle, name));
}
}  // namespace

CoreCubr::CoreCubr() : folder_(moduleFolder()), search_(true) {}

CoreCubr::CoreCubr(const CoreStrg& folder, bool loaderSearch) : folder_(folder), search_(loaderSearch) {
  const int32_t n = folder_.length();
  if (n > 0 && folder_.at(n - 1) != '/') folder_ += "/";
}

CoreCubr::~CoreCubr() { unload(); }

CoreStrg CoreCubr::moduleFolder() {
  Dl_info info{};
  // dladdr on a function of this module gives the file this code was loaded from; failing that,
  // the folder is empty and only the loader search remains.
  if (dladdr(reinterpret_cast<void*>(&CoreCubr::moduleFolder), &info) == 0 || !info.dli_fname)
    return CoreStrg("");
  // The loader may know the file by a relative name; the folder must hold when the working
  // folder changes, so it is made absolute now.
  char resolved[PATH_MAX];
  const char* name = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  const char* slash = std::strrchr(name, '/');
  if (!slash) return CoreStrg("");
  return CoreStrg(std::string_view(name, static_cast<size_t>(slash - name + 1)));
}

void* CoreCubr::open(const CoreStrg& file) {
  // RTLD_NOW makes unresolved symbols fail here; the path is kept only on success.
  void* h = dlopen(file.text(), RTLD_NOW | RTLD_LOCAL);
  if (h) path_ = file;
  return h;
}

void CoreCubr::fetch() {
  void* h = handle_;
  fetchOne(h, "cudabridge_cudav", entries_.cudav);
  fetchOne(h, "cudabridge_versn", entries_.versn);
  fetchOne(h, "cudabridge_devcs", entries_.devcs);
  fetchOne(h, "cudabridge_init_", entries_.init);
  fetchOne(h, "cudabridge_stop_", entries_.stop);
  fetchOne(h, "cudabridge_check", entries_.check);
  fetchOne(h, "cudabridge_mallc", entries_.mallc);
  fetchOne(h, "cudabridge_free_", entries_.free);
  fetchOne(h, "cudabridge_plan_", entries_.plan);
  fetchOne(h, "cudabridge_exect", entries_.exect);
  fetchOne(h, "cudabridge_despl", entries_.despl);
  fetchOne(h, "cudabridge_op32p", entries_.op32p);
  fetchOne(h, "cudabridge_af32p", entries_.af32p);
  fetchOne(h, "cudabridge_op32d", entries_.op32d);
  fetchOne(h, "cudabridge_af32d", entries_.af32d);
  fetchOne(h, "cudabridge_op32c", entries_.op32c);
  fetchOne(h, "cudabridge_af32c", entries_.af32c);
  fetchOne(h, "cudabridge_opchp", entries_.opchp);
  fetchOne(h, "cudabridge_afchp", entries_.afchp);
  fetchOne(h, "cudabridge_opchd", entries_.opchd);
  fetchOne(h, "cudabridge_afchd", entries_.afchd);
  fetchOne(h, "cudabridge_cnm15", entries_.cnm15);
  fetchOne(h, "cudabridge_cnm16", entries_.cnm16);
  fetchOne(h, "cudabridge_cnm17", entries_.cnm17);
  fetchOne(h, "cudabridge_cnm18", entries_.cnm18);
  fetchOne(h, "cudabridge_avnwe", entries_.avnwe);
  fetchOne(h, "cudabridge_avcpe", entries_.avcpe);
  fetchOne(h, "cudabridge_avade", entries_.avade);
  fetchOne(h, "cudabridge_avfde", entries_.avfde);
  fetchOne(h, "cudabridge_avvmx", entries_.avvmx);
}

bool CoreCubr::load() {
  // A single attempt per object: later calls answer loaded() without opening again, even after
  // unload.
  if (tried_) return loaded();
  tried_ = true;
  for (int k = 0; k < kNameCount && !handle_; ++k) {
    // For each name, the given folder first, then the loader's own search when allowed.
    if (!folder_.empty()) handle_ = open(folder_ + kNames[k]);
    if (!handle_ && search_) handle_ = open(CoreStrg(kNames[k]));
  }
  if (!handle_) return false;
  fetch();
  char text[kTextBytes + 1] = {};
  bool usable = false;
  if (entries_.cudav) {
    usable = entries_.cudav(0, text) != 0;
    // The buffer has one byte beyond the 256 the bridge may fill, forced to zero so the text
    // always ends.
    text[kTextBytes] = 0;
    description_ = CoreStrg(text);
    CoreLogr::trace(description_, 0, 3);
  }
  if (usable && entries_.versn) {
    char v[kTextBytes + 1] = {};
    entries_.versn(v);
    v[kTextBytes] = 0;
    version_ = CoreStrg(v);
    CoreLogr::trace(version_, 0, 3);
  }
  // Without a cudav answering yes for device 0 the library is closed again.
  if (!usable) {
    unload();
    return false;
  }
  devices_ = entries_.devcs ? entries_.devcs() : 0;
  return true;
}

bool CoreCubr::capable() {
  if (!load()) return false;
  return devices_ > 0 && std::strcmp(version_.text(), "N/A") != 0;
}

bool CoreCubr::initialise() {
  if (!loaded()) return false;
  if (!initialised_) {
    initialised_ = true;
    // Tried only once; a bridge without init counts as initialised.
    initOk_ = !entries_.init || entries_.init(0) != 0;
  }
  return initOk_;
}

void CoreCubr::unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  entries_ = CoreCbif();
  initialised_ = false;
  devices_ = 0;
}
