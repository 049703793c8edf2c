// Access to the GPU bridge library, loaded at run time when present: "OsCuBr03.so" is tried
// first, then "OsCuBr01.so"; each is looked for in the folder of the library that holds this
// code (the plug-in), then by the loader's normal search. The first that loads stays loaded and
// every entry point is fetched by name (a missing one stays null). The engine works fully without
// a bridge: the GPU variants then fall back to processor variants.
#pragma once

#include <cstdint>

#include "base/CoreStrg.h"
#include "convolution/CoreCbif.h"

class CoreCubr {
 public:
  static constexpr int kNameCount = 2;
  static const char* const kNames[kNameCount];

  // [control] Nothing is loaded yet. The first form looks next to this code first; the second
  // looks in folder first (empty: nowhere), and uses the loader's search only when asked.
  CoreCubr();
  CoreCubr(const CoreStrg& folder, bool loaderSearch);
  ~CoreCubr();  // [control] unloads
  CoreCubr(const CoreCubr&) = delete;
  CoreCubr& operator=(const CoreCubr&) = delete;

  // [control] Loads once (later calls answer the first result). After loading, the bridge's
  // description (cudabridge_cudav) and version are logged; a bridge that answers false there is
  // released again.
  bool load();
  // [control] The GPU capability: loaded, at least one device, version text not "N/A".
  bool capable();
  // [control] Calls cudabridge_init_ once; true when it was called and did not answer false.
  bool initialise();
  void unload();  // [control] releases the library and clears every entry point

  bool loaded() const { return handle_ != nullptr; }  // [any]
  const CoreCbif& entries() const { return entries_; }  // [any]
  const CoreStrg& path() const { return path_; }          // [any] the file that loaded
  const CoreStrg& description() const { return description_; }  // [any]
  const CoreStrg& version() const { return version_; }  // [any]
  int32_t devices() const { return devices_; }          // [any]

  // [any] The folder (with a trailing '/') of the shared object or program holding this code.
  static CoreStrg moduleFolder();

 private:
  void* open(const CoreStrg& file);
  void fetch();

  CoreStrg folder_;
  bool search_ = true;
  bool tried_ = false;
  bool initialised_ = false;
  bool initOk_ = false;
  void* handle_ = nullptr;
  CoreCbif entries_;
  CoreStrg path_;
  CoreStrg description_;
  CoreStrg version_;
  int32_t devices_ = 0;
};
