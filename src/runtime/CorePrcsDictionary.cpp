// The name dictionary: display texts for names such as the program categories, read once at
// construction from data folder + DICTIONARYSUBPATH + DICTIONARYROMNAME.
#include "runtime/CorePrcs.h"

#include "base/CoreAnsx.h"
#include "base/CoreFnam.h"
#include "base/CoreLogr.h"
#include "docstore/CoreXmld.h"
#include "docstore/CoreXnod.h"

void CorePrcs::readDictionary() {
  dictionary_ = std::make_unique<CoreXmld>();
  dictionarySection_ = nullptr;
  const CoreStrg path =
      master_.dataFolder() + master_.dictionarySubPath + master_.dictionaryRomName;
  if (!CoreFnam::isFile(path.str())) {
    // "NULL", the key's default, names no dictionary: nothing to report beyond the trace.
    if (master_.dictionaryRomName.trim() == "NULL")
      CoreLogr::trace(CoreStrg("no dictionary, names are shown as they are"), 0, 3);
    else
      CoreLogr::error(CoreStrg("dictionary not found, names are shown as they are: ") + path, 1);
    return;
  }
  CoreXnod* root = nullptr;
  try {
    root = dictionary_->loadFile(path, true);
  } catch (const CoreAnsx&) {
    dictionary_->clear();
    root = nullptr;
  }
  const CoreXnod* section = root ? root->findChild(CoreStrg("DICTIONARY")) : nullptr;
  if (!section) {
    CoreLogr::error(
        CoreStrg("dictionary cannot be read (no DICTIONARY section), names are shown as they are: ") +
            path,
        1);
    dictionary_->clear();
    return;
  }
  dictionarySection_ = section;
  CoreLogr::trace(CoreStrg("dictionary: ") + path, 0, 3);
}

bool CorePrcs::dictionaryUsable() const { return dictionarySection_ != nullptr; }

CoreStrg CorePrcs::dictionaryText(const CoreStrg& group, const CoreStrg& word) const {
  // Read only: the document does not change after construction, so any thread may look up.
  if (!dictionarySection_) return word;
  const CoreXnod* g = dictionarySection_->findChild(group);
  if (!g) return word;
  const CoreStrg text = g->readText(word);
  return text.empty() ? word : text;
}
